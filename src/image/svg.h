// SVG text to a scene tree, and a scene tree to pixels or to a one-page vector PDF. The renderer never
// opens a file: pictures come from data inside the SVG or from the caller's picture cache.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "image/pix.h"

typedef struct _FcConfig FcConfig;

namespace quorla {

// A parsed SVG, ready to draw. Copies share the parsed document; one is drawn by one thread at a time.
class SvgTree {
 public:
  struct Impl;
  explicit SvgTree(std::shared_ptr<Impl> impl);

  // The drawing's size in user units (CSS pixels): its width and height, else its view box.
  double width() const;
  double height() const;
  const Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

enum class PictureKind { jpeg, png, gif, webp };

struct RasterPicture {
  PictureKind kind = PictureKind::png;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

using Picture = std::variant<RasterPicture, SvgTree>;

// Pictures of a tool scene by their href text (exact). insert_or_assign replaces an earlier picture.
using PictureCache = std::map<std::string, Picture, std::less<>>;

// The fonts text is drawn with: the installed stand-ins for the families SVG files name, with the
// generic families mapped as well. Built once per process; shared, read-only.
struct FontDatabase {
  FcConfig* config = nullptr;  // null when fontconfig could not be set up: the system's defaults draw
};
std::shared_ptr<const FontDatabase> load_font_database();

// An SVG file's bytes (a compressed SVG is refused before anything parses it).
Result<SvgTree> load_svg_tree(std::span<const std::uint8_t> bytes);

// A tool scene whose image hrefs name pictures of the cache; unknown names are left out.
Result<SvgTree> build_markup_scene(std::string_view scene, PictureCache cache);

// The distinct hrefs of the scene's image elements, in order of first appearance.
std::vector<std::string> collect_scene_picture_refs(std::string_view scene);

// JPEG, PNG, GIF or WEBP bytes by their signature; nothing (and the bytes released) otherwise.
std::optional<Picture> detect_picture_kind(std::vector<std::uint8_t> bytes);

// The pixel size of an SVG input: its own size, enlarged until the longer side is 1024 and never
// longer than 16384.
std::pair<std::uint32_t, std::uint32_t> svg_render_size(const SvgTree& tree);

// 8-bit RGB when every pixel is opaque, else RGBA (not premultiplied); no background is added.
Result<PixelImage> render_svg_to_pixels(const SvgTree& tree, std::uint32_t width, std::uint32_t height);

// One page of the drawing's size (one PDF unit, 1/72 inch, per user unit), text kept as text with its fonts.
Result<std::vector<std::uint8_t>> svg_tree_to_pdf(const SvgTree& tree);

}  // namespace quorla

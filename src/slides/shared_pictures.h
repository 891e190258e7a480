// The pictures of one run of slide pictures (a PNG or JPG a slide), each decoded once. Left to the
// SVG renderer, a picture shown on many slides (a master's background, a logo) would be decoded and
// scaled again for every slide it draws. So a picture drawn plainly reaches the slide's SVG as a
// short stand-in href; the picture outputs cut the slide into layers around it (slides/svg_layers.h)
// and paint it themselves, scaled once for each place it is shown at. What the store keeps of a
// picture is those scaled copies, the size its frames need; its full decode is held only while
// copies are made from it, so a deck that turns through many large pictures decodes each once. A
// slide that cannot be cut gets its pictures back (`restore`) and is drawn whole, as before.
// The producer thread hands out stand-ins; the picture workers read and paint from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slides/picture_reduce.h"

struct _cairo;
struct _cairo_surface;

namespace quorla {

// What every stand-in href begins with; no picture's own data URI does.
inline constexpr std::string_view kSharedPictureStandIn = "data:,quorla-picture-";

class SharedSlidePictures {
 public:
  SharedSlidePictures();
  ~SharedSlidePictures();
  SharedSlidePictures(const SharedSlidePictures&) = delete;
  SharedSlidePictures& operator=(const SharedSlidePictures&) = delete;

  // The stand-in href for a picture's data URI, the same one for the same string (known by its
  // address, so it must live unchanged while the slides are drawn: the presentation's pictures and
  // their smaller copies do). The store keeps its own copy for the painting threads, up to
  // kSlideSharedPictureSourceBytes of them; null past that (and for an href that is not a data URI):
  // the slide then shows the picture itself.
  const std::string* stand_in(const std::string& data_uri);

  // A large picture's smaller copy, its sides divided by 2^shrink and toned when asked, handed over
  // as the pixels the caller decoded (`decoded`): the store keeps the picture's bytes (shared, not
  // copied) to decode it again should it drop those pixels, and no copy is encoded for it unless a
  // slide drawn whole needs it back (`restore`). A new stand-in on every call: the caller keeps it
  // for the picture.
  struct Copy {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    RasterFormat format = RasterFormat::png;
    RasterSize size;  // the picture's own, from its header
    unsigned shrink = 0;
    std::optional<PixelTone> tone;
  };
  const std::string* stand_in(Copy copy, ReducedPicture decoded);

  // The picture a stand-in names; nothing for any other href.
  std::optional<std::uint32_t> find(std::string_view href) const;
  // The slide's SVG with every stand-in replaced by its picture's data URI.
  std::string restore(std::string_view svg) const;

  // Paints picture `number` onto `cr` through `coverage` (an A8 surface the size of `cr`'s target,
  // the picture's rectangle under its clips and opacity): `image_to_slide` maps the picture's pixels
  // to the slide's pixels (xx yx xy yy x0 y0), `cr`'s target holds the slide's rows from `band_top`
  // on, and the slide is `slide_width` x `slide_height` pixels. A picture that does not decode paints
  // nothing, as the renderer shows nothing of it.
  void paint(_cairo* cr, std::uint32_t number, const std::array<double, 6>& image_to_slide, std::uint32_t slide_width,
             std::uint32_t slide_height, std::uint32_t band_top, _cairo_surface* coverage) const;

  // The picture's size in pixels as decoded (0 x 0 for one that does not decode), decoding it when
  // its size is not known yet.
  std::array<std::uint32_t, 2> picture_size(std::uint32_t number) const;

  // How many times pictures were decoded so far, all together.
  std::uint64_t decodes() const;
  // How many of the pictures did not decode when they were to be painted (each painted nothing).
  std::uint64_t failures() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace quorla

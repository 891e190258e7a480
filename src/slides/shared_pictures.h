// The pictures of one run of slide pictures (a PNG or JPG a slide), each decoded once. Left to the
// SVG renderer, a picture shown on many slides (a master's background, a logo) would be decoded and
// scaled again for every slide it draws. So a picture drawn plainly reaches the slide's SVG as a
// short stand-in href; the picture outputs cut the slide into layers around it (slides/svg_layers.h)
// and paint it themselves from the one decoded copy, scaled once for each place it is shown at. A
// slide that cannot be cut gets its pictures back (`restore`) and is drawn whole, as before.
// The producer thread hands out stand-ins; the picture workers read and paint from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

  // The picture's size in pixels as decoded (0 x 0 for one that does not decode).
  std::array<std::uint32_t, 2> picture_size(std::uint32_t number) const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace quorla

// Parsing and drawing slide SVG over librsvg and cairo.
#include "slides/svg_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fmt/format.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include "base/leak_check.h"
#include "core/budgets.h"
#include "core/fonts.h"
#include "slides/shared_pictures.h"
#include "slides/svg_layers.h"

namespace quorla {

struct SlideSvg::Impl {
  // The slide whole; or, cut into layers, the first layer's document (for its size).
  RsvgHandle* handle = nullptr;
  float width = 0;
  float height = 0;
  // A layer: a document drawn, or a picture painted through its coverage document's pixels.
  struct Layer {
    RsvgHandle* handle = nullptr;
    std::optional<SvgPictureLayer> picture;
  };
  std::vector<Layer> layers;
  const SharedSlidePictures* pictures = nullptr;
  ~Impl() {
    if (handle) g_object_unref(handle);
    for (auto& layer : layers)
      if (layer.handle) g_object_unref(layer.handle);
  }
};

SlideSvg::SlideSvg(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
float SlideSvg::width() const { return impl_->width; }
float SlideSvg::height() const { return impl_->height; }
std::size_t SlideSvg::shared_pictures() const {
  return std::size_t(std::count_if(impl_->layers.begin(), impl_->layers.end(), [](const auto& l) { return l.picture.has_value(); }));
}

namespace {

// Pictures are drawn in bands of at most this many rows: memory stays small whatever the slide's height.
constexpr std::uint32_t kBandRows = 2048;

std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

cairo_status_t append_to_vector(void* closure, const unsigned char* data, unsigned int length) {
  CheckedCallback ours;  // called within SlidePdfWriter::finish too
  try {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
  } catch (...) {
    return CAIRO_STATUS_WRITE_ERROR;
  }
}

}  // namespace

void load_system_fonts() {
  thread_local bool done = false;
  if (done) return;
  done = true;
  auto config = font_config();
  if (!config) return;
  PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (!map) return;
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), *config);
  pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map));
  g_object_unref(map);
}

namespace {

RsvgHandle* parse_handle(std::string_view text, std::string* why) {
  GInputStream* stream = g_memory_input_stream_new_from_data(text.data(), static_cast<gssize>(text.size()), nullptr);
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAG_UNLIMITED, nullptr, &error);
  g_object_unref(stream);
  if (!handle && why) *why = take_message(error);
  else if (error) g_error_free(error);
  return handle;
}

// The slide's layers parsed; nothing when one does not parse (the slide is then parsed whole).
bool parse_layers(SlideSvg::Impl& impl, std::vector<SvgLayer> layers) {
  for (auto& layer : layers) {
    SlideSvg::Impl::Layer parsed;
    parsed.handle = parse_handle(layer.picture ? layer.picture->coverage_svg : layer.svg, nullptr);
    if (!parsed.handle) return false;
    if (layer.picture) {
      layer.picture->coverage_svg.clear();
      parsed.picture = std::move(layer.picture);
    }
    impl.layers.push_back(std::move(parsed));
  }
  return !impl.layers.empty();
}

}  // namespace

Result<SlideSvg> parse_slide_svg(std::string_view text, const SharedSlidePictures* pictures) {
  load_system_fonts();
  auto failure = [](const std::string& why) { return fail(fmt::format("Could not draw a slide.\n{}", why)); };
  auto impl = std::make_shared<SlideSvg::Impl>();
  std::string restored;
  // A slide that shows no stand-in (most) is parsed as it is.
  if (pictures && text.find(kSharedPictureStandIn) != std::string_view::npos) {
    auto layers = split_slide_layers(text, [&](std::string_view href) { return pictures->find(href); });
    if (layers && parse_layers(*impl, std::move(*layers))) {
      impl->pictures = pictures;
      impl->handle = impl->layers.front().handle;
      g_object_ref(impl->handle);
    } else {
      for (auto& layer : impl->layers) g_object_unref(layer.handle);
      impl->layers.clear();
      restored = pictures->restore(text);
      text = restored;
    }
  }
  if (!impl->handle) {
    std::string why;
    impl->handle = parse_handle(text, &why);
    if (!impl->handle) return failure(why);
  }
  double w = 0, h = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(impl->handle, &w, &h)) return failure("the slide has no size");
  impl->width = static_cast<float>(w);
  impl->height = static_cast<float>(h);
  return SlideSvg(std::move(impl));
}

Result<PixelSize> slide_pixel_size(const SlideSvg& slide, std::uint32_t width) {
  float scale = static_cast<float>(width) / slide.width();
  float rows = std::round(slide.height() * scale);
  std::uint32_t height = std::isnan(rows) || rows <= 0 ? 0 : rows >= 4294967295.0f ? 4294967295u : std::uint32_t(rows);
  if (height == 0) height = 1;
  if (width == 0 || width > 32767 || height > kSlideMaxPictureRows || !(scale > 0) || std::isinf(scale)) {
    return fail(std::string(kSlideTooBig));
  }
  return PixelSize{width, height};
}

namespace {

// What the renderer cannot draw is missing from the picture; the picture is still made.
void render_document(RsvgHandle* handle, cairo_t* cr, const RsvgRectangle& viewport) {
  GError* error = nullptr;
  if (!rsvg_handle_render_document(handle, cr, &viewport, &error) && error) g_error_free(error);
}

// A picture layer on the band from row `top`: its coverage drawn by the renderer, the picture
// painted through it from the store. False when the coverage surface cannot be made.
bool paint_picture_layer(const SlideSvg::Impl& impl, const SlideSvg::Impl::Layer& layer, PixelSize size,
                         std::uint32_t top, std::uint32_t rows, double scale, cairo_t* cr) {
  const SvgPictureLayer& p = *layer.picture;
  const auto [iw, ih] = impl.pictures->picture_size(p.picture);
  if (iw == 0 || ih == 0) return true;
  cairo_surface_t* coverage = cairo_image_surface_create(CAIRO_FORMAT_A8, int(size.width), int(rows));
  if (cairo_surface_status(coverage) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(coverage);
    return false;
  }
  cairo_t* c = cairo_create(coverage);
  cairo_translate(c, 0, -double(top));
  cairo_scale(c, scale, scale);
  render_document(layer.handle, c, RsvgRectangle{0, 0, impl.width, impl.height});
  cairo_destroy(c);
  cairo_surface_flush(coverage);
  // The picture's pixels to the slide's: the slide's scale, the picture's place, its rectangle.
  cairo_matrix_t m{p.matrix[0], p.matrix[1], p.matrix[2], p.matrix[3], p.matrix[4], p.matrix[5]};
  cairo_matrix_t step;
  cairo_matrix_init_scale(&step, p.width / iw, p.height / ih);
  cairo_matrix_t place;
  cairo_matrix_init_translate(&place, p.x, p.y);
  cairo_matrix_multiply(&step, &step, &place);
  cairo_matrix_multiply(&m, &step, &m);
  cairo_matrix_t slide_scale;
  cairo_matrix_init_scale(&slide_scale, scale, scale);
  cairo_matrix_multiply(&m, &m, &slide_scale);
  impl.pictures->paint(cr, p.picture, {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}, size.width, size.height, top, coverage);
  cairo_surface_destroy(coverage);
  return true;
}

}  // namespace

Status draw_slide_rows(const SlideSvg& slide, PixelSize size, const RowSink& sink) {
  load_system_fonts();
  const SlideSvg::Impl& impl = slide.impl();
  const double scale = static_cast<double>(static_cast<float>(size.width) / impl.width);
  const RsvgRectangle viewport{0, 0, impl.width, impl.height};
  std::vector<std::uint8_t> rgb;
  for (std::uint32_t y0 = 0; y0 < size.height; y0 += kBandRows) {
    const std::uint32_t rows = std::min(kBandRows, size.height - y0);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(size.width), int(rows));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      return fail(std::string(kSlideTooBig));
    }
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_translate(cr, 0, -double(y0));
    cairo_scale(cr, scale, scale);
    if (impl.layers.empty()) {
      render_document(impl.handle, cr, viewport);
    } else {
      for (const auto& layer : impl.layers) {
        if (!layer.picture) {
          render_document(layer.handle, cr, viewport);
        } else if (!paint_picture_layer(impl, layer, size, y0, rows, scale, cr)) {
          cairo_destroy(cr);
          cairo_surface_destroy(surface);
          return fail(std::string(kSlideTooBig));
        }
      }
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    // Cairo's pixels are premultiplied native-endian words; on white every pixel is opaque.
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    rgb.resize(std::size_t(size.width) * rows * 3);
    for (std::uint32_t y = 0; y < rows; ++y) {
      const unsigned char* row = data + std::size_t(y) * stride;
      std::uint8_t* out = rgb.data() + std::size_t(y) * size.width * 3;
      for (std::uint32_t x = 0; x < size.width; ++x) {
        std::uint32_t v;
        std::memcpy(&v, row + x * 4, 4);
        out[x * 3] = std::uint8_t(v >> 16);
        out[x * 3 + 1] = std::uint8_t(v >> 8);
        out[x * 3 + 2] = std::uint8_t(v);
      }
    }
    cairo_surface_destroy(surface);
    if (auto taken = sink(rgb, rows); !taken) return taken;
  }
  return {};
}

struct SlidePdfWriter::State {
  std::vector<std::uint8_t> bytes;
  cairo_surface_t* surface = nullptr;
  ~State() {
    if (surface) cairo_surface_destroy(surface);
  }
};

double slide_pdf_filter_scale(double w, double h) {
  const double fits = std::sqrt(static_cast<double>(kSlidePdfFilterPixels) / (w * h));
  return std::isnan(fits) ? 1.0 : std::clamp(fits, 1.0, 2.0);
}

SlidePdfWriter::SlidePdfWriter() : s_(std::make_unique<State>()) {
  s_->surface = cairo_pdf_surface_create_for_stream(append_to_vector, &s_->bytes, 1, 1);
}

SlidePdfWriter::~SlidePdfWriter() = default;

Status SlidePdfWriter::add_page(const SlideSvg& slide) {
  load_system_fonts();
  const SlideSvg::Impl& impl = slide.impl();
  const double w = impl.width, h = impl.height;
  if (!(w > 0 && h > 0) || !std::isfinite(w) || !std::isfinite(h)) {
    return fail("The slide size is not valid.");
  }
  auto broken = [&] {
    return fail(fmt::format("Could not make the PDF.\n{}", cairo_status_to_string(cairo_surface_status(s_->surface))));
  };
  if (cairo_surface_status(s_->surface) != CAIRO_STATUS_SUCCESS) return broken();
  cairo_pdf_surface_set_size(s_->surface, w, h);
  // The renderer draws filter effects as pictures at the resolution it sees: the page is drawn at
  // `scale` times its size onto a surface that scales it down again, so the pictures have `scale`
  // times the page's resolution while every vector and glyph lands where it did.
  const double scale = slide_pdf_filter_scale(w, h);
  cairo_surface_set_device_scale(s_->surface, 1 / scale, 1 / scale);
  cairo_t* cr = cairo_create(s_->surface);
  cairo_scale(cr, scale, scale);
  const RsvgRectangle viewport{0, 0, w, h};
  GError* error = nullptr;
  // What the renderer cannot draw is missing from the page; the run goes on.
  if (!rsvg_handle_render_document(impl.handle, cr, &viewport, &error) && error) g_error_free(error);
  cairo_show_page(cr);
  cairo_destroy(cr);
  // A writer error (out of memory, a failed write) would otherwise end as a broken file saved as success.
  if (cairo_surface_status(s_->surface) != CAIRO_STATUS_SUCCESS) return broken();
  return {};
}

std::uint64_t SlidePdfWriter::written() const { return s_->bytes.size(); }

Result<std::vector<std::uint8_t>> SlidePdfWriter::finish() {
  {
    // cairo 1.16 loses 768 bytes of its own when it finishes a PDF that embeds a CID-keyed CFF
    // subset (Noto Sans CJK for Chinese or Japanese text; a C program of 25 lines loses the same):
    // what cairo allocates here is left out of the leak check, what our write callback does is not.
    LibraryAllocationsUnchecked cairo_own;
    cairo_surface_finish(s_->surface);
  }
  const cairo_status_t status = cairo_surface_status(s_->surface);
  cairo_surface_destroy(s_->surface);
  s_->surface = nullptr;
  if (status != CAIRO_STATUS_SUCCESS) return fail(fmt::format("Could not make the PDF.\n{}", cairo_status_to_string(status)));
  return std::move(s_->bytes);
}

}  // namespace quorla

// SVG loading, drawing to pixels and to PDF over librsvg and cairo. Handles are made from memory with
// no base file, so no href, include or style sheet can reach a file on disk, and with the unlimited
// flag, so large embedded pictures load; the checks of svg_check bound what the parser gets.
#include "image/svg.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <sstream>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fmt/format.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <pugixml.hpp>

#include "core/fonts.h"
#include "image/svg_check.h"

namespace quorla {

struct SvgTree::Impl {
  RsvgHandle* handle = nullptr;
  double width = 0;
  double height = 0;
  // The text the handle was parsed from, for nesting this tree inside a tool scene.
  std::shared_ptr<const std::string> source;
  // The text may lay out letters (a text element, or a nested drawing that may hold one): only
  // then are the fonts set up, which takes longer than drawing an icon.
  bool may_draw_text = true;

  ~Impl() {
    if (handle) g_object_unref(handle);
  }
};

SvgTree::SvgTree(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
double SvgTree::width() const { return impl_->width; }
double SvgTree::height() const { return impl_->height; }

namespace {

constexpr std::string_view kUnreadable = "This SVG file could not be read.";
constexpr std::string_view kNotBuilt = "The picture could not be built.";
constexpr std::string_view kTooLarge = "This picture is too large to make.";
constexpr std::string_view kPdfFailed = "Could not make the PDF file.";

// Text that names no family is drawn in the default family. The rule is a user style sheet, which
// the document's own style sheets override; it stands back wherever the root names a font itself.
constexpr std::string_view kDefaultFontSheet =
    ":root:not([font-family]):not([style*=\"font\"]) { font-family: \"Segoe UI\" }";

// Cairo refuses image surfaces with a side above 32767 pixels; larger pictures are drawn in tiles.
constexpr std::uint32_t kTileSide = 16384;

std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// librsvg lays text out with the calling thread's default Pango font map; each thread that draws
// gets one over the process's font configuration.
void use_font_database_on_this_thread() {
  thread_local bool done = false;
  if (done) return;
  done = true;
  auto database = load_font_database();
  if (!database->config) return;
  PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (!map) return;
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), database->config);
  pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map));
  g_object_unref(map);
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

std::string decode_base64_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = base64_value(c);
    if (v < 0) continue;  // white space, padding
    bits = bits << 6 | std::uint32_t(v);
    if (++count == 4) {
      out.push_back(char(bits >> 16));
      out.push_back(char(bits >> 8));
      out.push_back(char(bits));
      bits = 0;
      count = 0;
    }
  }
  if (count == 3) {
    out.push_back(char(bits >> 10));
    out.push_back(char(bits >> 2));
  } else if (count == 2) {
    out.push_back(char(bits >> 4));
  }
  return out;
}

std::string decode_percent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(char(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool is_raster_media_type(std::string_view type) {
  return type == "image/jpeg" || type == "image/jpg" || type == "image/png" || type == "image/gif" ||
         type == "image/webp";
}

// A picture embedded as data that is not one of the raster types (an SVG, or an unknown type) may
// be parsed as a nested SVG; it must pass the complexity scan, else it is left out of the drawing.
bool data_picture_allowed(std::string_view url) {
  std::string_view rest = url.substr(5);  // past "data:"
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return true;  // not a data URL the parser can use
  const std::string_view header = rest.substr(0, comma);
  const std::string_view payload = rest.substr(comma + 1);
  std::string type(header.substr(0, header.find(';')));
  for (char& c : type) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  while (!type.empty() && type.back() == ' ') type.pop_back();
  while (!type.empty() && type.front() == ' ') type.erase(type.begin());
  if (is_raster_media_type(type)) return true;
  const bool base64 = header.find(";base64") != std::string_view::npos;
  const std::string data = base64 ? decode_base64_lenient(payload) : decode_percent(payload);
  return bool(check_svg_complexity(data));
}

// Blanks the href values holding data pictures that may not be parsed; gives the text to hand to
// the parser (the input itself when nothing had to change).
std::string_view leave_out_refused_data_pictures(std::string_view text, std::string& storage) {
  std::vector<std::pair<std::size_t, std::size_t>> blanks;  // value start, value end
  for (std::size_t at = text.find("href"); at != std::string_view::npos; at = text.find("href", at + 4)) {
    if (at > 0 && !(text[at - 1] == ':' || text[at - 1] == ' ' || text[at - 1] == '\t' || text[at - 1] == '\n' ||
                    text[at - 1] == '\r')) {
      continue;
    }
    std::size_t i = at + 4;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) continue;
    const char quote = text[i];
    const std::size_t start = i + 1;
    const std::size_t end = text.find(quote, start);
    if (end == std::string_view::npos) break;
    std::string_view value = text.substr(start, end - start);
    std::size_t lead = 0;
    while (lead < value.size() && std::isspace(static_cast<unsigned char>(value[lead]))) ++lead;
    value.remove_prefix(lead);
    if (starts_with_ignoring_case(value, "data:") && !data_picture_allowed(value)) blanks.emplace_back(start, end);
    at = end;
  }
  if (blanks.empty()) return text;
  storage.clear();
  std::size_t from = 0;
  for (auto [start, end] : blanks) {
    storage.append(text.substr(from, start - from));
    from = end;
  }
  storage.append(text.substr(from));
  return storage;
}

// The drawing's size: width and height in pixels, else the view box, else the extent of what it
// draws (from the origin), else 100 by 100.
void measure_tree(SvgTree::Impl& tree) {
  double w = 0, h = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(tree.handle, &w, &h)) {
    tree.width = w;
    tree.height = h;
    return;
  }
  gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
  RsvgLength width{}, height{};
  RsvgRectangle viewbox{};
  rsvg_handle_get_intrinsic_dimensions(tree.handle, &has_width, &width, &has_height, &height, &has_viewbox, &viewbox);
  if (has_viewbox) {
    tree.width = viewbox.width;
    tree.height = viewbox.height;
    return;
  }
  // Without a view box, user units are viewport pixels whatever the viewport's size.
  const RsvgRectangle viewport{0, 0, 100, 100};
  RsvgRectangle ink{}, logical{};
  if (rsvg_handle_get_geometry_for_layer(tree.handle, nullptr, &viewport, &ink, &logical, nullptr) && ink.width > 0 &&
      ink.height > 0) {
    tree.width = std::max(1.0, ink.x + ink.width);
    tree.height = std::max(1.0, ink.y + ink.height);
    return;
  }
  tree.width = 100;
  tree.height = 100;
}

// Whether drawing the text may lay out letters: a text element (with or without a prefix), an
// entity (which may expand to one), or a drawing nested as data, which may hold one. Anything else
// draws no glyph.
bool may_lay_out_text(std::string_view text) {
  for (std::string_view needle : {std::string_view("<text"), std::string_view(":text"), std::string_view("<!ENTITY"),
                                  std::string_view("image/svg")})
    if (text.find(needle) != std::string_view::npos) return true;
  return false;
}

// Parses checked text; `failure` is the first line of a parser error.
Result<SvgTree> parse_svg_text(std::string_view text, std::string_view failure) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    const char* end = nullptr;
    g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end);
    return fail(fmt::format("{}\ninvalid UTF-8 at byte {}", failure, end - text.data()));
  }
  std::string storage;
  const std::string_view checked = leave_out_refused_data_pictures(text, storage);
  const bool may_draw_text = may_lay_out_text(checked);
  if (may_draw_text) use_font_database_on_this_thread();
  auto source = std::make_shared<const std::string>(checked);

  GInputStream* stream = g_memory_input_stream_new_from_data(source->data(), static_cast<gssize>(source->size()), nullptr);
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAG_UNLIMITED, nullptr, &error);
  g_object_unref(stream);
  if (!handle) return fail(fmt::format("{}\n{}", failure, take_message(error)));

  auto impl = std::make_shared<SvgTree::Impl>();
  impl->handle = handle;
  impl->source = std::move(source);
  impl->may_draw_text = may_draw_text;
  if (!rsvg_handle_set_stylesheet(handle, reinterpret_cast<const guint8*>(kDefaultFontSheet.data()),
                                  kDefaultFontSheet.size(), &error)) {
    return fail(fmt::format("{}\n{}", failure, take_message(error)));
  }
  measure_tree(*impl);
  // A drawing of no size shows nothing, at any scale.
  if (!(impl->width > 0 && impl->height > 0)) return fail(fmt::format("{}\nthe drawing has no size", failure));
  return SvgTree(std::move(impl));
}

Status check_raw_svg(std::string_view text) {
  if (auto complexity = check_svg_complexity(text); !complexity) return complexity;
  return check_svg_entity_expansion(text);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

std::string_view media_type_of(PictureKind kind) {
  switch (kind) {
    case PictureKind::jpeg: return "image/jpeg";
    case PictureKind::png: return "image/png";
    case PictureKind::gif: return "image/gif";
    case PictureKind::webp: return "image/webp";
  }
  return "application/octet-stream";
}

std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

void for_each_image_href(pugi::xml_node node, const std::function<void(pugi::xml_attribute)>& fn) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (local_name(child.name()) == "image") {
      for (pugi::xml_attribute attr = child.first_attribute(); attr; attr = attr.next_attribute()) {
        if (local_name(attr.name()) == "href") fn(attr);
      }
    }
    for_each_image_href(child, fn);
  }
}

Status parse_scene_xml(pugi::xml_document& doc, std::string_view scene) {
  const pugi::xml_parse_result parsed = doc.load_buffer(scene.data(), scene.size(),
                                                        pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!parsed) return fail(fmt::format("{} at byte {}", parsed.description(), parsed.offset));
  for (const pugi::xml_node& node : doc.children()) {
    if (node.type() == pugi::node_doctype) return fail("document type declarations are not allowed");
  }
  return {};
}

void draw_tile(const SvgTree::Impl& tree, std::uint8_t* canvas, std::size_t stride, std::uint32_t x0, std::uint32_t y0,
               std::uint32_t tile_w, std::uint32_t tile_h, double sx, double sy, std::string& error_text) {
  cairo_surface_t* surface = cairo_image_surface_create_for_data(canvas + y0 * stride + std::size_t(x0) * 4,
                                                                 CAIRO_FORMAT_ARGB32, int(tile_w), int(tile_h), int(stride));
  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, -double(x0), -double(y0));
  cairo_scale(cr, sx, sy);
  const RsvgRectangle viewport{0, 0, tree.width, tree.height};
  GError* error = nullptr;
  if (!rsvg_handle_render_document(tree.handle, cr, &viewport, &error) && error_text.empty()) {
    error_text = take_message(error);
  }
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS && error_text.empty()) error_text = cairo_status_to_string(cairo_status(cr));
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

cairo_status_t append_to_vector(void* closure, const unsigned char* data, unsigned int length) {
  try {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
  } catch (...) {
    return CAIRO_STATUS_WRITE_ERROR;
  }
}

}  // namespace

std::shared_ptr<const FontDatabase> load_font_database() {
  static const std::shared_ptr<const FontDatabase> database = [] {
    auto db = std::make_shared<FontDatabase>();
    auto config = font_config();
    if (config) db->config = *config;
    return db;
  }();
  return database;
}

Result<SvgTree> load_svg_tree(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
    return fail(fmt::format("{}\ncompressed SVG is not supported", kUnreadable));
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto checked = check_raw_svg(text); !checked) return checked.take_error();
  return parse_svg_text(text, kUnreadable);
}

Result<SvgTree> build_markup_scene(std::string_view scene, PictureCache cache) {
  if (auto checked = check_raw_svg(scene); !checked) return checked.take_error();

  // The renderer resolves no names of its own: every image href is replaced by the cached picture
  // as data, or emptied when the cache has none. Data pictures stay as they are.
  pugi::xml_document doc;
  if (auto parsed = parse_scene_xml(doc, scene); !parsed) return fail(fmt::format("{}\n{}", kNotBuilt, parsed.error()));
  for_each_image_href(doc, [&](pugi::xml_attribute attr) {
    const std::string_view href = attr.value();
    if (starts_with_ignoring_case(href, "data:")) return;
    auto found = cache.find(href);
    if (found == cache.end()) {
      attr.set_value("");
      return;
    }
    std::string url;
    if (const auto* raster = std::get_if<RasterPicture>(&found->second)) {
      url = fmt::format("data:{};base64,{}", media_type_of(raster->kind), base64_encode(*raster->bytes));
    } else {
      const std::string& nested = *std::get<SvgTree>(found->second).impl().source;
      url = fmt::format("data:image/svg+xml;base64,{}",
                        base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(nested.data()), nested.size())));
    }
    attr.set_value(url.c_str());
  });
  cache.clear();

  std::ostringstream text;
  doc.save(text, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return parse_svg_text(text.str(), kNotBuilt);
}

std::vector<std::string> collect_scene_picture_refs(std::string_view scene) {
  std::vector<std::string> refs;
  pugi::xml_document doc;
  if (!parse_scene_xml(doc, scene)) return refs;
  for_each_image_href(doc, [&](pugi::xml_attribute attr) {
    std::string value = attr.value();
    if (std::find(refs.begin(), refs.end(), value) == refs.end()) refs.push_back(std::move(value));
  });
  return refs;
}

std::optional<Picture> detect_picture_kind(std::vector<std::uint8_t> bytes) {
  const auto& b = bytes;
  std::optional<PictureKind> kind;
  if (b.size() >= 4) {
    if (b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') kind = PictureKind::png;
    else if (b[0] == 0xFF && b[1] == 0xD8) kind = PictureKind::jpeg;
    else if (b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8') kind = PictureKind::gif;
    else if (b.size() >= 13 && std::equal(b.begin(), b.begin() + 4, "RIFF") && std::equal(b.begin() + 8, b.begin() + 12, "WEBP")) {
      kind = PictureKind::webp;
    }
  } else if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) {
    kind = PictureKind::jpeg;
  }
  if (!kind) return std::nullopt;
  return Picture(RasterPicture{*kind, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))});
}

std::pair<std::uint32_t, std::uint32_t> svg_render_size(const SvgTree& tree) {
  const double w = tree.width(), h = tree.height();
  const double longer = std::max({w, h, 0.000001});
  const double s = std::min(16384.0 / longer, std::max(1024.0 / longer, 1.0));
  auto side = [&](double v) {
    const double r = std::round(v * s);  // halves away from zero
    const double clamped = std::clamp(std::isnan(r) ? 0.0 : r, 0.0, 4294967295.0);
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(clamped));
  };
  return {side(w), side(h)};
}

Result<PixelImage> render_svg_to_pixels(const SvgTree& tree, std::uint32_t width, std::uint32_t height) {
  if (width < 1 || width > 65535 || height < 1 || height > 65535 || std::uint64_t(width) * height > 200'000'000) {
    return fail(fmt::format("{}\n{}x{}", kTooLarge, width, height));
  }
  if (tree.impl().may_draw_text) use_font_database_on_this_thread();
  const std::size_t stride = std::size_t(width) * 4;
  const std::size_t pixel_count = std::size_t(width) * height;

  // One zero-filled (fully transparent) buffer: cairo draws into it, and it is then turned into the
  // result in place.
  std::vector<std::uint8_t> canvas;
  try {
    canvas.resize(pixel_count * 4);
  } catch (const std::bad_alloc&) {
    return fail(std::string(kTooLarge));
  }

  const SvgTree::Impl& impl = tree.impl();
  std::string error_text;
  if (impl.width > 0 && impl.height > 0) {
    const double sx = width / impl.width, sy = height / impl.height;
    if (width <= 32767 && height <= 32767) {
      draw_tile(impl, canvas.data(), stride, 0, 0, width, height, sx, sy, error_text);
    } else {
      for (std::uint32_t y = 0; y < height; y += kTileSide) {
        for (std::uint32_t x = 0; x < width; x += kTileSide) {
          draw_tile(impl, canvas.data(), stride, x, y, std::min(kTileSide, width - x), std::min(kTileSide, height - y), sx,
                    sy, error_text);
        }
      }
    }
  }
  if (!error_text.empty()) return fail(fmt::format("{}\n{}", kUnreadable, error_text));

  // Cairo's pixels are premultiplied 32-bit words, alpha in the high byte.
  auto word_at = [&](std::size_t i) {
    std::uint32_t v;
    std::memcpy(&v, canvas.data() + i * 4, 4);
    return v;
  };
  bool opaque = true;
  for (std::size_t i = 0; i < pixel_count && opaque; ++i) opaque = (word_at(i) >> 24) == 0xFF;

  PixelImage image;
  image.width = width;
  image.height = height;
  image.sixteen_bit = false;
  if (opaque) {
    image.bands = 3;
    for (std::size_t i = 0; i < pixel_count; ++i) {
      const std::uint32_t v = word_at(i);
      canvas[i * 3] = std::uint8_t(v >> 16);
      canvas[i * 3 + 1] = std::uint8_t(v >> 8);
      canvas[i * 3 + 2] = std::uint8_t(v);
    }
    canvas.resize(pixel_count * 3);
  } else {
    image.bands = 4;
    for (std::size_t i = 0; i < pixel_count; ++i) {
      const std::uint32_t v = word_at(i);
      const std::uint32_t a = v >> 24;
      std::uint8_t* p = canvas.data() + i * 4;
      if (a == 0) {
        p[0] = p[1] = p[2] = p[3] = 0;
        continue;
      }
      auto straight = [a](std::uint32_t c) { return std::uint8_t(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a)); };
      p[0] = straight((v >> 16) & 0xFF);
      p[1] = straight((v >> 8) & 0xFF);
      p[2] = straight(v & 0xFF);
      p[3] = std::uint8_t(a);
    }
  }
  image.pixels = std::move(canvas);
  return image;
}

Result<std::vector<std::uint8_t>> svg_tree_to_pdf(const SvgTree& tree) {
  use_font_database_on_this_thread();
  const SvgTree::Impl& impl = tree.impl();
  std::vector<std::uint8_t> pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_to_vector, &pdf, impl.width, impl.height);
  // Parts that cairo has to rasterise are drawn at 1.5 times the page's 72 units per inch.
  cairo_surface_set_fallback_resolution(surface, 108, 108);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Quorla");
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, impl.width, impl.height};
  GError* error = nullptr;
  std::string error_text;
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    error_text = cairo_status_to_string(cairo_surface_status(surface));
  } else if (impl.width > 0 && impl.height > 0 && !rsvg_handle_render_document(impl.handle, cr, &viewport, &error)) {
    error_text = take_message(error);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  if (error_text.empty() && cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    error_text = cairo_status_to_string(cairo_surface_status(surface));
  }
  cairo_surface_destroy(surface);
  if (!error_text.empty()) return fail(fmt::format("{}\n{}", kPdfFailed, error_text));
  return pdf;
}

}  // namespace quorla

// The pictures of a run of slide pictures, decoded once (by the SVG renderer's own loader, or a
// large picture's smaller copy by our row decoder) and painted with cairo the way the renderer
// paints a picture: edges padded, smooth filtering.
#include "slides/shared_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <unordered_map>

#include <cairo.h>
#include <fmt/format.h>
#include <librsvg/rsvg.h>

#include "core/budgets.h"

namespace quorla {

namespace {

// A surface owned by a shared pointer, its pixels written once and then only read. Painting from
// it goes through a view of its own: cairo surfaces and the pixman images behind them count their
// references without locks, so one surface is never a source on two threads at once.
struct SharedSurface {
  cairo_surface_t* surface = nullptr;
  std::uint32_t width = 0, height = 0;
  std::uint64_t bytes() const { return std::uint64_t{width} * height * 4; }
  // A new surface over the same pixels, for one thread's painting (destroyed by the caller).
  cairo_surface_t* view() const {
    return cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, int(width), int(height), stride);
  }
  void written() {
    cairo_surface_flush(surface);
    data = cairo_image_surface_get_data(surface);
    stride = cairo_image_surface_get_stride(surface);
  }
  unsigned char* data = nullptr;
  int stride = 0;
  std::vector<std::uint8_t> pixels;  // the memory under `surface`, when it is not cairo's own
  ~SharedSurface() {
    if (surface) cairo_surface_destroy(surface);
  }
};

// The picture as the renderer decodes it: a document holding nothing but the picture at its own
// size, drawn at one pixel a unit, gives the renderer's own pixels.
std::shared_ptr<SharedSurface> decode_shared_picture(const std::string& data_uri) {
  const std::string doc = fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><image id="p" xlink:href="{}"/></svg>)",
      data_uri);
  GInputStream* stream = g_memory_input_stream_new_from_data(doc.data(), static_cast<gssize>(doc.size()), nullptr);
  RsvgHandle* handle = rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAG_UNLIMITED, nullptr, nullptr);
  g_object_unref(stream);
  if (!handle) return nullptr;
  std::shared_ptr<SharedSurface> made;
  RsvgRectangle ink{}, logical{};
  if (rsvg_handle_get_geometry_for_element(handle, "#p", &ink, &logical, nullptr) && logical.width >= 1 &&
      logical.height >= 1 && logical.width <= 65535 && logical.height <= 65535 &&
      logical.width * logical.height <= double(kSlidePictureDirectPixels)) {
    const int w = int(std::lround(logical.width)), h = int(std::lround(logical.height));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
      cairo_t* cr = cairo_create(surface);
      const RsvgRectangle viewport{0, 0, double(w), double(h)};
      const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, nullptr);
      cairo_destroy(cr);
      cairo_surface_flush(surface);
      if (drawn) {
        made = std::make_shared<SharedSurface>();
        made->surface = surface;
        made->width = std::uint32_t(w);
        made->height = std::uint32_t(h);
        made->written();
        surface = nullptr;
      }
    }
    if (surface) cairo_surface_destroy(surface);
  }
  g_object_unref(handle);
  return made;
}

// Pixels decoded by us as a surface, premultiplied in place (a row of cairo's ARGB32 is the
// picture's row of four bytes a pixel).
std::shared_ptr<SharedSurface> surface_of_pixels(ReducedPicture picture) {
  const RasterSize size = picture.size;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, int(size.width));
  if (stride != int(size.width) * 4 || picture.rgba.size() != std::size_t(size.width) * size.height * 4) return nullptr;
  auto made = std::make_shared<SharedSurface>();
  made->pixels = std::move(picture.rgba);
  std::uint8_t* px = made->pixels.data();
  for (std::size_t i = 0, n = std::size_t(size.width) * size.height; i < n; ++i, px += 4) {
    const std::uint32_t a = px[3];
    auto premultiplied = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    const std::uint32_t word = a << 24 | premultiplied(px[0]) << 16 | premultiplied(px[1]) << 8 | premultiplied(px[2]);
    std::memcpy(px, &word, 4);
  }
  made->surface = cairo_image_surface_create_for_data(made->pixels.data(), CAIRO_FORMAT_ARGB32, int(size.width),
                                                      int(size.height), stride);
  if (cairo_surface_status(made->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
  made->width = size.width;
  made->height = size.height;
  made->written();
  return made;
}

// A large picture's copy decoded again (once dropped from the store).
std::shared_ptr<SharedSurface> decode_shared_copy(const SharedSlidePictures::Copy& copy) {
  if (!copy.bytes) return nullptr;
  auto reduced = reduce_picture_to_pixels(*copy.bytes, copy.format, copy.shrink, copy.tone ? &*copy.tone : nullptr);
  if (!reduced) return nullptr;
  return surface_of_pixels(std::move(*reduced));
}

cairo_matrix_t to_cairo_matrix(const std::array<double, 6>& m) { return {m[0], m[1], m[2], m[3], m[4], m[5]}; }

// The picture as the renderer samples it: padded at its edges, smoothly filtered.
cairo_pattern_t* shared_picture_pattern(const SharedSurface& picture) {
  cairo_surface_t* view = picture.view();
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(view);
  cairo_surface_destroy(view);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
  return pattern;
}

struct ScaledPictureKey {
  std::uint32_t picture = 0;
  std::array<double, 6> matrix{};
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScaledPictureKey&) const = default;
};

struct ScaledPicture {
  ScaledPictureKey key;
  std::shared_ptr<SharedSurface> surface;
};

}  // namespace

struct SharedSlidePictures::State {
  struct Entry {
    // A picture's data URI; for a copy, made only when a slide drawn whole needs it back.
    std::shared_ptr<const std::string> data_uri;
    std::optional<Copy> copy;
    std::string stand_in;
    std::mutex work;  // one thread decodes or scales this picture at a time; the others then find it
    // Guarded by `mutex`, like the lists below.
    std::shared_ptr<SharedSurface> decoded;
    std::uint32_t width = 0, height = 0;  // as decoded, known once it has been (a copy's from the start)
    bool failed = false;
  };
  mutable std::mutex mutex;
  std::deque<Entry> entries;  // stays in place as it grows
  std::unordered_map<const std::string*, std::uint32_t> by_address;
  std::uint64_t source_bytes = 0;  // of the data URIs kept
  std::unordered_map<std::string, std::uint32_t> by_stand_in;
  std::list<std::uint32_t> decoded_order;  // most recently used first
  std::uint64_t decoded_bytes = 0;
  std::list<ScaledPicture> scaled;  // most recently used first
  std::uint64_t scaled_bytes = 0;
  std::uint64_t decodes = 0;

  Entry* entry(std::uint32_t number) {
    std::lock_guard lock(mutex);
    return number < entries.size() ? &entries[number] : nullptr;
  }

  Entry& add(std::shared_ptr<const std::string> data_uri, std::optional<Copy> copy) {
    const auto number = static_cast<std::uint32_t>(entries.size());
    Entry& e = entries.emplace_back();
    e.data_uri = std::move(data_uri);
    e.copy = std::move(copy);
    // Never a picture's own data URI: the renderer would draw nothing of it.
    e.stand_in = fmt::format("{}{}", kSharedPictureStandIn, number);
    by_stand_in.emplace(e.stand_in, number);
    return e;
  }

  // The decoded picture, from what is kept or decoded now; the caller holds e.work.
  std::shared_ptr<SharedSurface> decoded_locked(Entry& e, std::uint32_t number) {
    {
      std::lock_guard lock(mutex);
      if (e.failed) return nullptr;
      if (e.decoded) {
        decoded_order.remove(number);
        decoded_order.push_front(number);
        return e.decoded;
      }
    }
    auto made = e.copy ? decode_shared_copy(*e.copy) : decode_shared_picture(*e.data_uri);
    std::lock_guard lock(mutex);
    return keep_decoded(e, number, std::move(made));
  }

  // Counts a decoding and keeps what it gave; the caller holds `mutex`.
  std::shared_ptr<SharedSurface> keep_decoded(Entry& e, std::uint32_t number, std::shared_ptr<SharedSurface> made) {
    ++decodes;
    if (!made) {
      e.failed = true;
      return nullptr;
    }
    e.decoded = made;
    e.width = made->width;
    e.height = made->height;
    decoded_order.push_front(number);
    decoded_bytes += made->bytes();
    // A decoded picture is kept for copies at other places only; the one just made stays with its
    // caller whatever this drops.
    while (decoded_bytes > kSlideDecodedPictureBytes && !decoded_order.empty()) {
      Entry& old = entries[decoded_order.back()];
      decoded_bytes -= old.decoded->bytes();
      old.decoded.reset();
      decoded_order.pop_back();
    }
    return made;
  }

  std::shared_ptr<SharedSurface> decoded_picture(std::uint32_t number) {
    Entry* e = entry(number);
    if (!e) return nullptr;
    std::lock_guard work(e->work);
    return decoded_locked(*e, number);
  }

  std::shared_ptr<SharedSurface> find_scaled(const ScaledPictureKey& key) {
    std::lock_guard lock(mutex);
    for (auto it = scaled.begin(); it != scaled.end(); ++it) {
      if (it->key == key) {
        scaled.splice(scaled.begin(), scaled, it);
        return it->surface;
      }
    }
    return nullptr;
  }

  // The picture painted once with `matrix` over the slide pixels `key` covers: what is kept of a
  // picture, the size its frame needs.
  std::shared_ptr<SharedSurface> scaled_picture(const ScaledPictureKey& key) {
    if (auto found = find_scaled(key)) return found;
    Entry* e = entry(key.picture);
    if (!e) return nullptr;
    std::lock_guard work(e->work);
    if (auto found = find_scaled(key)) return found;
    auto picture = decoded_locked(*e, key.picture);
    if (!picture) return nullptr;
    auto made = std::make_shared<SharedSurface>();
    made->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, key.width, key.height);
    made->width = std::uint32_t(key.width);
    made->height = std::uint32_t(key.height);
    if (cairo_surface_status(made->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_t* cr = cairo_create(made->surface);
    cairo_translate(cr, -key.x, -key.y);
    const cairo_matrix_t m = to_cairo_matrix(key.matrix);
    cairo_transform(cr, &m);
    cairo_pattern_t* pattern = shared_picture_pattern(*picture);
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
    cairo_paint(cr);
    cairo_destroy(cr);
    made->written();
    std::lock_guard lock(mutex);
    scaled.push_front({key, made});
    scaled_bytes += made->bytes();
    while (scaled_bytes > kSlideSharedPictureBytes && scaled.size() > 1) {
      scaled_bytes -= scaled.back().surface->bytes();
      scaled.pop_back();
    }
    return made;
  }

  // A copy's data URI for a slide drawn whole; nothing for one that does not decode. Kept for the
  // next such slide while the data URIs kept stay within kSlideSharedPictureSourceBytes.
  std::shared_ptr<const std::string> copy_data_uri(Entry& e) {
    std::lock_guard work(e.work);
    {
      std::lock_guard lock(mutex);
      if (e.data_uri || e.failed) return e.data_uri;
    }
    std::shared_ptr<const std::string> made;
    const Copy& c = *e.copy;
    if (auto uri = reduce_picture_to_data_uri(*c.bytes, c.format, c.shrink, c.tone ? &*c.tone : nullptr)) {
      made = std::make_shared<const std::string>(std::move(*uri));
    }
    std::lock_guard lock(mutex);
    if (!made) {
      e.failed = true;
    } else if (source_bytes + made->size() <= kSlideSharedPictureSourceBytes) {
      source_bytes += made->size();
      e.data_uri = made;
    }
    return made;
  }
};

SharedSlidePictures::SharedSlidePictures() : s_(std::make_unique<State>()) {}
SharedSlidePictures::~SharedSlidePictures() = default;

const std::string* SharedSlidePictures::stand_in(const std::string& data_uri) {
  if (data_uri.rfind("data:", 0) != 0) return nullptr;
  std::lock_guard lock(s_->mutex);
  if (auto known = s_->by_address.find(&data_uri); known != s_->by_address.end()) {
    State::Entry& e = s_->entries[known->second];
    if (e.data_uri->size() == data_uri.size()) return &e.stand_in;
  }
  if (s_->source_bytes + data_uri.size() > kSlideSharedPictureSourceBytes) return nullptr;
  s_->source_bytes += data_uri.size();
  s_->by_address[&data_uri] = static_cast<std::uint32_t>(s_->entries.size());
  return &s_->add(std::make_shared<const std::string>(data_uri), std::nullopt).stand_in;
}

const std::string* SharedSlidePictures::stand_in(Copy copy, ReducedPicture decoded) {
  if (!copy.bytes) return nullptr;
  auto surface = surface_of_pixels(std::move(decoded));
  if (!surface) return nullptr;
  std::lock_guard lock(s_->mutex);
  const auto number = static_cast<std::uint32_t>(s_->entries.size());
  State::Entry& e = s_->add(nullptr, std::move(copy));
  s_->keep_decoded(e, number, std::move(surface));
  return &e.stand_in;
}

std::optional<std::uint32_t> SharedSlidePictures::find(std::string_view href) const {
  if (!href.starts_with(kSharedPictureStandIn)) return std::nullopt;
  std::lock_guard lock(s_->mutex);
  auto it = s_->by_stand_in.find(std::string(href));
  if (it == s_->by_stand_in.end()) return std::nullopt;
  return it->second;
}

std::string SharedSlidePictures::restore(std::string_view svg) const {
  constexpr std::string_view kPrefix = kSharedPictureStandIn;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = svg.find(kPrefix); at != std::string_view::npos; at = svg.find(kPrefix, at + 1)) {
    std::size_t end = at + kPrefix.size();
    while (end < svg.size() && svg[end] >= '0' && svg[end] <= '9') ++end;
    auto number = find(svg.substr(at, end - at));
    if (!number) continue;
    State::Entry* e = s_->entry(*number);
    std::shared_ptr<const std::string> uri;
    {
      std::lock_guard lock(s_->mutex);
      uri = e->data_uri;
    }
    if (!uri && e->copy) uri = s_->copy_data_uri(*e);
    // A copy that does not decode keeps its stand-in, which shows nothing, as the picture would.
    if (!uri) continue;
    out.append(svg.substr(from, at - from));
    out += *uri;
    from = end;
  }
  if (from == 0) return std::string(svg);
  out.append(svg.substr(from));
  return out;
}

std::array<std::uint32_t, 2> SharedSlidePictures::picture_size(std::uint32_t number) const {
  State::Entry* e = s_->entry(number);
  if (!e) return {0, 0};
  {
    std::lock_guard lock(s_->mutex);
    if (e->failed) return {0, 0};
    if (e->width > 0) return {e->width, e->height};
  }
  auto picture = s_->decoded_picture(number);
  if (!picture) return {0, 0};
  return {picture->width, picture->height};
}

std::uint64_t SharedSlidePictures::decodes() const {
  std::lock_guard lock(s_->mutex);
  return s_->decodes;
}

std::uint64_t SharedSlidePictures::failures() const {
  std::lock_guard lock(s_->mutex);
  return static_cast<std::uint64_t>(
      std::count_if(s_->entries.begin(), s_->entries.end(), [](const State::Entry& e) { return e.failed; }));
}

void SharedSlidePictures::paint(_cairo* cr, std::uint32_t number, const std::array<double, 6>& image_to_slide,
                                std::uint32_t slide_width, std::uint32_t slide_height, std::uint32_t band_top,
                                _cairo_surface* coverage) const {
  const auto [iw, ih] = picture_size(number);
  if (iw == 0 || ih == 0) return;
  // The slide pixels the picture covers.
  const double w = iw, h = ih;
  const auto& m = image_to_slide;
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (auto [u, v] : {std::pair{0.0, 0.0}, {w, 0.0}, {0.0, h}, {w, h}}) {
    const double x = m[0] * u + m[2] * v + m[4], y = m[1] * u + m[3] * v + m[5];
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  x0 = std::max(std::floor(x0), 0.0), y0 = std::max(std::floor(y0), 0.0);
  x1 = std::min(std::ceil(x1), double(slide_width)), y1 = std::min(std::ceil(y1), double(slide_height));
  if (!(x1 > x0 && y1 > y0)) return;
  const ScaledPictureKey key{number, image_to_slide, int(x0), int(y0), int(x1 - x0), int(y1 - y0)};

  // A copy the size of its frame is what the store keeps; past kSlideScaledPictureMaxBytes (a
  // picture over a very tall slide) the picture is scaled again for each band.
  std::shared_ptr<SharedSurface> copy, picture;
  if (std::uint64_t(key.width) * std::uint64_t(key.height) * 4 <= kSlideScaledPictureMaxBytes) {
    copy = s_->scaled_picture(key);
  }
  if (!copy && !(picture = s_->decoded_picture(number))) return;

  cairo_save(cr);
  cairo_identity_matrix(cr);
  // Only the pixels the picture covers are composited, not the whole band.
  cairo_rectangle(cr, key.x, double(key.y) - band_top, key.width, key.height);
  cairo_clip(cr);
  if (copy) {
    cairo_surface_t* view = copy->view();
    cairo_set_source_surface(cr, view, key.x, double(key.y) - band_top);
    cairo_surface_destroy(view);
  } else {
    cairo_pattern_t* pattern = shared_picture_pattern(*picture);
    cairo_matrix_t to_band = to_cairo_matrix(image_to_slide);
    to_band.y0 -= band_top;
    if (cairo_matrix_invert(&to_band) != CAIRO_STATUS_SUCCESS) {
      cairo_pattern_destroy(pattern);
      cairo_restore(cr);
      return;
    }
    cairo_pattern_set_matrix(pattern, &to_band);
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
  }
  cairo_mask_surface(cr, coverage, 0, 0);
  cairo_restore(cr);
}

}  // namespace quorla

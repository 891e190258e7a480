// The pictures of a run of slide pictures, decoded once by the SVG renderer's own loader and
// painted with cairo the way the renderer paints a picture: edges padded, smooth filtering.
#include "slides/shared_pictures.h"

#include <algorithm>
#include <cmath>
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
    std::shared_ptr<const std::string> data_uri;
    std::string stand_in;
    std::mutex work;  // one thread decodes or scales this picture at a time; the others then find it
    std::shared_ptr<SharedSurface> decoded;  // guarded by `mutex`, like the lists below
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

  Entry* entry(std::uint32_t number) {
    std::lock_guard lock(mutex);
    return number < entries.size() ? &entries[number] : nullptr;
  }

  std::shared_ptr<SharedSurface> decoded_picture(std::uint32_t number) {
    Entry* e = entry(number);
    if (!e) return nullptr;
    auto known = [&]() -> std::optional<std::shared_ptr<SharedSurface>> {
      std::lock_guard lock(mutex);
      if (e->failed) return std::shared_ptr<SharedSurface>();
      if (!e->decoded) return std::nullopt;
      decoded_order.remove(number);
      decoded_order.push_front(number);
      return e->decoded;
    };
    if (auto found = known()) return *found;
    std::lock_guard work(e->work);
    if (auto found = known()) return *found;
    auto made = decode_shared_picture(*e->data_uri);
    std::lock_guard lock(mutex);
    if (!made) {
      e->failed = true;
      return nullptr;
    }
    e->decoded = made;
    decoded_order.push_front(number);
    decoded_bytes += made->bytes();
    while (decoded_bytes > kSlideSharedPictureBytes && decoded_order.size() > 1) {
      Entry& old = entries[decoded_order.back()];
      decoded_bytes -= old.decoded->bytes();
      old.decoded.reset();
      decoded_order.pop_back();
    }
    return made;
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

  // The picture painted once with `matrix` over the slide pixels `key` covers.
  std::shared_ptr<SharedSurface> scaled_picture(const SharedSurface& picture, const ScaledPictureKey& key) {
    if (auto found = find_scaled(key)) return found;
    Entry* e = entry(key.picture);
    if (!e) return nullptr;
    std::lock_guard work(e->work);
    if (auto found = find_scaled(key)) return found;
    auto made = std::make_shared<SharedSurface>();
    made->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, key.width, key.height);
    made->width = std::uint32_t(key.width);
    made->height = std::uint32_t(key.height);
    if (cairo_surface_status(made->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_t* cr = cairo_create(made->surface);
    cairo_translate(cr, -key.x, -key.y);
    const cairo_matrix_t m = to_cairo_matrix(key.matrix);
    cairo_transform(cr, &m);
    cairo_pattern_t* pattern = shared_picture_pattern(picture);
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
    cairo_paint(cr);
    cairo_destroy(cr);
    made->written();
    std::lock_guard lock(mutex);
    scaled.push_front({key, made});
    scaled_bytes += made->bytes();
    while (scaled_bytes > kSlideScaledPictureBytes && scaled.size() > 1) {
      scaled_bytes -= scaled.back().surface->bytes();
      scaled.pop_back();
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
  const auto number = static_cast<std::uint32_t>(s_->entries.size());
  State::Entry& e = s_->entries.emplace_back();
  e.data_uri = std::make_shared<const std::string>(data_uri);
  // Never a picture's own data URI: the renderer would draw nothing of it.
  e.stand_in = fmt::format("{}{}", kSharedPictureStandIn, number);
  s_->by_address[&data_uri] = number;
  s_->by_stand_in.emplace(e.stand_in, number);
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
    std::shared_ptr<const std::string> uri;
    {
      std::lock_guard lock(s_->mutex);
      uri = s_->entries[*number].data_uri;
    }
    out.append(svg.substr(from, at - from));
    out += *uri;
    from = end;
  }
  if (from == 0) return std::string(svg);
  out.append(svg.substr(from));
  return out;
}

std::array<std::uint32_t, 2> SharedSlidePictures::picture_size(std::uint32_t number) const {
  auto picture = s_->decoded_picture(number);
  if (!picture) return {0, 0};
  return {picture->width, picture->height};
}

void SharedSlidePictures::paint(_cairo* cr, std::uint32_t number, const std::array<double, 6>& image_to_slide,
                                std::uint32_t slide_width, std::uint32_t slide_height, std::uint32_t band_top,
                                _cairo_surface* coverage) const {
  auto picture = s_->decoded_picture(number);
  if (!picture) return;
  // The slide pixels the picture covers.
  const double w = picture->width, h = picture->height;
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

  cairo_save(cr);
  cairo_identity_matrix(cr);
  // Only the pixels the picture covers are composited, not the whole band.
  cairo_rectangle(cr, key.x, double(key.y) - band_top, key.width, key.height);
  cairo_clip(cr);
  std::shared_ptr<SharedSurface> copy;
  if (std::uint64_t(key.width) * std::uint64_t(key.height) * 4 <= kSlideScaledPictureMaxBytes) {
    copy = s_->scaled_picture(*picture, key);
  }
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

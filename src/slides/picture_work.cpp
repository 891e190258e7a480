// The reckoning of a run of slide pictures.
#include "slides/picture_work.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/budgets.h"
#include "core/vision/picture_header.h"
#include "slides/picture_output.h"
#include "slides/picture_reduce.h"
#include "slides/pictures.h"
#include "slides/slide.h"
#include "slides/xml.h"

namespace quorla {

namespace {

// The bytes of a picture's part looked at for its header: a JPEG's frame comes after its EXIF and
// colour profile segments (64 KiB at most each, a thumbnail among them).
constexpr std::uint64_t kHeadBytes = 4096;
constexpr std::uint64_t kJpegHeadBytes = 256 * 1024;
// What the reckoning reads of all the parts' heads together (each read and dropped); past it, a
// picture's size is guessed from its bytes (a crafted deck may name a million parts).
constexpr std::uint64_t kHeadBudget = 256 * kMiB;

// A frame's extent (EMU) from an element's spPr/xfrm/ext; none without a positive one.
std::optional<std::pair<double, double>> frame_extent(XmlElement element) {
  XmlElement ext = find_child_element(find_child_element(find_child_element(element, "spPr"), "xfrm"), "ext");
  if (!ext) return std::nullopt;
  const double cx = read_number_attribute(ext, "cx").value_or(0), cy = read_number_attribute(ext, "cy").value_or(0);
  if (!(cx > 0 && cy > 0 && std::isfinite(cx * cy))) return std::nullopt;
  return std::pair{cx, cy};
}

// The part a blipFill's picture is in, through the relationships of the part that holds it.
std::string blip_part(const PresentationInfo& info, const std::string& part_path, XmlElement blip_fill) {
  auto embed = find_namespaced_attribute(find_child_element(blip_fill, "blip"), "embed");
  if (!embed) return {};
  const PackageRelationship* rel = find_relationship_by_id(info.relationships, part_path, *embed);
  return rel && !rel->is_external ? rel->target : std::string();
}

// What one core takes, measured with the picture workers' own code on two cores of a busy machine
// (bench/slides, the reckoning's rates: decks of 10 to 20 distinct pictures, each of a smooth and a
// noisy kind, less the same slides without them). A slide picture is drawn and encoded per pixel of
// it: a slide of text (PNG 26 ms, JPEG 10 ms at 1920 x 1080), and more for the share that noisy
// pictures cover (a photo's slide 120 ms and 15 ms; smooth pictures cost a little of it, flat ones
// nothing: by their detail).
constexpr double kPngSlidePerPixel = 12.5e-9, kJpegSlidePerPixel = 5e-9;
constexpr double kPngPicturePerPixel = 46e-9, kJpegPicturePerPixel = 2.4e-9;
// The job thread draws each slide as SVG, reads each picture's part once and writes a picture the
// renderer is handed whole as a data URI.
constexpr double kDrawSlide = 0.2e-3, kPartPerByte = 1.1e-9, kDataUriPerByte = 3.4e-9;
// Decoding, by the renderer's own loader in the store: per pixel, and per byte of the picture, which
// its data URI carries through the SVG parser (a smooth 4000 x 4000 PNG of 0.3 MB 249 ms, a noisy
// 2000 x 2000 one of 10.5 MB 418 ms; a smooth 4000 x 3000 JPEG of 0.4 MB 89 ms, a noisy one of
// 6.3 MB 398 ms). A large picture, by our row decoder at the size of its copy, on the job thread (a
// smooth 8000 x 4000 PNG of 0.4 MB 432 ms, a noisy 5000 x 4000 one of 52 MB 409 ms; a noisy
// 8000 x 6000 JPEG of 25 MB decoded at an eighth 269 ms, at a half 453 ms: per pixel of what the
// decoder's own scaling gives).
constexpr double kPngDecodePerPixel = 14.9e-9, kPngDecodePerByte = 34e-9;
constexpr double kJpegDecodePerPixel = 5.8e-9, kJpegDecodePerByte = 52e-9;
constexpr double kPngRowsPerPixel = 13.5e-9, kPngRowsPerByte = 2.7e-9;
constexpr double kJpegRowsPerPixel = 16.4e-9, kJpegRowsPerByte = 10.2e-9;
// A TIFF or BMP picture made into a PNG by the picture family's conversion, on the job thread (a
// 4000 x 3000 TIFF: smooth in 0.2 s, of noise, 36 MB, in 1.1 s), the PNG then decoded like any other,
// as large as the picture was.
constexpr double kConvert = 0.15, kConvertPerPixel = 25e-9, kConvertPerByte = 25e-9;
// Scaling a decoded picture to its frame, once for each place it is shown at: per pixel of the
// picture and of the frame (a 4000 x 4000 picture into a small frame 21 ms, a 4000 x 3000 copy
// over a whole 1920 x 1080 slide 105 ms).
constexpr double kScale = 0.5e-3, kScalePerPixel = 1.3e-9, kScalePerFramePixel = 43e-9;

// What the reckoning knows of one picture before it is decoded.
struct PictureFacts {
  PictureFormat format = PictureFormat::none;
  std::uint64_t width = 0, height = 0;  // 0 when not known: the picture will not be shown
  std::uint64_t bytes = 0;
  double detail = 0;  // 0 for flat colours to 1 for noise, from the bytes it takes a pixel

  std::uint64_t pixels() const { return width * height; }
  bool large() const { return pixels() > kSlidePictureDirectPixels; }
};

// How much detail a picture holds, by its bytes a pixel between what flat colours and what noise
// take in its kind (PNG, GIF and the like 0.02 and 3 bytes, JPEG and WebP 0.05 and 1.5), on a log
// scale: a smooth picture of 0.04 bytes a pixel is 0.14, a photo of 0.4 bytes in JPEG 0.6.
double picture_detail(PictureFormat format, std::uint64_t bytes, std::uint64_t pixels) {
  if (pixels == 0) return 0;
  if (format == PictureFormat::tiff || format == PictureFormat::bmp) return 0.5;  // uncompressed, often
  const bool lossy = format == PictureFormat::jpeg || format == PictureFormat::webp;
  const double flat = lossy ? 0.05 : 0.02, noise = lossy ? 1.5 : 3.0;
  const double per_pixel = double(bytes) / double(pixels);
  if (!(per_pixel > flat)) return 0;
  return std::min(1.0, std::log(per_pixel / flat) / std::log(noise / flat));
}

PictureFacts read_picture_facts(const PresentationPackage& package, const std::string& part, std::uint64_t& head_budget) {
  PictureFacts facts;
  const std::uint64_t cap = std::min(kHeadBytes, head_budget);
  auto head = read_package_part_head(package, part, cap);
  if (!head) return facts;
  head_budget -= std::min<std::uint64_t>(head_budget, head->head.size());
  facts.bytes = head->size;
  SniffedPicture sniffed = sniff_picture(head->head);
  facts.format = sniffed.format;
  facts.width = sniffed.width;
  facts.height = sniffed.height;
  if (facts.format == PictureFormat::jpeg && facts.width == 0 && head->head.size() < head->size) {
    if (auto more = read_package_part_head(package, part, std::min(kJpegHeadBytes, head_budget))) {
      head_budget -= std::min<std::uint64_t>(head_budget, more->head.size());
      sniffed = sniff_picture(more->head);
      facts.width = sniffed.width;
      facts.height = sniffed.height;
    }
  }
  if (facts.format == PictureFormat::webp) {
    if (auto size = read_raster_size(head->head, RasterFormat::webp)) facts.width = size->width, facts.height = size->height;
  }
  if (facts.format == PictureFormat::tiff || facts.format == PictureFormat::bmp) {
    const auto& bytes = head->head;
    const auto read_at = [&bytes](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
      if (offset >= bytes.size()) return 0;
      const std::size_t n = std::min<std::uint64_t>(into.size(), bytes.size() - offset);
      std::memcpy(into.data(), bytes.data() + offset, n);
      return n;
    };
    if (auto header = read_picture_header(read_at, head->size)) facts.width = header->width, facts.height = header->height;
  }
  // A JPEG whose frame lies past what was read, a TIFF whose directory does: the pixels its bytes
  // give at three a pixel (a JPEG at a third of a byte).
  if ((facts.width == 0 || facts.height == 0) && facts.format != PictureFormat::none &&
      facts.format != PictureFormat::emf && facts.format != PictureFormat::wmf) {
    facts.width = std::max<std::uint64_t>(1, facts.format == PictureFormat::jpeg ? facts.bytes * 3 : facts.bytes / 3);
    facts.height = 1;
  }
  if (facts.pixels() > kSlidePictureMaxPixels) facts.width = facts.height = 0;  // never read
  facts.detail = picture_detail(facts.format, facts.bytes, facts.pixels());
  return facts;
}

// Seconds of one core to decode a picture where the store decodes it: in full by the renderer's own
// loader, or a large one by our row decoder at a copy `shrink` halvings smaller.
double decode_seconds(const PictureFacts& p, unsigned shrink) {
  const double pixels = double(p.pixels()), bytes = double(p.bytes);
  switch (p.format) {
    case PictureFormat::jpeg: {
      if (!p.large()) return pixels * kJpegDecodePerPixel + bytes * kJpegDecodePerByte;
      const double scale = double(1u << std::min(shrink, 3u));
      return pixels / (scale * scale) * kJpegRowsPerPixel + bytes * kJpegRowsPerByte;
    }
    case PictureFormat::png:
    case PictureFormat::gif:
    case PictureFormat::webp:
      if (!p.large()) return pixels * kPngDecodePerPixel + bytes * kPngDecodePerByte;
      return pixels * kPngRowsPerPixel + bytes * kPngRowsPerByte;
    case PictureFormat::tiff:
    case PictureFormat::bmp: return pixels * kPngDecodePerPixel + bytes * kPngDecodePerByte;
    default: return 0;
  }
}

// Seconds of the job thread to make a picture the renderer can be handed: its part read and written
// as a data URI (a large one is read only: the store decodes it from its bytes), a TIFF or BMP
// converted to a PNG first.
double handing_seconds(const PictureFacts& p) {
  const double bytes = double(p.bytes);
  if (p.format == PictureFormat::tiff || p.format == PictureFormat::bmp) {
    return kConvert + double(p.pixels()) * kConvertPerPixel + bytes * (kConvertPerByte + kDataUriPerByte);
  }
  return bytes * (p.large() ? kPartPerByte : kDataUriPerByte);
}

// The pictures the store keeps, least recently used last, within its budget.
class KeptPictures {
 public:
  explicit KeptPictures(std::uint64_t budget) : budget_(budget) {}
  // Whether `key` is kept; it becomes the most recently used.
  bool touch(const std::string& key) {
    auto it = where_.find(key);
    if (it == where_.end()) return false;
    order_.splice(order_.begin(), order_, it->second);
    return true;
  }
  // Keeps `key`, dropping the least recently used past the budget (never the one just kept).
  void keep(const std::string& key, std::uint64_t bytes) {
    if (touch(key)) return;
    order_.push_front({key, bytes});
    where_[key] = order_.begin();
    held_ += bytes;
    while (held_ > budget_ && order_.size() > 1) {
      held_ -= order_.back().second;
      where_.erase(order_.back().first);
      order_.pop_back();
    }
  }

 private:
  std::uint64_t budget_;
  std::uint64_t held_ = 0;
  std::list<std::pair<std::string, std::uint64_t>> order_;
  std::unordered_map<std::string, std::list<std::pair<std::string, std::uint64_t>>::iterator> where_;
};

std::atomic<double> g_contention_for_tests{0};

}  // namespace

double processor_contention(double wall_seconds, double thread_seconds, bool whole_machine) {
  if (const double set = g_contention_for_tests.load(); set > 0) return set;
  double contention = 1;
  if (wall_seconds >= 0.05 && thread_seconds > 0) contention = std::max(contention, wall_seconds / thread_seconds);
  double load[1] = {0};
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (whole_machine && ::getloadavg(load, 1) == 1 && online > 0 && std::isfinite(load[0])) {
    contention = std::max(contention, load[0] / double(online));
  }
  return contention;
}

void set_processor_contention_for_tests(double contention) { g_contention_for_tests = contention; }

std::vector<ShownPicture> slide_shown_pictures(const PresentationInfo& info, std::string_view slide_path) {
  std::vector<ShownPicture> shown;
  const SlideChain chain = find_slide_chain(info, slide_path);
  const double slide_w = double(info.slide_size.width) * 12700.0, slide_h = double(info.slide_size.height) * 12700.0;
  bool background = false;
  for (const SlideLevel* level : {&chain.slide, &chain.layout, &chain.master}) {
    if (!level->root) continue;
    XmlElement common = find_child_element(level->root, "cSld");
    // The first level with a background gives the slide's.
    if (XmlElement bg = find_child_element(common, "bg"); !background && bg) {
      background = true;
      if (XmlElement fill = find_child_element(find_child_element(bg, "bgPr"), "blipFill")) {
        if (auto part = blip_part(info, level->path, fill); !part.empty()) shown.push_back({std::move(part), slide_w, slide_h});
      }
    }
    for_each_descendant(find_child_element(common, "spTree"), [&](XmlElement node) {
      if (node.type() != pugi::node_element) return true;
      const std::string_view name = xml_local_name(node);
      XmlElement fill = name == "pic" ? find_child_element(node, "blipFill")
                        : name == "sp" ? find_child_element(find_child_element(node, "spPr"), "blipFill")
                                       : XmlElement();
      if (!fill) return true;
      auto extent = frame_extent(node);
      auto part = blip_part(info, level->path, fill);
      if (extent && !part.empty()) shown.push_back({std::move(part), extent->first, extent->second});
      return true;
    });
  }
  return shown;
}

double slide_picture_cover(const PresentationInfo& info, std::string_view slide_path) {
  const double slide_area = double(info.slide_size.width) * info.slide_size.height * 12700.0 * 12700.0;
  if (!(slide_area > 0)) return 0;
  double area = 0;
  for (const ShownPicture& p : slide_shown_pictures(info, slide_path)) area += p.width * p.height;
  return std::clamp(area / slide_area, 0.0, 1.0);
}

PictureRunWork estimate_picture_run(const PresentationInfo& info, const std::vector<SlideRef>& slides, bool png,
                                    std::uint32_t rows, unsigned cores, unsigned workers, double limit) {
  cores = std::max(cores, 1u);
  workers = std::max(workers, 1u);
  const double slide_pixels = double(kSlidePictureWidth) * rows;
  const double plain = png ? kPngSlidePerPixel : kJpegSlidePerPixel;
  const double detailed = png ? kPngPicturePerPixel : kJpegPicturePerPixel;
  const double slide_area = double(info.slide_size.width) * info.slide_size.height * 12700.0 * 12700.0;
  // Output pixels an EMU of the slide takes on a side, and picture pixels a frame's EMU needs.
  const double pixels_per_emu = double(kSlidePictureWidth) / (double(info.slide_size.width) * 12700.0);
  const double needed_per_emu = double(info.picture_pixels_per_point) / 12700.0;

  std::unordered_map<std::string, PictureFacts> facts;
  std::unordered_set<std::string> copied;    // large pictures whose copy the job thread made
  std::unordered_set<std::string> handed;    // pictures read out of the package (and converted)
  std::uint64_t head_budget = kHeadBudget;
  KeptPictures scaled(kSlideSharedPictureBytes), decoded(kSlideDecodedPictureBytes);
  PictureRunWork work;
  for (const SlideRef& slide : slides) {
    work.job_thread += kDrawSlide;
    work.workers += slide_pixels * plain;
    const std::vector<ShownPicture> shown = slide_shown_pictures(info, slide.path);
    double area = 0;
    for (const ShownPicture& s : shown) area += s.width * s.height;
    // Pictures over pictures cover the slide once.
    const double cover_scale = slide_area > 0 && area > slide_area ? slide_area / area : 1.0;
    for (const ShownPicture& s : shown) {
      auto [known, fresh] = facts.try_emplace(s.part);
      if (fresh) known->second = read_picture_facts(info.package, s.part, head_budget);
      const PictureFacts& p = known->second;
      if (p.pixels() == 0) continue;
      const double frame_pixels = std::ceil(s.width * pixels_per_emu) * std::ceil(std::min(s.height * pixels_per_emu, double(rows)));
      // A picture drawn larger than it is spreads its detail: an icon over a whole slide is smooth.
      const double spread = std::min(1.0, double(p.pixels()) / std::max(frame_pixels, 1.0));
      const double share = slide_area > 0 ? s.width * s.height / slide_area * cover_scale : 0;
      work.workers += slide_pixels * std::min(share, 1.0) * detailed * p.detail * spread;

      // The store: a copy the size of the frame, made from the decoded picture once and kept while
      // its budget holds it; past kSlideScaledPictureMaxBytes it is scaled again on every slide.
      const RasterSize size{std::uint32_t(p.width), std::uint32_t(p.height)};
      const unsigned shrink =
          !p.large() ? 0
                     : std::max(shrink_to_fit(size, kSlidePictureDirectPixels),
                                shrink_to_cover(size, {std::uint32_t(std::min(std::ceil(s.width * needed_per_emu), 4e9)),
                                                       std::uint32_t(std::min(std::ceil(s.height * needed_per_emu), 4e9))}));
      const std::string key = fmt::format("{} {} {}", s.part, s.width, s.height);
      const bool keeps_copy = frame_pixels * 4 <= double(kSlideScaledPictureMaxBytes);
      if (keeps_copy && scaled.touch(key)) continue;
      const RasterSize held = shrunk_size(size, shrink);
      const double held_pixels = double(held.width) * held.height;
      // A large picture's copy is decoded on the job thread as its first slide is drawn; a picture
      // the store has let go of is decoded again by the worker that paints it.
      if (handed.insert(s.part).second) work.job_thread += handing_seconds(p);
      if (p.large() && copied.insert(s.part).second) {
        work.job_thread += decode_seconds(p, shrink);
        decoded.keep(s.part, std::uint64_t(held_pixels) * 4);
        ++work.decodes;
      } else if (!decoded.touch(s.part)) {
        work.workers += decode_seconds(p, shrink);
        decoded.keep(s.part, std::uint64_t(held_pixels) * 4);
        ++work.decodes;
      }
      work.workers += kScale + held_pixels * kScalePerPixel + frame_pixels * kScalePerFramePixel;
      if (keeps_copy) scaled.keep(key, std::uint64_t(frame_pixels) * 4);
    }
    // The job thread draws the slides one after the other while the workers share what is left of
    // the processors (all of them but its own when there are more than workers): the run takes the
    // longer of the two.
    work.seconds = cores > workers ? std::max(work.job_thread, work.workers / workers)
                                   : std::max(work.job_thread, (work.job_thread + work.workers) / cores);
    if (work.seconds <= limit) ++work.fitting;
  }
  return work;
}

Status check_picture_run(const PictureRunWork& work, std::uint64_t slides, bool png, double limit) {
  if (work.seconds <= limit) return {};
  return fail(fmt::format("This presentation is too long to convert to {} in one go.\n"
                          "About {} of its {} slides fit in the time a conversion may take.{}",
                          png ? "PNG" : "JPG", work.fitting, slides, png ? " JPG pictures are quicker to make." : ""));
}

}  // namespace quorla

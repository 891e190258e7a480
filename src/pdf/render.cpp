// Drawing PDF pages with pdfium (a page pdfium cannot be asked to stop inside by the page-drawing
// helper, a program of its own) and writing them as PNG and JPEG pictures.
#include "pdf/render.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>

#include "base/fd_io.h"
#include "base/file_io.h"
#include "core/budgets.h"
#include "base/os_error.h"
#include "base/seam.h"
#include "base/thread.h"
#include "base/path_text.h"
#include "core/output.h"
#include "pdf/draw_helper/client.h"
#include "pdf/draw_helper/page_drawing.h"
#include "pdf/page_budget.h"

namespace quorla {
namespace {

// zlib levels of the two PNG presets: pages, and thumbnails one step faster.
constexpr int kPagePngLevel = 2;
constexpr int kThumbnailPngLevel = 1;
constexpr int kPageJpegQuality = 90;

std::string drawn_error(int index, std::string_view why) {
  return fmt::format("A page could not be drawn.\npage {}: {}", index + 1, why);
}

// Packs BGRA rows into grey (when every pixel has red = green = blue) or RGB.
PagePixels pack_pixels(const std::uint8_t* buffer, std::size_t stride, std::uint32_t width, std::uint32_t height) {
  bool grey = true;
  for (std::uint32_t y = 0; y < height && grey; ++y) {
    const std::uint8_t* row = buffer + y * stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = row + std::size_t{x} * 4;
      if (p[0] != p[1] || p[1] != p[2]) {
        grey = false;
        break;
      }
    }
  }
  PagePixels out;
  out.width = width;
  out.height = height;
  out.channels = grey ? 1 : 3;
  out.bytes.resize(std::size_t{width} * height * out.channels);
  std::uint8_t* dst = out.bytes.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = buffer + y * stride;
    if (grey) {
      for (std::uint32_t x = 0; x < width; ++x) *dst++ = row[std::size_t{x} * 4 + 2];
    } else {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* p = row + std::size_t{x} * 4;
        dst[0] = p[2];
        dst[1] = p[1];
        dst[2] = p[0];
        dst += 3;
      }
    }
  }
  return out;
}

// libpng reports through longjmp; the message is kept for the caller.
struct PngError {
  char text[256] = {};
};

void png_error_fn(png_structp png, png_const_charp message) {
  auto* err = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(err->text, sizeof err->text, "%s", message ? message : "PNG error");
  png_longjmp(png, 1);
}
void png_warning_fn(png_structp, png_const_charp) {}

// Returns false with err filled when libpng failed. Plain C in here: nothing that needs unwinding
// lives between setjmp and longjmp.
bool encode_png_to(std::FILE* file, const PagePixels& pixels, std::uint32_t dpi, int level, PngError& err) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, png_error_fn, png_warning_fn);
  if (!png) {
    std::snprintf(err.text, sizeof err.text, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    if (!err.text[0]) std::snprintf(err.text, sizeof err.text, "out of memory");
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, pixels.width, pixels.height, 8, pixels.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (dpi != 0) {
    double ppm = std::round(dpi / 0.0254);
    png_uint_32 v = ppm > 4294967295.0 ? 0xFFFFFFFFu : static_cast<png_uint_32>(ppm);
    png_set_pHYs(png, info, v, v, PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  const std::size_t stride = std::size_t{pixels.width} * pixels.channels;
  for (std::uint32_t y = 0; y < pixels.height; ++y)
    png_write_row(png, const_cast<png_bytep>(pixels.bytes.data() + y * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = {};
};

void jpeg_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  cinfo->err->format_message(cinfo, err->text);
  std::longjmp(err->jump, 1);
}

// Plain C for the same reason as above; *out is malloc'ed by libjpeg and freed by the caller.
bool encode_jpeg_to(const std::uint8_t* samples, std::uint32_t width, std::uint32_t height, int channels, int quality,
                    std::uint32_t dpi, unsigned char** out, unsigned long* out_size, JpegError& err) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = channels == 1 ? 1 : 3;
  cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
  if (channels != 1) {
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 2;
    cinfo.comp_info[1].h_samp_factor = cinfo.comp_info[1].v_samp_factor = 1;
    cinfo.comp_info[2].h_samp_factor = cinfo.comp_info[2].v_samp_factor = 1;
  }
  cinfo.optimize_coding = TRUE;
  if (dpi != 0) {
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 1;
    cinfo.X_density = cinfo.Y_density = static_cast<UINT16>(dpi > 65535 ? 65535 : dpi);
  }
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t{width} * cinfo.input_components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(samples + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

std::string stem_text(const std::filesystem::path& base) {
  auto name = base.filename();
  if (name.empty() || name == "." || name == "..") return "page";
  return lossy_utf8(name.stem().native());
}

Status write_picture(const PagePixels& pixels, const std::filesystem::path& path, std::uint32_t dpi, bool png) {
  return png ? write_png_picture(pixels, path, dpi) : write_jpeg_picture(pixels, path, dpi, kPageJpegQuality);
}

}  // namespace

std::uint32_t pixel_side(float value) {
  float r = std::round(value);
  if (std::isnan(r) || r <= 0) return 1;
  if (r >= 4294967295.0f) return 4294967295u;
  auto v = static_cast<std::uint32_t>(r);
  return v == 0 ? 1 : v;
}

namespace {

// Past what a PNG holds on a side (libpng's own limit): no size a page of paper has, only a page
// whose box is damaged.
std::optional<std::string> side_past_png(int index, std::uint32_t width, std::uint32_t height) {
  constexpr std::uint32_t kMaxSide = 1'000'000;
  if (width <= kMaxSide && height <= kMaxSide) return std::nullopt;
  return fmt::format("A page could not be read.\npage {}: its size ({} x {} pixels) is no page's", index + 1, width,
                     height);
}

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The page's size in pixels at `dpi`, under the pixel cap; with pdfium_lock held. Read without
// loading the page (which reads its content, and its fonts): it is drawn after, here or in the
// helper. A page pdfium cannot even size is loaded for the reason.
Result<PixelSize> page_pixel_size(PdfiumDocument& doc, int index, std::uint32_t dpi) {
  pdfium::SizeF sized;
  if (!pdfium::call(pdfium::api().GetPageSizeByIndexF, doc.handle(), index, &sized)) {
    auto page = PdfiumPage::load(doc, index);
    if (!page) return fail(page_load_failure(page.error()));
    sized = {page->width(), page->height()};
  }
  const float w = sized.width, h = sized.height;
  const float f = static_cast<float>(dpi) / 72.0f;
  const double area = static_cast<double>(w * f) * static_cast<double>(h * f);
  const double s = area > kPdfPagePixelCap ? std::sqrt(kPdfPagePixelCap / area) : 1.0;
  const float scale = f * static_cast<float>(s);
  const PixelSize size{pixel_side(w * scale), pixel_side(h * scale)};
  if (auto why = side_past_png(index, size.width, size.height)) return fail(*why);
  return size;
}

}  // namespace

Result<PagePixels> render_page_pixels(PdfiumDocument& doc, int index, std::uint32_t dpi) {
  doc.lock();
  auto size = page_pixel_size(doc, index, dpi);
  if (!size) return size.take_error();
  auto pixels = draw_page_pixels(doc, index, size->width, size->height);
  doc.unlock();
  return pixels;
}

namespace {

constinit Seam<std::function<void()>> g_pause_probe;

void ask_probe() {
  if (auto probe = g_pause_probe.get(); *probe) (*probe)();
}

// pdfium's pause hook, asking the document whether its work stops.
struct PauseForStop {
  pdfium::Pause pause;
  PdfiumDocument* doc;
  int index;
  std::optional<std::string> reason;
};

int need_to_pause(pdfium::Pause* self) {
  auto* p = reinterpret_cast<PauseForStop*>(self);
  ask_probe();
  if (!p->reason) p->reason = p->doc->stop_reason(p->index, true);
  return p->reason ? 1 : 0;
}

std::string too_big_to_draw(int index, std::uint64_t ceiling) {
  return fmt::format("This file is too big to convert.\npage {}: drawing it took more than {} MiB", index + 1,
                     ceiling / kMiB);
}

// The page drawn by the page-drawing helper: pdfium's status, the stop, or none when no helper
// could be had (the page is then drawn here). pdfium draws one shading or decodes one picture
// without asking whether to stop, and only a process can be stopped inside that, when the job
// stops or when its memory grows past the helpers' ceiling; the helper is another program, never a
// copy of this one (a copy of a program that runs threads may inherit a lock another thread
// held). The program's pdfium is not needed meanwhile, so pdfium_lock is let go while it draws.
std::optional<Result<int>> draw_in_helper(PdfiumDocument& doc, PageDrawing& drawing, int index, int w, int h) {
  if (auto stop = doc.stop_reason(index)) return Result<int>(fail(*stop));
  const DrawHelperDocument document{doc.file_descriptor(), doc.password().value_or(std::string()),
                                    doc.drawing_form() != nullptr};
  const std::uint64_t ceiling = helper_memory_ceiling();
  doc.unlock();
  const HelperDrawing drawn = drawing.draw(document, index, w, h, ceiling, [&] {
    ask_probe();
    return doc.stop_reason(index, true);
  });
  doc.lock();
  switch (drawn.end) {
    case HelperDrawing::End::drawn: return Result<int>(drawn.status);
    case HelperDrawing::End::not_loaded:
      return Result<int>(fail(page_load_failure(fmt::format("page {}: {}", index + 1, pdfium::error_name(drawn.error)))));
    case HelperDrawing::End::stopped: return Result<int>(fail(drawn.stop));
    case HelperDrawing::End::past_ceiling: return Result<int>(fail(too_big_to_draw(index, ceiling)));
    case HelperDrawing::End::died:
      return Result<int>(fail(drawn_error(index, "the PDF library stopped while drawing it")));
    case HelperDrawing::End::unavailable: break;
  }
  return std::nullopt;
}

}  // namespace

Result<PagePixels> draw_page_pixels(PdfiumDocument& doc, int index, std::uint32_t width, std::uint32_t height) {
  doc.lock();
  // What only drawing spends, at the size it is drawn: its shadings, the decoding of its pictures.
  if (auto why = doc.page_budget().over_budget(index, static_cast<double>(width) * static_cast<double>(height)))
    return fail(page_load_failure(fmt::format("page {}: {}", index + 1, *why)));
  if (auto why = side_past_png(index, width, height)) return fail(*why);
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  const std::size_t stride = std::size_t{width} * 4;
  auto& drawing = doc.page_drawing();
  if (!drawing) drawing = std::make_shared<PageDrawing>();
  std::optional<Result<int>> drawn;
  // A page of paths and text is drawn here, where pdfium asks between its objects whether to stop.
  if (doc.page_budget().draws_unpaused(index)) drawn = draw_in_helper(doc, *drawing, index, w, h);
  if (!drawn) {
    auto page = PdfiumPage::load(doc, index, PageUse::draw);
    if (!page) return fail(page_load_failure(page.error()));
    std::uint8_t* canvas = drawing->canvas().ensure(stride * height);
    if (!canvas) return fail(drawn_error(index, "not enough memory for the picture"));
    // Drawn a stretch at a time, so that the job's time limit and the memory ceiling can stop it
    // between the page's objects.
    const auto& a = pdfium::api();
    pdfium::Bitmap bitmap = pdfium::call(a.BitmapCreateEx, w, h, pdfium::kBitmapBgra, canvas, w * 4);
    if (!bitmap) return fail(drawn_error(index, "not enough memory for the picture"));
    PauseForStop pause{{1, need_to_pause, nullptr}, &doc, index, std::nullopt};
    const int status = draw_page_into(bitmap, page->handle(), page->form(), w, h, &pause.pause,
                                      [&] { return pause.reason.has_value(); });
    pdfium::call(a.BitmapDestroy, bitmap);
    if (pause.reason) return fail(*pause.reason);
    drawn = Result<int>(status);
  }
  if (!*drawn) return drawn->take_error();
  // A page pdfium cannot draw is a damaged page, as one it cannot load.
  if (**drawn == pdfium::kRenderFailed)
    return fail(fmt::format("A page could not be read.\npage {}: the PDF library could not draw it", index + 1));
  if (auto stop = doc.stop_reason(index)) return fail(*stop);
  return pack_pixels(drawing->canvas().memory(), stride, width, height);
}

void set_pdf_pause_probe_for_tests(std::function<void()> probe) {
  if (probe) g_pause_probe.set(std::move(probe));
  else g_pause_probe.reset();
}

std::string page_file_name(std::string_view stem, std::uint32_t page, std::uint32_t page_count, std::string_view ext) {
  const std::size_t digits = std::to_string(page_count).size();
  return numbered_file_name(stem, fmt::format(" {:0{}}", page, digits), 1, fmt::format(".{}", ext));
}

Status write_png_picture(const PagePixels& pixels, const std::filesystem::path& path, std::uint32_t dpi,
                         bool thumbnail) {
  std::FILE* file = std::fopen(path.c_str(), "wbe");
  if (!file) return fail(fmt::format("Could not save here.\n{}: {}", path.string(), last_os_error_text()));
  static thread_local char buffer[8192];
  std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
  PngError err;
  bool encoded = encode_png_to(file, pixels, dpi, thumbnail ? kThumbnailPngLevel : kPagePngLevel, err);
  bool write_failed = std::ferror(file) != 0;
  int saved_errno = errno;
  if (std::fclose(file) != 0 && !write_failed) {
    write_failed = true;
    saved_errno = errno;
  }
  if (write_failed) return fail(fmt::format("Could not save here.\n{}: {}", path.string(), os_error_text(saved_errno)));
  if (!encoded) return fail(fmt::format("Could not save the picture.\n{}", err.text));
  return {};
}

Result<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> samples, std::uint32_t width,
                                              std::uint32_t height, int channels, int quality, std::uint32_t dpi) {
  if (width > 65535 || height > 65535) return fail("The picture is too big for JPG.");
  const std::size_t comps = channels == 1 ? 1 : 3;
  if (width == 0 || height == 0 || samples.size() < std::size_t{width} * height * comps)
    return fail("Could not save the picture.\nthe picture has no pixels");
  unsigned char* out = nullptr;
  unsigned long size = 0;
  JpegError err;
  bool ok = encode_jpeg_to(samples.data(), width, height, channels, quality, dpi, &out, &size, err);
  std::vector<std::uint8_t> bytes;
  if (ok && out) bytes.assign(out, out + size);
  std::free(out);
  if (!ok) return fail(fmt::format("Could not save the picture.\n{}", err.text));
  return bytes;
}

namespace {

// An encoded picture written to `path`, replacing any file.
Status write_picture_bytes(std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fmt::format("Could not save here.\n{}: {}", path.string(), last_os_error_text()));
  auto written = write_all(fd, bytes.data(), bytes.size());
  int closed = ::close(fd);
  if (!written) return fail(fmt::format("Could not save here.\n{}: {}", path.string(), written.error()));
  if (closed != 0) return fail(fmt::format("Could not save here.\n{}: {}", path.string(), last_os_error_text()));
  return {};
}

}  // namespace

Status write_jpeg_picture(const PagePixels& pixels, const std::filesystem::path& path, std::uint32_t dpi,
                          int quality) {
  auto bytes = encode_jpeg(pixels.bytes, pixels.width, pixels.height, pixels.channels, quality, dpi);
  if (!bytes) return bytes.take_error();
  return write_picture_bytes(*bytes, path);
}

namespace {

// The pictures of a folder of pages are written on a thread of their own, one at a time, while the
// job's thread draws the next page: on a page of pictures the two take about as long as each other.
// When no thread can be started, a picture is written on the calling thread.
class PictureLane {
 public:
  PictureLane(bool png, std::uint32_t dpi) : png_(png), dpi_(dpi) {}
  ~PictureLane() { (void)wait(); }
  PictureLane(const PictureLane&) = delete;
  PictureLane& operator=(const PictureLane&) = delete;

  // Starts writing `pixels` to `path`; call wait() first.
  void write(PagePixels pixels, std::filesystem::path path) {
    pixels_ = std::move(pixels);
    path_ = std::move(path);
    auto thread = spawn_thread("quorla-pdf-picture", kDefaultStack, [this] { write_now(); });
    if (thread) thread_ = std::move(*thread);
    else write_now();
  }
  // How the picture last started was written (nothing to wait for: written).
  Status wait() {
    if (thread_.joinable()) thread_.join();
    pixels_ = PagePixels{};
    return std::exchange(status_, Status{});
  }

 private:
  void write_now() {
    try {
      status_ = write_picture(pixels_, path_, dpi_, png_);
    } catch (const std::bad_alloc&) {
      status_ = fail("Could not save the picture.\nout of memory");
    }
  }

  bool png_;
  std::uint32_t dpi_;
  PagePixels pixels_;
  std::filesystem::path path_;
  Status status_;
  Thread thread_;
};

}  // namespace

ConverterResult render_pdf_to_images(const std::filesystem::path& input, const std::filesystem::path& base,
                                     std::string_view format, std::uint32_t dpi, const PdfPassword& password,
                                     const JobContext& job) {
  std::string lower(format);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  bool png = lower == "png";
  if (!png && lower != "jpg" && lower != "jpeg")
    return fail(fmt::format("Quorla cannot make {} pictures from a PDF.", lower));
  const std::string ext = png ? "png" : "jpg";
  dpi = dpi < 10 ? 10 : dpi > 1200 ? 1200 : dpi;

  auto doc = open_pdfium_document(input, password);
  if (!doc) return doc.take_error();
  doc->watch(job);
  const int count = doc->page_count();
  if (count <= 0) return fail("This PDF has no pages.");
  const std::string stem = stem_text(base);
  doc->unlock();
  job.report(0.02f);

  if (count == 1) {
    auto scratch = make_temp_output_path(base, ext, job);
    if (!scratch) return scratch.take_error();
    Status written = [&]() -> Status {
      auto pixels = render_page_pixels(*doc, 0, dpi);
      if (!pixels) return pixels.take_error();
      if (is_cancelled(job)) return fail(kCancelledText);
      return write_picture(*pixels, *scratch, dpi, png);
    }();
    doc->close();
    if (!written) {
      remove_file_quietly(*scratch);
      return written.take_error();
    }
    job.report(1.0f);
    return place_output_file(*scratch, base, "", ext, job);
  }

  auto folder = make_temp_output_folder(base, job);
  if (!folder) return folder.take_error();
  // A page that draws nothing is the same white picture as every other blank page of its size: it is
  // made once and copied.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint8_t>> blank_pictures;
  Status done = [&]() -> Status {
    PictureLane lane(png, dpi);
    // The pages known written are reported, in order, as their pictures are done.
    int reported = 0, handed = 0;
    auto report_to = [&](int pages) {
      for (; reported < pages; ++reported)
        job.report(0.02f + 0.98f * static_cast<float>(reported + 1) / static_cast<float>(count));
    };
    auto settle = [&]() -> Status {
      Status written = lane.wait();
      if (written) report_to(handed);
      return written;
    };
    for (int k = 0; k < count; ++k) {
      if (is_cancelled(job)) return fail(kCancelledText);
      auto path = *folder / page_file_name(stem, static_cast<std::uint32_t>(k + 1), static_cast<std::uint32_t>(count), ext);
      if (doc->page_budget().is_blank(k)) {
        if (auto w = settle(); !w) return w;
        doc->lock();
        auto size = page_pixel_size(*doc, k, dpi);
        doc->unlock();
        if (!size) return size.take_error();
        auto known = blank_pictures.find({size->width, size->height});
        if (known == blank_pictures.end()) {
          const PagePixels white{std::vector<std::uint8_t>(std::size_t{size->width} * size->height, 0xFF), size->width,
                                 size->height, 1};
          if (auto w = write_picture(white, path, dpi, png); !w) return w;
          auto bytes = read_whole_file(path);
          if (!bytes) return fail(fmt::format("Could not save here.\n{}: {}", path.string(), bytes.error()));
          blank_pictures.emplace(std::make_pair(size->width, size->height), std::move(*bytes));
        } else if (auto w = write_picture_bytes(known->second, path); !w) {
          return w;
        }
        handed = k + 1;
        report_to(handed);
        continue;
      }
      // Drawn while the picture before is written.
      auto pixels = render_page_pixels(*doc, k, dpi);
      if (!pixels) return pixels.take_error();
      if (is_cancelled(job)) return fail(kCancelledText);
      if (auto w = settle(); !w) return w;
      lane.write(std::move(*pixels), std::move(path));
      handed = k + 1;
    }
    return settle();
  }();
  doc->close();
  if (!done) {
    remove_folder_quietly(*folder);
    return done.take_error();
  }
  return place_output_folder(*folder, base, stem, "", job);
}

}  // namespace quorla

// Making a preview proxy: probe, reuse an existing file of the same name, else draw (SVG), decode
// first (BMP, RAW, HEIC), or let vips thumbnail the file itself, then rename (else copy) into place.
#include "image/queries/proxy.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fnv.h"
#include "core/file_kinds.h"
#include "image/decode.h"
#include "image/file_moves.h"
#include "image/helper_runs.h"
#include "image/job.h"
#include "image/pix.h"
#include "image/queries/probe.h"
#include "image/svg.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProxyFailed = "Could not make the preview.";

std::uint32_t proxy_rounded_side(double value) {
  const double r = std::round(value);  // halves away from zero
  // Clamped before the cast, because converting a double outside the integer's range is undefined.
  // Not-a-number counts as 0, which then becomes 1.
  const double clamped = std::clamp(std::isnan(r) ? 0.0 : r, 0.0, 4294967295.0);
  // A 4000 x 1 picture at a longest side of 1000 would get a height of 0.25, rounded to 0; a
  // preview side is kept at 1 or more.
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(clamped));
}

}  // namespace

// Hashes the path, the file's size and time, and the variant, so that an edited file or another
// variant gets a new name instead of an old cached file. A size or time that cannot be read is
// left out, and the key is made all the same.
std::string cache_key(const fs::path& source, std::string_view variant) {
  Fnv1a64 hash;
  hash.add(std::string_view(source.native())).add_u64(source.native().size());
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(source, ec);
  if (!ec) hash.add_u64(size);
  const fs::file_time_type time = fs::last_write_time(source, ec);
  if (!ec) hash.add_u64(static_cast<std::uint64_t>(time.time_since_epoch().count()));
  hash.add(variant);
  return fmt::format("{:016x}", hash.value());
}

std::pair<std::uint32_t, std::uint32_t> proxy_size(std::uint32_t w, std::uint32_t h, std::uint32_t longest_side) {
  const double longer = std::max<double>({double(w), double(h), 1.0});
  // 4000 x 3000 at 2048 gives s = 0.512 and 2048 x 1536; 800 x 600 stays as it is, since s is
  // capped at 1.
  const double s = std::min(double(longest_side) / longer, 1.0);
  return {proxy_rounded_side(w * s), proxy_rounded_side(h * s)};
}

Result<ImageProxy> make_image_proxy(const fs::path& source, std::uint64_t index, std::uint32_t longest_side,
                                    const fs::path& editor_folder, const ProgressSink& sink) {
  auto header = read_image_header(source, sink);
  if (!header) return header.take_error();
  const std::string extension = header->has_alpha ? "png" : "jpg";
  ImageProxy proxy;
  proxy.file = fmt::format("proxy-{}-{}.{}", index, cache_key(source, std::to_string(longest_side)), extension);
  proxy.path = editor_folder / proxy.file;
  std::tie(proxy.width, proxy.height) = proxy_size(header->width, header->height, longest_side);
  // Taken from the rounded width, so it is the ratio the preview really has across. It is never 0,
  // which answer_detect_query relies on when it divides by it.
  proxy.scale = header->width == 0 ? 1.0 : double(proxy.width) / double(header->width);

  std::error_code ec;
  // The name holds the key and the fields are already filled, so a file found here is returned
  // without drawing anything.
  if (fs::is_regular_file(proxy.path, ec)) return proxy;
  fs::create_directories(editor_folder, ec);
  if (ec) return fail(message_with_error(kProxyFailed, ec.message()));

  auto job = new_image_job(source, JobContext{sink, std::nullopt});
  if (!job) return job.take_error();
  job->failure = kProxyFailed;
  auto scratch = new_job_temp_path(*job, extension);
  if (!scratch) return scratch.take_error();
  // vips reads the brackets after a file name as options for its saver.
  const std::string output = scratch->string() + (header->has_alpha ? "[bitdepth=8,keep=none]" : "[Q=92,keep=none]");
  const std::string width = std::to_string(proxy.width), height = std::to_string(proxy.height);
  const std::string source_extension = lowercase_extension(source);

  Status made;
  if (kind_of_path(source) == FileKind::svg) {
    auto bytes = read_image_file(job->input);
    if (!bytes) return bytes.take_error();
    auto tree = load_svg_tree(*bytes);
    if (!tree) return tree.take_error();
    // Drawn at the preview's own size, so lines and text are not scaled from a larger bitmap.
    auto pixels = render_svg_to_pixels(*tree, proxy.width, proxy.height);
    if (!pixels) return pixels.take_error();
    auto drawn = new_job_temp_path(*job, "v");
    if (!drawn) return drawn.take_error();
    if (auto written = write_vfile(*drawn, *pixels); !written) return written.take_error();
    made = run_vips({"copy", drawn->string(), output}, sink, kProxyFailed);
  } else if (source_extension == "bmp" || source_extension == "heic" || source_extension == "heif" ||
             is_camera_raw_extension(source_extension)) {
    auto decoded = load_image_to_vfile(*job, DecodeOptions{false, true});
    if (!decoded) return decoded.take_error();
    // "force" makes vips meet width and height exactly instead of keeping the aspect ratio, since
    // proxy already holds that size.
    made = run_vips({"thumbnail", decoded->path.string(), output, width, "--height", height, "--size", "force",
                     "--no-rotate", "--intent", "relative"},
                    sink, kProxyFailed);
  } else {
    made = run_vips({"thumbnail", job->input.string(), output, width, "--height", height, "--size", "force",
                     "--export-profile", "srgb", "--intent", "relative"},
                    sink, kProxyFailed);
  }
  // A preview that vips could not make from the source: the decoder's answer, when it refuses the
  // file too, is the one every road gives.
  if (!made && made.error() != kCancelledText)
    if (auto st = check_picture_decodes(job->input, source, job->context); !st) return st.take_error();
  // A failure that gets this far is a cancelled run or a picture that does decode; the vips error
  // is then the answer.
  if (!made) return made.take_error();
  // The cached name is filled only after a successful run, so a failed one leaves nothing there
  // for the reuse check above to find.
  if (auto moved = copy_after_failed_rename(*scratch, proxy.path); !moved) {
    return fail(message_with_error(kProxyFailed, moved.error()));
  }
  return proxy;
}

nlohmann::json image_proxy_json(const ImageProxy& proxy) {
  return {{"file", proxy.file}, {"width", proxy.width}, {"height", proxy.height}, {"scale", proxy.scale}};
}

}  // namespace quorla

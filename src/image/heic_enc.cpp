// HEIC encoding: the picture is cut into tiles of at most 512 x 512, padded in RGB by vips, coded by
// ffmpeg's libx265 as one intra picture per tile, and the stream is wrapped in a grid file of our own.
#include "image/heic_enc.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "base/os_error.h"
#include "base/text.h"
#include "core/media_inputs.h"
#include "core/output.h"
#include "core/process.h"
#include "core/vendor.h"
#include "formats/span_reader.h"
#include "image/helper_runs.h"
#include "image/pixels/row_workers.h"
#include "image/vfile.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMakeFailed = "Could not make the HEIC file.";
constexpr std::uint32_t kMaxTile = 512;
constexpr std::uint32_t kSmallestCodedSide = 16;  // libx265 refuses smaller pictures

std::uint64_t round_up_8(std::uint64_t v) { return (v + 7) / 8 * 8; }

// Every scratch file of one encoding, removed on every way out.
class ScratchFiles {
 public:
  ScratchFiles() = default;
  ScratchFiles(const ScratchFiles&) = delete;
  ScratchFiles& operator=(const ScratchFiles&) = delete;
  ~ScratchFiles() {
    for (const auto& p : paths_) remove_file_quietly(p);
  }

  Result<fs::path> make(std::string_view extension) {
    auto path = make_temp_path(extension);
    if (path) paths_.push_back(*path);
    return path;
  }
  void remove(const fs::path& path) {
    remove_file_quietly(path);
    std::erase(paths_, path);
  }

 private:
  std::vector<fs::path> paths_;
};

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

Result<PngSize> read_png_size(const fs::path& png) {
  const int fd = ::open(png.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("{}\nreading {}: {}", kMakeFailed, png.string(), last_os_error_text()));
  std::array<std::uint8_t, 24> head{};
  std::size_t got = 0;
  int error = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got < head.size())
    return fail(fmt::format("{}\nreading {}: {}", kMakeFailed, png.string(),
                            error ? os_error_text(error) : std::string("the file ends before its header")));
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (!std::equal(std::begin(kSignature), std::end(kSignature), head.begin()) ||
      !std::equal(head.begin() + 12, head.begin() + 16, "IHDR"))
    return fail(fmt::format("{}\nthe intermediate picture is not a PNG", kMakeFailed));
  const SpanReader fields(head);
  PngSize size{*fields.u32_at(16), *fields.u32_at(20)};
  if (size.width == 0 || size.height == 0) return fail(fmt::format("{}\nthe picture is empty", kMakeFailed));
  return size;
}

// The picture the encoder reads: a vips native file whose pixel rows ffmpeg takes as raw video,
// every tile's pixels at the top left of a coded tile, the rest filled by repeating the tile's last
// column and row. Padding here, in RGB, keeps odd widths and pictures of a few pixels whole, which
// ffmpeg's pad and fillborders filters do not. `source` is a vips file or a PNG; a vips file that
// needs no padding is read as it is.
Result<fs::path> pad_for_encoder(const fs::path& source, bool source_is_vfile, const HeicTileLayout& layout,
                                 ScratchFiles& scratch, const ProgressSink& sink) {
  const HeicCodedTile coded = heic_coded_tile(layout);
  const std::uint32_t padded_width = layout.columns * coded.width;
  const std::uint32_t padded_height = layout.rows * coded.height;
  const bool padded = padded_width == layout.width && padded_height == layout.height;
  if (padded && source_is_vfile) return source;
  auto out = scratch.make("v");
  if (!out) return out.take_error();
  if (padded) {
    if (auto st = run_vips({"copy", source.string(), out->string()}, sink, kMakeFailed); !st) return st.take_error();
    return *out;
  }
  auto embed = [&](const std::string& from, const std::string& to, std::uint32_t w, std::uint32_t h) {
    return run_vips({"embed", from, to, "0", "0", std::to_string(w), std::to_string(h), "--extend", "copy"}, sink,
                    kMakeFailed);
  };
  // Tiles grown to the coded size sit apart from each other only when two of them share the short
  // side (a picture of at most 16 pixels cut in two); otherwise one embed does it.
  const bool apart_across = layout.columns > 1 && coded.width != layout.tile_width;
  const bool apart_down = layout.rows > 1 && coded.height != layout.tile_height;
  if (!apart_across && !apart_down) {
    if (auto st = embed(source.string(), out->string(), padded_width, padded_height); !st) return st.take_error();
    return *out;
  }
  std::vector<std::string> parts;
  for (std::uint32_t k = 0; k < 2; ++k) {
    const std::uint32_t x = apart_across ? k * layout.tile_width : 0;
    const std::uint32_t y = apart_down ? k * layout.tile_height : 0;
    const std::uint32_t w = apart_across ? std::min(layout.tile_width, layout.width - x) : layout.width;
    const std::uint32_t h = apart_down ? std::min(layout.tile_height, layout.height - y) : layout.height;
    auto cut = scratch.make("v");
    if (!cut) return cut.take_error();
    if (auto st = run_vips({"extract_area", source.string(), cut->string(), std::to_string(x), std::to_string(y),
                            std::to_string(w), std::to_string(h)},
                           sink, kMakeFailed);
        !st)
      return st.take_error();
    auto grown = scratch.make("v");
    if (!grown) return grown.take_error();
    if (auto st = embed(cut->string(), grown->string(), coded.width, coded.height); !st) return st.take_error();
    parts.push_back(grown->string());
  }
  if (auto st = run_vips({"join", parts[0], parts[1], out->string(), apart_across ? "horizontal" : "vertical"}, sink,
                         kMakeFailed);
      !st)
    return st.take_error();
  return *out;
}

// ffmpeg's raw pixel format of a vips file's samples: 1 to 4 bands of 8 or 16 bits (little-endian).
std::optional<std::string_view> raw_pixel_format(const VFileInfo& info) {
  static constexpr std::string_view k8[] = {"gray", "ya8", "rgb24", "rgba"};
  static constexpr std::string_view k16[] = {"gray16le", "ya16le", "rgb48le", "rgba64le"};
  if (info.bands < 1 || info.bands > 4) return std::nullopt;
  if (info.band_format == 0) return k8[info.bands - 1];
  if (info.band_format == 2) return k16[info.bands - 1];
  return std::nullopt;
}

// Tile rows coded by one ffmpeg run each, side by side: x265 alone keeps about three cores busy on
// 512-pixel pictures. At most four runs, and never more than half the cores.
std::vector<RawBand> heic_batches(const HeicTileLayout& layout) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::uint32_t runs = std::clamp<std::uint32_t>(cores / 2, 1, 4);
  const std::uint32_t count = std::min(runs, layout.rows);
  std::vector<RawBand> batches;
  std::uint32_t first = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t rows = (layout.rows - first) / (count - k);
    batches.push_back({first, rows});
    first += rows;
  }
  return batches;
}

Status write_output(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  auto failed = [&path](int error) {
    remove_file_quietly(path);
    return fail(fmt::format("Could not save the HEIC file.\n{}: {}", path.string(), os_error_text(error)));
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failed(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return failed(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return failed(errno);
  return {};
}

Result<std::vector<std::uint8_t>> read_stream(const fs::path& path) {
  auto failed = [](int error) {
    return fail(fmt::format("{}\nreading the HEVC stream: {}", kMakeFailed, os_error_text(error)));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 1 << 16> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return failed(error);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

Result<HeicTileLayout> heic_tile_layout(std::uint32_t width, std::uint32_t height) {
  auto too_large = [&] {
    return fail(fmt::format("This picture is too large for HEIC.\n{}x{} needs more than 256 tiles across or down",
                            width, height));
  };
  std::uint64_t tile_width = std::min<std::uint64_t>(round_up_8(width), kMaxTile);
  std::uint64_t tile_height = std::min<std::uint64_t>(round_up_8(height), kMaxTile);
  std::uint64_t columns = (width + tile_width - 1) / tile_width;
  std::uint64_t rows = (height + tile_height - 1) / tile_height;
  if (columns == 1 && rows == 1 && (tile_width > width || tile_height > height)) {
    if (width > 8) {
      columns = 2;
      tile_width = round_up_8(width - width / 2);
    } else if (height > 8) {
      rows = 2;
      tile_height = round_up_8(height - height / 2);
    }
  }
  if (columns > 256 || rows > 256 || columns * rows > 65000) return too_large();
  HeicTileLayout layout;
  layout.width = width;
  layout.height = height;
  layout.tile_width = static_cast<std::uint32_t>(tile_width);
  layout.tile_height = static_cast<std::uint32_t>(tile_height);
  layout.columns = static_cast<std::uint32_t>(columns);
  layout.rows = static_cast<std::uint32_t>(rows);
  layout.uses_grid = !(columns == 1 && rows == 1 && tile_width == width && tile_height == height);
  return layout;
}

int heic_qp_for_quality(int quality) {
  const float q = static_cast<float>(std::clamp(quality, 1, 100));
  const float x = q <= 84 ? (85.0f - q) * 0.35714287f : (q - 85.0f) * -0.46666667f;
  const float qp = std::round(x + 21.0f);  // halves away from zero
  return std::clamp(static_cast<int>(qp), 0, 51);
}

HeicCodedTile heic_coded_tile(const HeicTileLayout& layout) {
  return {std::max(layout.tile_width, kSmallestCodedSide), std::max(layout.tile_height, kSmallestCodedSide)};
}

std::string heic_filter_chain(std::uint32_t columns, std::uint32_t rows) {
  std::string chain =
      "scale=out_color_matrix=bt601:out_range=tv:flags=accurate_rnd+full_chroma_int+full_chroma_inp,"
      "format=yuv420p,setsar=1";
  if (columns * rows > 1) chain += fmt::format(",untile={}x{}", columns, rows);
  return chain;
}

std::string heic_encoder_settings(int qp, bool has_icc) {
  // ipratio=1: without it x265 codes intra pictures below the asked quantiser. Every frame is forced
  // to an IDR picture instead of keyint=1, which would mark the stream as a range-extension
  // ("Main Intra") profile that readers of the Main profile refuse.
  return fmt::format(
      "qp={}:ipratio=1:bframes=0:open-gop=0:colorprim={}:transfer={}:colormatrix=smpte170m:range=limited:"
      "chromaloc=1:aud=0:info=0:log-level=error",
      qp, has_icc ? "unknown" : "bt709", has_icc ? "unknown" : "iec61966-2-1");
}

std::vector<std::string> heic_ffmpeg_arguments(const HeicRawInput& input, const std::string& filter_chain,
                                               std::uint32_t pictures, const std::string& settings,
                                               const std::string& hevc_path) {
  // The pixel rows are read straight from the vips file: its 64-byte header and the rows above the
  // band are skipped, and the band's pictures are all that is taken (the metadata block that
  // follows the pixels is never read as a frame). The untiling multiplies the band's frame rate by
  // its pictures, and x265 writes that rate and the level it implies into the parameter sets: the
  // band is read at 25 / pictures frames a second so that bands of one row and of two code the same
  // parameter sets, which joining them needs.
  return {"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-progress", "pipe:1",
          "-f", "rawvideo", "-pix_fmt", input.pixel_format, "-s", fmt::format("{}x{}", input.width, input.height),
          "-framerate", fmt::format("25/{}", std::max<std::uint32_t>(pictures, 1)),
          "-skip_initial_bytes", std::to_string(input.offset), "-i", input.path,
          "-vf", filter_chain, "-frames:v", std::to_string(pictures), "-force_key_frames", "expr:1",
          "-c:v", "libx265", "-forced-idr", "1", "-x265-params", settings, "-f", "hevc", "-y", hevc_path};
}

std::optional<float> heic_progress_of_line(std::string_view line, std::uint32_t tiles) {
  constexpr std::string_view kKey = "frame=";
  if (!line.starts_with(kKey) || tiles == 0) return std::nullopt;
  const std::string_view rest = trim_space(line.substr(kKey.size()));
  double frames = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), frames);
  if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size() || !std::isfinite(frames) || frames < 0)
    return std::nullopt;
  return static_cast<float>(std::min(frames / tiles, 1.0) * 0.85 + 0.05);
}

namespace {

// The whole encoding once the tiling is known: pad, code the tile rows in parallel batches, join
// their pictures in raster order (the batches' parameter sets must be byte for byte the same),
// wrap them in the grid file.
Status encode_tiles(const fs::path& source, bool source_is_vfile, const HeicTileLayout& layout,
                    const std::optional<std::vector<std::uint8_t>>& exif,
                    const std::optional<std::vector<std::uint8_t>>& icc, std::uint8_t quality,
                    const fs::path& output_path, const ProgressSink& sink) {
  if (is_cancelled(sink)) return fail(kCancelledText);
  ScratchFiles scratch;
  const int qp = heic_qp_for_quality(quality);
  auto ffmpeg = ffmpeg_path();
  if (!ffmpeg) return ffmpeg.take_error();
  auto padded = pad_for_encoder(source, source_is_vfile, layout, scratch, sink);
  if (!padded) return padded.take_error();
  auto info = read_vfile_info(*padded);
  if (!info) return fail(fmt::format("{}\n{}", kMakeFailed, info.error()));
  const auto pixel_format = raw_pixel_format(*info);
  if (!pixel_format)
    return fail(fmt::format("{}\n{} bands of band format {} cannot be coded", kMakeFailed, info->bands,
                            info->band_format));
  const HeicCodedTile coded = heic_coded_tile(layout);
  const std::uint64_t row_bytes = std::uint64_t{info->width} * info->bands * vfile_sample_size(info->band_format);

  const auto batches = heic_batches(layout);
  std::vector<fs::path> streams;
  for (std::size_t k = 0; k < batches.size(); ++k) {
    auto path = scratch.make("hevc");
    if (!path) return path.take_error();
    streams.push_back(*path);
  }
  const std::uint32_t tiles = layout.columns * layout.rows;
  std::mutex progress_mu;
  std::vector<double> frames(batches.size(), 0.0);
  float reported = 0.0f;
  std::vector<Status> outcomes(batches.size());
  const std::string settings = heic_encoder_settings(qp, icc.has_value());
  run_band_threads(batches.size(), [&](std::size_t k) {
    const RawBand& band = batches[k];
    const HeicRawInput input{padded->string(), std::string(*pixel_format), info->width,
                             band.rows * coded.height,
                             kVFileHeaderSize + std::uint64_t{band.first_row} * coded.height * row_bytes};
    auto on_line = [&, k](std::string_view line) {
      constexpr std::string_view kKey = "frame=";
      if (!line.starts_with(kKey)) return;
      const std::string_view rest = trim_space(line.substr(kKey.size()));
      double n = 0;
      const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
      if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size() || !std::isfinite(n) || n < 0) return;
      std::lock_guard lock(progress_mu);
      frames[k] = n;
      double total = 0;
      for (double f : frames) total += f;
      const auto fraction = heic_progress_of_line(fmt::format("frame={}", total), tiles);
      if (fraction && *fraction > reported) {
        reported = *fraction;
        sink.report(*fraction);
      }
    };
    const auto args = heic_ffmpeg_arguments(input, heic_filter_chain(layout.columns, band.rows),
                                            layout.columns * band.rows, settings, streams[k].string());
    auto run = run_converter_process(*ffmpeg, args, sink.cancel_flag, on_line);
    if (!run) outcomes[k] = run.take_error();
    else if (run->exit_code != 0) outcomes[k] = fail(fmt::format("{}\n{}", kMakeFailed, helper_failure_text(*run, args)));
  });
  if (is_cancelled(sink)) return fail(kCancelledText);
  for (auto& outcome : outcomes)
    if (!outcome) return outcome;

  HevcStream joined;
  for (std::size_t k = 0; k < batches.size(); ++k) {
    auto bytes = read_stream(streams[k]);
    scratch.remove(streams[k]);
    if (!bytes) return bytes.take_error();
    auto stream = split_hevc_pictures(*bytes);
    if (!stream) return stream.take_error();
    if (k == 0) {
      joined = std::move(*stream);
      continue;
    }
    if (stream->vps != joined.vps || stream->sps != joined.sps || stream->pps != joined.pps)
      return fail(fmt::format("{}\nthe tile rows were coded with different parameter sets", kMakeFailed));
    for (auto& picture : stream->pictures) joined.pictures.push_back(std::move(picture));
  }
  if (joined.pictures.size() != tiles)
    return fail(fmt::format("{}\nexpected {} pictures from the encoder, got {}", kMakeFailed, tiles,
                            joined.pictures.size()));
  if (coded.width != layout.tile_width || coded.height != layout.tile_height) {
    auto cropped = crop_sps_output(joined.sps, coded.width - layout.tile_width, coded.height - layout.tile_height);
    if (!cropped) return cropped.take_error();
    joined.sps = std::move(*cropped);
  }

  sink.report(0.92f);
  auto file = assemble_heic_grid(layout, joined, exif, icc);
  if (!file) return file.take_error();
  if (is_cancelled(sink)) return fail(kCancelledText);
  if (auto st = write_output(output_path, *file); !st) return st;
  sink.report(1.0f);
  return {};
}

}  // namespace

Status encode_heic(const fs::path& png, const std::optional<std::vector<std::uint8_t>>& exif,
                   const std::optional<std::vector<std::uint8_t>>& icc, std::uint8_t quality, const fs::path& output_path,
                   const ProgressSink& sink) {
  sink.report(0.02f);
  // The helpers run in their own folders: they get absolute paths only.
  std::error_code ec;
  const fs::path png_path = png.is_absolute() ? png : fs::absolute(png, ec);
  auto size = read_png_size(png_path);
  if (!size) return size.take_error();
  auto layout = heic_tile_layout(size->width, size->height);
  if (!layout) return layout.take_error();
  return encode_tiles(png_path, false, *layout, exif, icc, quality, output_path, sink);
}

Status encode_heic_pixels(const fs::path& vfile, const std::optional<std::vector<std::uint8_t>>& exif,
                          const std::optional<std::vector<std::uint8_t>>& icc, std::uint8_t quality,
                          const fs::path& output_path, const ProgressSink& sink) {
  sink.report(0.02f);
  auto info = read_vfile_info(vfile);
  if (!info) return fail(fmt::format("{}\n{}", kMakeFailed, info.error()));
  if (info->width == 0 || info->height == 0) return fail(fmt::format("{}\nthe picture is empty", kMakeFailed));
  auto layout = heic_tile_layout(info->width, info->height);
  if (!layout) return layout.take_error();
  return encode_tiles(vfile, true, *layout, exif, icc, quality, output_path, sink);
}

}  // namespace quorla

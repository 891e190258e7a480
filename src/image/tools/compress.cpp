// The Compress tool: settings, qualities, one encode per quality, the sample of a large photo, and
// the search for the highest quality whose file fits a target size.
#include "image/tools/compress.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/text.h"
#include "core/file_kinds.h"
#include "core/menu_order.h"
#include "core/output.h"
#include "image/decode.h"
#include "image/encode.h"
#include "image/exif.h"
#include "image/file_moves.h"
#include "image/heic_enc.h"
#include "image/jpeg.h"
#include "image/helper_runs.h"
#include "image/photo_copies.h"
#include "image/picture_check.h"
#include "image/pix.h"
#include "image/tools/settings.h"
#include "image/vfile.h"

namespace quorla {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kCompressFailure = "Could not compress this file.";
// Tied to other numbers here: the "256" in the crop arguments, the 128 in compress_sample_origin
// (half a piece) and 1048576, the pixels of the joined 1024 x 1024 sample.
constexpr std::uint64_t kPiece = 256;

// Truncated toward zero, saturating at 0 and at the largest u64.
std::uint64_t saturating_u64(double v) {
  // Phrased as a negation so that NaN gives 0 too. Both checks are needed because converting a
  // double outside the u64 range is undefined.
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// A member set to null is treated like a missing one, and so is any member of something that is
// not an object.
const json* compress_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// One full encode kept on disk; its file is either moved to the output or removed at the end of
// target_search.
struct Candidate {
  std::uint64_t size = 0;
  std::uint8_t quality = 0;
  fs::path file;
};

// The state of one target search.
struct Search {
  // The two references point to locals of run_compress_tool, which must outlive the search.
  const fs::path& working;
  const std::string& extension;
  std::string candidate_extension;
  ImageJob& job;
  // Real encodes, at most one per quality. Every search strategy leaves its results here and
  // target_search picks from them.
  std::vector<Candidate> candidates;
  // Estimated full sizes by quality, from encodes of the sample; no files are kept for them.
  std::vector<std::pair<std::uint8_t, double>> estimates;
};

Result<std::uint64_t> encode_candidate(Search& s, std::uint8_t quality) {
  // A quality already encoded costs nothing to ask for again, which lets the searches revisit
  // qualities freely.
  for (const auto& c : s.candidates)
    if (c.quality == quality) return c.size;
  auto file = new_job_temp_path(s.job, s.candidate_extension);
  if (!file) return file.take_error();
  auto size = encode_compressed_image(s.working, s.extension, quality, *file, s.job.context, s.job);
  if (!size) return size.take_error();
  s.candidates.push_back({*size, quality, *file});
  // The number of encodes is not known in advance, so progress rises by a tenth for each: 0.4
  // after the first, 0.9 after the sixth, then held at 0.95.
  s.job.context.report(std::min(0.3f + 0.1f * static_cast<float>(s.candidates.size()), 0.95f));
  return *size;
}

Result<double> cached_sample_estimate(Search& s, const CompressSample& sample, const fs::path& sample_out,
                                      std::uint8_t quality) {
  for (const auto& [q, size] : s.estimates)
    if (q == quality) return size;
  // Every estimate writes to the same sample_out, since only the size matters.
  auto bytes = encode_compressed_image(sample.path, s.extension, quality, sample_out, s.job.context, s.job);
  if (!bytes) return bytes.take_error();
  const double estimate = static_cast<double>(*bytes) * sample.factor;
  s.estimates.emplace_back(quality, estimate);
  return estimate;
}

// The highest quality 5..ceiling whose size (as `size_at` gives it) is at most `target`; 5 when
// even that does not fit.
template <class SizeAt>
Result<std::uint8_t> bisect_quality(std::uint8_t ceiling, double target, SizeAt size_at) {
  // Quality 5 is tested first, so from here on lo is a quality known to fit. The halving relies on
  // sizes growing with quality.
  auto first = size_at(5);
  if (!first) return first.take_error();
  if (ceiling < 6 || static_cast<double>(*first) > target) return std::uint8_t{5};
  std::uint8_t lo = 5, hi = ceiling;
  while (lo < hi) {
    // Rounded up so that the range always shrinks: with lo 5 and hi 6 it tries 6, while rounding
    // down would try 5 for ever. With 5 and 95 it tries 50; if that fits, the next is 73.
    const std::uint8_t mid = static_cast<std::uint8_t>((lo + hi + 1) / 2);
    auto size = size_at(mid);
    if (!size) return size.take_error();
    if (static_cast<double>(*size) > target)
      hi = static_cast<std::uint8_t>(mid - 1);
    else
      lo = mid;
  }
  return lo;
}

// Searches on the cheap sample, checks the answer with one real encode, corrects the estimates by
// the error found, and then steps through real encodes near the result. It returns no quality: the
// outcome is what it adds to s.candidates.
Status sampled_search(Search& s, std::uint64_t target, std::uint8_t ceiling) {
  auto sample = make_compress_sample(s.working, s.job.context, s.job, kCompressFailure);
  if (!sample) return sample.take_error();
  auto sample_out = new_job_temp_path(s.job, s.candidate_extension);
  if (!sample_out) return sample_out.take_error();
  auto estimate = [&](std::uint8_t q) { return cached_sample_estimate(s, *sample, *sample_out, q); };

  auto q = bisect_quality(ceiling, static_cast<double>(target), estimate);
  if (!q) return q.take_error();
  auto real = encode_candidate(s, *q);
  if (!real) return real.take_error();
  auto estimated = estimate(*q);
  if (!estimated) return estimated.take_error();
  // The floor of 1.0 keeps the division away from zero.
  const double ratio = static_cast<double>(*real) / std::max(*estimated, 1.0);
  std::uint8_t quality = *q;
  // Beyond 2 percent off, the target is scaled instead of the estimates. With a target of
  // 1,000,000, a real size of 1,100,000 and an estimate of 1,000,000 the ratio is 1.1, and the
  // second search aims at about 909,091. Estimates already made are reused.
  if (std::abs(ratio - 1.0) > 0.02) {
    auto again = bisect_quality(ceiling, static_cast<double>(target) / ratio, estimate);
    if (!again) return again.take_error();
    quality = *again;
  }
  // Steps one quality at a time towards the edge, down while too large and up while it fits, for
  // at most four passes. The first pass often costs nothing because that quality has just been
  // encoded.
  for (int pass = 0; pass < 4; ++pass) {
    auto size = encode_candidate(s, quality);
    if (!size) return size.take_error();
    if (*size > target) {
      // Quality 5 is the floor, as in bisect_quality.
      if (quality < 6) break;
      --quality;
      continue;
    }
    if (quality >= ceiling) break;
    ++quality;
    // Checked after the step up. If 70 was too large and 69 fits, the step returns to 70, which
    // was tried, so the edge is found and the loop ends. Two sizes that fit also end it.
    const bool tried = std::any_of(s.candidates.begin(), s.candidates.end(),
                                   [&](const Candidate& c) { return c.quality == quality; });
    const auto fitting = std::count_if(s.candidates.begin(), s.candidates.end(),
                                       [&](const Candidate& c) { return c.size <= target; });
    if (tried || fitting >= 2) break;
  }
  // The sample is removed here, so make_compress_sample must hand over a file of its own and never
  // the input path.
  remove_file_quietly(sample->path);
  remove_file_quietly(*sample_out);
  return {};
}

// Fills s.candidates in the way that suits the format and size, then moves one of them to output
// and removes the others.
Status target_search(Search& s, std::uint64_t target, const CompressQualities& qualities, const fs::path& output) {
  // PNG is not bisected. It tries 100, which png_palette_depth maps to 8 bits, and then 40, which
  // maps to 4 bits, but only if the first is too large and the picture has few colours.
  if (s.extension == "png") {
    auto hundred = encode_candidate(s, 100);
    if (!hundred) return hundred.take_error();
    if (*hundred > target && has_at_most_256_colours(s.working)) {
      auto forty = encode_candidate(s, 40);
      if (!forty) return forty.take_error();
    }
  } else {
    auto info = read_vfile_info(s.working);
    if (!info) return fail(message_with_error(kCompressFailure, info.error()));
    // Up to 4,000,000 pixels, such as 2000 x 2000, every step encodes the real picture; a 4000 x
    // 3000 photo goes through the sample. The product is taken in 64 bits so that large sides
    // cannot wrap.
    if (std::uint64_t{info->width} * info->height <= 4'000'000) {
      auto q = bisect_quality(qualities.ceiling, static_cast<double>(target),
                              [&](std::uint8_t quality) { return encode_candidate(s, quality); });
      if (!q) return q.take_error();
    } else if (auto st = sampled_search(s, target, qualities.ceiling); !st) {
      return st;
    }
  }
  if (s.candidates.empty()) return fail(std::string(kCompressFailure));
  const Candidate* chosen = nullptr;
  // The best quality that fits wins. If none fits, the smallest file is used, so a target that
  // cannot be reached still gives a result and not an error.
  for (const auto& c : s.candidates)
    if (c.size <= target && (!chosen || c.quality > chosen->quality)) chosen = &c;
  if (!chosen)
    for (const auto& c : s.candidates)
      if (!chosen || c.size < chosen->size) chosen = &c;
  for (const auto& c : s.candidates)
    if (c.file != chosen->file) remove_file_quietly(c.file);
  if (auto st = copy_after_failed_rename(chosen->file, output); !st)
    return fail(message_with_error(kCompressFailure, st.error()));
  return {};
}

// A JPEG whose decode for Compress would only turn it upright: 8-bit grey or colour (CMYK gets a
// colour step), one EXIF block without a thumbnail (the decode drops thumbnails), no XMP packet
// that names an orientation (the decode resets it after turning). For such a photo one vips run
// turns it and writes the result, instead of an upright intermediate and a save. Only the headers
// before the scan are read, at most 1 MiB.
bool jpeg_turns_straight_into_result(const fs::path& input) {
  // Answering false is always acceptable, since the caller then takes the usual decode and save;
  // anything unreadable or unexpected therefore returns false.
  constexpr std::uint64_t kHeaderBudget = 1 << 20;
  std::error_code ec;
  const auto length = fs::file_size(input, ec);
  if (ec || length == 0) return false;
  auto fd = open_fd(input, O_RDONLY | O_CLOEXEC);
  if (!fd) return false;
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(length, kHeaderBudget)));
  if (!read_exact_at(fd->get(), 0, head.data(), head.size())) return false;
  const auto segments = list_jpeg_segments(head);
  const auto info = read_jpeg_info(head);
  if (!segments || !info || info->precision != 8 || (info->components != 1 && info->components != 3)) return false;
  const std::uint8_t frame = info->frame_marker;
  // Accepts baseline, extended sequential and progressive Huffman frames; lossless and
  // arithmetic-coded ones take the usual road.
  if (frame != 0xC0 && frame != 0xC1 && frame != 0xC2) return false;
  constexpr std::string_view kXmp = "http://ns.adobe.com/xap/1.0/";
  int exif_blocks = 0;
  for (const auto& seg : segments->segments) {
    if (seg.marker != 0xE1) continue;
    const std::string_view payload(reinterpret_cast<const char*>(head.data() + seg.payload_start),
                                   seg.end - seg.payload_start);
    // The explicit length 6 is needed because the literal ends in two zero bytes, which a plain
    // conversion would cut off.
    if (payload.starts_with(std::string_view("Exif\0\0", 6))) ++exif_blocks;
    else if (payload.starts_with(kXmp) && payload.find("Orientation") != std::string_view::npos) return false;
  }
  // A photo without any EXIF block passes as well; only a second block rules it out.
  if (exif_blocks > 1) return false;
  if (info->exif) {
    const auto exif = parse_exif_block(*info->exif, false);
    if (!exif || !exif->ifd1.empty() || exif->thumbnail || has_thumbnail_directory(*info->exif)) return false;
  }
  return true;
}

}  // namespace

Result<CompressSettings> read_compress_settings(const json& settings, std::uint64_t source_size) {
  CompressSettings out;
  // With no preset, or a null one, the result is the same as for "balanced".
  if (const json* preset = compress_member(settings, "preset")) {
    if (!preset->is_string()) return fail("The preset setting is not text.");
    const auto& text = preset->get_ref<const std::string&>();
    if (text == "strong")
      out.strong = true;
    else if (text != "balanced")
      return fail(fmt::format("{} is not a Compress preset.", utf8_prefix(text, 30)));
  }
  if (const json* target = compress_member(settings, "target")) {
    std::string mode = "none";
    if (const json* m = compress_member(*target, "mode")) {
      if (!m->is_string()) return fail("The mode setting is not text.");
      mode = m->get<std::string>();
    }
    auto value = read_optional_number(*target, "value");
    if (!value) return value.take_error();
    const double v = value->value_or(0.0);
    // The percentage is held between 10 and 95: for a source of 2,000,000 bytes, 50 gives
    // 1,000,000, while 5 or a missing value gives 200,000.
    if (mode == "percent") {
      out.has_target = true;
      out.target = saturating_u64(static_cast<double>(source_size) * std::clamp(v, 10.0, 95.0) / 100.0);
    } else if (mode == "size") {
      out.has_target = true;
      out.target = saturating_u64(std::max(v, 1024.0));
    } else if (mode != "none") {
      return fail(fmt::format("{} is not a Compress target.", utf8_prefix(mode, 30)));
    }
  }
  auto side = read_optional_number(settings, "max_side");
  if (!side) return side.take_error();
  if (*side) {
    // Clamped before the cast, which drops any fraction: 5 becomes 16 and 1500.7 becomes 1500.
    out.has_max_side = true;
    out.max_side = static_cast<std::uint32_t>(std::clamp(**side, 16.0, 65535.0));
  }
  return out;
}

// Null is what makes run_compress_tool refuse a type. Names are compared exactly, so ext must
// already be lower case. The balanced number for TIFF goes unused by that tool, which writes
// deflate in that case.
std::optional<CompressQualities> compress_qualities(std::string_view ext) {
  if (ext == "jpg" || ext == "jpeg") return CompressQualities{75, 60, 95};
  if (ext == "webp") return CompressQualities{70, 55, 95};
  if (ext == "avif") return CompressQualities{45, 35, 90};
  if (ext == "heic" || ext == "heif") return CompressQualities{80, 65, 95};
  if (ext == "tif" || ext == "tiff") return CompressQualities{75, 75, 95};
  if (ext == "png") return CompressQualities{100, 60, 100};
  return std::nullopt;
}

// Bits per palette index, so the palette holds at most 256, 16, 4 or 2 colours.
std::string_view png_palette_depth(std::uint8_t q) {
  if (q >= 50) return "8";
  if (q >= 30) return "4";
  if (q >= 15) return "2";
  return "1";
}

// Each format except HEIC only fills in the arguments of one vips run made at the end. The size is
// read back from the finished file, and the target search compares exactly that number.
Result<std::uint64_t> encode_compressed_image(const fs::path& input, std::string_view ext, std::uint8_t quality,
                                              const fs::path& output, const ProgressSink& sink, ImageJob& job) {
  const std::string in = input.string(), out = output.string(), q = std::to_string(quality);
  std::vector<std::string> args;
  if (ext == "jpg" || ext == "jpeg") {
    args = {"jpegsave", in, out, "--Q", q, "--subsample-mode", "on", "--optimize-coding", "--trellis-quant",
            "--overshoot-deringing", "--quant-table", "3"};
  } else if (ext == "webp") {
    args = {"webpsave", in, out, "--Q", q};
  } else if (ext == "avif") {
    args = {"heifsave", in, out, "--compression", "av1", "--Q", q, "--effort", "4", "--bitdepth", "8"};
  } else if (ext == "png") {
    args = {"pngsave", in, out, "--palette", "--Q", q, "--bitdepth", std::string(png_palette_depth(quality))};
  } else if (ext == "tif" || ext == "tiff") {
    args = {"tiffsave", in, out, "--compression", "jpeg", "--Q", q};
  } else if (ext == "heic" || ext == "heif") {
    auto png = flatten_to_png(job, input);
    if (!png) return png.take_error();
    // Both are optional: a field that is missing or does not decode is left unset and the encode
    // goes on without it.
    std::optional<std::vector<std::uint8_t>> exif, icc;
    if (auto info = read_vfile_info(input)) {
      if (auto text = find_vfile_field(*info, "exif-data"))
        if (auto bytes = decode_base64(*text)) exif = make_exif_with_normal_orientation(*bytes);
      if (auto text = find_vfile_field(*info, "icc-profile-data")) icc = decode_base64(*text);
    }
    if (auto st = encode_heic(*png, exif, icc, quality, output, sink); !st) return st.take_error();
    remove_file_quietly(*png);
  } else {
    return fail(fmt::format("{}\nunknown type {}", kCompressFailure, ext));
  }
  // Empty after the HEIC branch, which has already written the output.
  if (!args.empty())
    if (auto st = run_vips(std::move(args), sink, kCompressFailure); !st) return st.take_error();
  std::error_code ec;
  const auto size = fs::file_size(output, ec);
  if (ec) return fail(message_with_error(kCompressFailure, ec.message()));
  return static_cast<std::uint64_t>(size);
}

// Centres a 256-pixel piece in the given quarter of the side. For length 4000, index 0 gives 500 -
// 128 = 372 and index 3 gives 3372. At 1024 the pieces touch, starting at 0, 256, 512 and 768; a
// length below 1024 would wrap below zero at index 0, so callers must rule it out.
std::uint64_t compress_sample_origin(std::uint64_t index, std::uint64_t length) {
  return (2 * index + 1) * length / 8 - 128;
}

Result<CompressSample> make_compress_sample(const fs::path& input, const ProgressSink& sink, ImageJob& job,
                                            std::string_view failure_message) {
  auto info = read_vfile_info(input);
  if (!info) return fail(message_with_error(failure_message, info.error()));
  auto sample = new_job_temp_path(job, "v");
  if (!sample) return sample.take_error();
  const std::uint64_t w = info->width, h = info->height;
  // Both sides must reach 1024 for the origins to be valid, so an 8000 x 900 panorama is used
  // whole despite its 7.2 million pixels. It is copied, not returned as it is, because
  // sampled_search deletes the sample.
  if (!(w >= 1024 && h >= 1024 && w * h > 4'000'000)) {
    if (auto st = run_vips({"copy", input.string(), sample->string()}, sink, failure_message); !st)
      return st.take_error();
    return CompressSample{*sample, 1.0};
  }
  // The pieces are cut by vips and joined here: a join through vips would take all sixteen paths
  // in one argument split at blanks, which fails for a temp folder whose path holds one.
  PixelImage joined;
  for (std::uint64_t r = 0; r < 4; ++r) {
    for (std::uint64_t c = 0; c < 4; ++c) {
      auto piece = new_job_temp_path(job, "v");
      if (!piece) return piece.take_error();
      if (auto st = run_vips({"crop", input.string(), piece->string(), std::to_string(compress_sample_origin(c, w)),
                              std::to_string(compress_sample_origin(r, h)), "256", "256"},
                             sink, failure_message);
          !st)
        return st.take_error();
      auto pixels = read_vfile_pixels(*piece);
      if (!pixels) return fail(message_with_error(failure_message, pixels.error()));
      remove_file_quietly(*piece);
      // The row copies below read exactly 256 rows of 256 pixels, so the size has to be confirmed
      // first.
      if (pixels->width != kPiece || pixels->height != kPiece)
        return fail(message_with_error(failure_message, "a sample piece has the wrong size"));
      // The first piece sets the format and metadata of the joined picture; the other fifteen must
      // match it, or the row offsets would be wrong.
      if (r == 0 && c == 0) {
        joined = new_pixel_image(4 * kPiece, 4 * kPiece, pixels->bands, pixels->sixteen_bit);
        joined.meta_block = pixels->meta_block;
      } else if (pixels->bands != joined.bands || pixels->sixteen_bit != joined.sixteen_bit) {
        return fail(message_with_error(failure_message, "the sample pieces differ"));
      }
      // For 8-bit RGB a piece row is 768 bytes and a joined row 3072, so row 0 of the piece at r =
      // 1, c = 2 lands at 256 * 3072 + 2 * 768 = 787,968.
      const std::size_t row_bytes = kPiece * joined.bands * (joined.sixteen_bit ? 2 : 1);
      const std::size_t joined_row = 4 * row_bytes;
      for (std::uint64_t y = 0; y < kPiece; ++y)
        std::copy_n(pixels->pixels.begin() + static_cast<std::ptrdiff_t>(y * row_bytes), row_bytes,
                    joined.pixels.begin() + static_cast<std::ptrdiff_t>((r * kPiece + y) * joined_row + c * row_bytes));
    }
  }
  if (auto st = write_vfile(*sample, joined); !st) return fail(message_with_error(failure_message, st.error()));
  // The factor scales a sample's file size up to the whole picture: 4000 x 3000 gives 12,000,000 /
  // 1,048,576, about 11.4.
  return CompressSample{*sample, static_cast<double>(w) * static_cast<double>(h) / 1048576.0};
}

bool has_at_most_256_colours(const fs::path& input) {
  auto image = read_vfile_pixels(input);
  if (!image) return false;
  const std::size_t sample_bytes = image->sixteen_bit ? 2 : 1;
  const std::size_t per_pixel = static_cast<std::size_t>(image->bands) * sample_bytes;
  // The key has room for four 16-bit slots, so any band after the fourth is ignored.
  const std::size_t used = std::min<std::size_t>(image->bands, 4);
  if (per_pixel == 0) return false;
  std::unordered_set<std::uint64_t> seen;
  const auto& px = image->pixels;
  for (std::size_t at = 0; at + per_pixel <= px.size(); at += per_pixel) {
    std::uint64_t key = 0;
    // Takes the last byte of each sample, so 16-bit samples that differ only in their first byte
    // count as the same colour.
    for (std::size_t b = 0; b < used; ++b) key = (key << 16) | px[at + b * sample_bytes + sample_bytes - 1];
    // Stops at the 257th distinct colour, which keeps the set small for photos.
    if (seen.insert(key).second && seen.size() > 256) return false;
  }
  return true;
}

// Tries the cheap roads first: plain compression, then a single vips run for a suitable JPEG.
// Otherwise it decodes, shrinks if asked, encodes once or searches for the target, and places the
// result.
Result<fs::path> run_compress_tool(const json& settings, ImageJob& job) {
  const std::string ext = lowercase_extension(job.source);
  std::error_code ec;
  const auto length = fs::file_size(job.input, ec);
  auto parsed = read_compress_settings(settings, ec ? 0 : static_cast<std::uint64_t>(length));
  if (!parsed) return parsed.take_error();
  const CompressSettings& s = *parsed;
  // Default settings are left to compress_image, except for HEIC, which is always handled below.
  if (!s.has_target && !s.strong && !s.has_max_side && ext != "heic" && ext != "heif") return compress_image(job);

  const auto qualities = compress_qualities(ext);
  // For a type that cannot be compressed, a damaged file should be reported as damaged before the
  // advice to convert it.
  if (!qualities && decode_is_checked(ext))
    if (auto st = check_picture_decodes(job.input, job.source, job.context); !st) return st.take_error();
  if (!qualities)
    return fail(fmt::format("{} files cannot be compressed. Convert to PNG instead.", format_display_name(job.source)));
  job.failure = std::string(kCompressFailure);
  const bool tiff = ext == "tif" || ext == "tiff";
  if (s.strong && !s.has_target && !s.has_max_side && (ext == "jpg" || ext == "jpeg") &&
      jpeg_turns_straight_into_result(job.input)) {
    auto output = new_output_temp_path(job, ext);
    if (!output) return output.take_error();
    // Must stay in step with the jpegsave arguments in encode_compressed_image, or the same preset
    // would give different files depending on the road taken.
    const std::string options = fmt::format(
        "[Q={},subsample_mode=on,optimize_coding,trellis_quant,overshoot_deringing,quant_table=3]", qualities->strong);
    // A file that fails here (a cut scan, say) takes the usual road, which names what is wrong.
    if (run_vips({"autorot", job.input.string() + "[fail_on=truncated]", output->string() + options}, job.context,
                 kCompressFailure))
      return place_image_output(job, *output, tool_suffix("Compress"), ext);
    // A cancelled run fails like any other, so this check keeps it from starting the slow road.
    if (is_cancelled(job.context)) return fail(kCancelledText);
  }
  DecodeOptions options;
  options.keep_16_bit = tiff || (ext == "png" && (s.has_target || s.has_max_side));
  options.apply_embedded_profile = false;
  auto decoded = load_image_to_vfile(job, options);
  if (!decoded) return decoded.take_error();
  fs::path working = decoded->path;

  const std::uint32_t longest = std::max(decoded->info.width, decoded->info.height);
  // Only ever shrinks. A 6000 x 4000 picture with a limit of 1500 is scaled by 0.25 to 1500 x
  // 1000.
  if (s.has_max_side && longest > s.max_side) {
    auto resized = new_job_temp_path(job, "v");
    if (!resized) return resized.take_error();
    const double scale = static_cast<double>(s.max_side) / static_cast<double>(longest);
    if (auto st = run_vips({"resize", working.string(), resized->string(), fmt::format("{:.8f}", scale), "--kernel",
                            "lanczos3"},
                           job.context, kCompressFailure);
        !st)
      return st.take_error();
    working = *resized;
  }
  auto output = new_output_temp_path(job, ext);
  if (!output) return output.take_error();
  // The balanced preset for TIFF is lossless; JPEG compression inside the TIFF is used only for
  // the strong preset or a target size.
  if (!s.has_target && tiff && !s.strong) {
    if (auto st = run_vips({"tiffsave", working.string(), output->string(), "--compression", "deflate", "--predictor",
                            "horizontal"},
                           job.context, kCompressFailure);
        !st)
      return st.take_error();
  } else if (!s.has_target) {
    auto size = encode_compressed_image(working, ext, s.strong ? qualities->strong : qualities->balanced, *output,
                                        job.context, job);
    if (!size) return size.take_error();
  } else {
    // Candidates of a .jpeg source are written as .jpg; the result still gets the source's own
    // extension when it is placed.
    Search search{working, ext, ext == "jpeg" ? std::string("jpg") : ext, job, {}, {}};
    if (auto st = target_search(search, s.target, *qualities, *output); !st) return st.take_error();
  }
  // Has to follow the encode, as it changes the finished file, and come before placing, so that
  // the placed file is complete.
  if (tiff) {
    write_exif_into_tiff(job.input, nullptr, *output);
    // The decode reads the first page, as conversion does.
    if (count_tiff_pages(job.input, 2) >= 2) job.context.add_note("Only its first page was kept.");
  }
  return place_image_output(job, *output, tool_suffix("Compress"), ext);
}

}  // namespace quorla

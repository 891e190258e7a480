// Helper-program runs for images. vips goes through the version adapter, which may add a step
// before the command (an 8-bit or metadata-free copy of the input) or after it (the EXIF
// orientation reset after autorot).
#include "image/helper_runs.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <chrono>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "core/env.h"
#include "core/helper_facts.h"
#include "core/media_inputs.h"
#include "base/path_text.h"
#include "core/output.h"
#include "core/vendor.h"
#include "image/exif.h"
#include "image/job.h"
#include "image/picture_check.h"
#include "image/jpeg.h"
#include "image/pix.h"
#include "image/vfile.h"
#include "image/vips_adapter.h"

namespace quorla {

namespace {

// Written the way a debug print of a text shows it: quotes, backslash escapes for the quote, the
// backslash and control characters.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Asked once per vips binary, not per job or process (the answer is kept in the state folder).
VipsDialect installed_vips_dialect(const std::filesystem::path& vips) {
  auto version = helper_fact(vips, "version", [&]() -> Result<std::string> {
    auto out = run_converter_process(vips, {"--version"}, make_cancel_flag());
    if (!out) return out.take_error();
    if (out->exit_code != 0) return fail("vips --version failed");
    return out->stdout_text;
  });
  return version ? vips_dialect_for(parse_vips_version(*version)) : VipsDialect::v8_14;
}

bool is_vfile(const std::string& path) { return path.size() > 2 && path.compare(path.size() - 2, 2, ".v") == 0; }

// vipsheader names the band format "((VipsBandFormat) VIPS_FORMAT_USHORT)" and the like.
bool has_16_bit_samples(const std::string& file, const ProgressSink& sink) {
  auto vipsheader = vipsheader_path();
  if (!vipsheader) return false;
  auto out = run_logged_tool(*vipsheader, {"-f", "format", file}, sink);
  return out && out->exit_code == 0 && out->stdout_text.find("SHORT") != std::string::npos;
}

// A scratch file that lives for one vips run.
struct RunScratch {
  std::filesystem::path path;
  ~RunScratch() {
    if (!path.empty()) remove_file_quietly(path);
  }
};

// How a failed run is worded: the caller's first line and the standard-error tail, or the file that
// could not be read and why.
struct FailureWords {
  std::string_view message;
  const std::filesystem::path* unreadable = nullptr;
};

Status run_vips_once(const std::filesystem::path& vips, const std::vector<std::string>& args, const ProgressSink& sink,
                     FailureWords words) {
  auto out = run_logged_tool(vips, args, sink);
  if (!out) return out.take_error();
  // A part of the picture its loader could not read is only a warning to vips's tile cache, which
  // then ends with success or failure by which thread asked first: either way the result is not the
  // picture, and the run has failed.
  if (out->exit_code == 0 && out->stderr_text.find("error in tile") == std::string::npos) return {};
  if (words.unreadable) return fail(make_unreadable_file_error(*words.unreadable, describe_read_failure(*out, args)));
  return fail(fmt::format("{}\n{}", words.message, describe_process_failure(*out)));
}
Status run_vips_once(const std::filesystem::path& vips, const std::vector<std::string>& args, const ProgressSink& sink,
                     std::string_view failure_message) {
  return run_vips_once(vips, args, sink, FailureWords{failure_message});
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto word : words)
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

// 8.14 keeps orientation 6 inside the EXIF block after autorot; savers would write it on pixels
// that are already upright.
Status reset_exif_orientation(const std::filesystem::path& vfile, std::string_view failure_message) {
  auto info = read_vfile_info(vfile);
  if (!info) return fail(fmt::format("{}\n{}", failure_message, info.error()));
  auto text = find_vfile_field(*info, "exif-data");
  if (!text) return {};
  auto bytes = decode_base64(*text);
  if (!bytes) return {};
  const std::size_t skip = has_exif_prefix(*bytes) ? kExifPrefix.size() : 0;
  if (!set_tiff_orientation(std::span<std::uint8_t>(*bytes).subspan(skip), 1)) return {};
  return rewrite_vfile_fields(
      vfile, [](std::string_view name) { return name == "exif-data"; }, {{"VipsBlob", "exif-data", encode_base64(*bytes)}});
}

}  // namespace

std::string trace_line(std::uint64_t milliseconds, const std::filesystem::path& program,
                       const std::vector<std::string>& args) {
  const std::string name = program.has_filename() ? program.filename().string() : std::string();
  const std::string first = args.empty() ? "None" : "Some(" + debug_quoted(args.front()) + ")";
  return fmt::format("{} ms {} {}\n", milliseconds, debug_quoted(name), first);
}

Result<ConverterOutput> run_logged_tool(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        const ProgressSink& sink) {
  if (is_cancelled(sink)) return fail(kCancelledText);
  const auto start = std::chrono::steady_clock::now();
  auto result = run_converter_process(program, args, sink.cancel_flag ? sink.cancel_flag : make_cancel_flag());
  if (env_override_os("TRACE")) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const std::string line = trace_line(static_cast<std::uint64_t>(ms), program, args);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  return result;
}

std::string describe_process_failure(const ConverterOutput& output) {
  std::string tail = stderr_tail(output);
  if (!tail.empty()) return tail;
  if (output.exit_code) return fmt::format("\nexit code {}", *output.exit_code);
  return "\nno exit code";
}

std::optional<std::string> read_failure_reason(std::string_view stderr_text) {
  std::string text(stderr_text);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A directory libtiff cannot take (none, or none of its entries) is named as one it cannot
  // allocate: that is damage, not memory.
  if (contains_any(text, {"tiff directory", "directory count"})) return std::string(kPictureDamaged);
  if (contains_any(text, {"out of memory", "insufficient memory", "not enough memory", "cannot allocate",
                          "memory allocation", "failed to allocate"}))
    return "there was not enough memory to read it";
  if (contains_any(text, {"no space left"})) return "there was no room to unpack it in the temp folder";
  if (contains_any(text, {"not supported", "unsupported", "not configured", "unknown compression", "cannot handle",
                          "not implemented", "sorry,", "samples out of range", "not a whole number of bytes"}))
    return std::string(kPictureUnsupported);
  if (contains_any(text, {"premature end", "truncated", "unexpected end", "end of file", "end of data",
                          "not enough data", "short read", "bytes, expected"}))
    return std::string(kPictureCutShort);
  if (contains_any(text, {"corrupt", "damaged", "invalid", "read error", "decoding error", "decode error",
                          "error in tile", "bad ", "bogus", "illegal", "is not a", "unable to read", "cannot read",
                          "could not read", "not in table"}))
    return std::string(kPictureDamaged);
  return std::nullopt;
}

std::string describe_read_failure(const ConverterOutput& output, const std::vector<std::string>& args) {
  if (auto reason = read_failure_reason(output.stderr_text)) return *reason;
  // No reason named: its own last lines, without the warnings a library logs (they carry the
  // process id and the time) and with the files of the command shown by their names.
  std::string kept;
  std::string_view rest = output.stderr_text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.starts_with('(') && line.find("): ") != std::string_view::npos && line.find(" **: ") != std::string_view::npos)
      continue;
    kept.append(line).push_back('\n');
  }
  std::vector<std::pair<std::string, std::string>> names;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string path = args[i];
    if (const auto bracket = path.find('['); bracket != std::string::npos && path.ends_with(']')) path.resize(bracket);
    if (!path.starts_with('/')) continue;
    names.emplace_back(path, i == 1 ? lossy_utf8(std::filesystem::path(path).filename().native()) : "a temporary file");
  }
  std::string detail = clean_helper_lines(kept, names);
  if (detail.empty())
    detail = output.exit_code ? fmt::format("exit code {}", *output.exit_code) : std::string("no exit code");
  return detail;
}

namespace {

Status run_vips_worded(std::vector<std::string> args, const ProgressSink& sink, std::string_view failure_message,
                       const std::filesystem::path* unreadable) {
  auto vips = vips_path();
  if (!vips) return vips.take_error();
  VipsCommand command = adapt_vips_command(installed_vips_dialect(*vips), std::move(args));

  RunScratch prepared;
  if ((command.input_to_8_bit || command.input_keeps_only_icc) && command.args.size() >= 2) {
    std::string& input = command.args[1];
    if (command.input_keeps_only_icc) {
      auto copy = make_temp_path("v");
      if (!copy) return copy.take_error();
      prepared.path = *copy;
      if (auto st = run_vips_once(*vips, {"copy", input, copy->string()}, sink, FailureWords{failure_message, unreadable});
          !st)
        return st;
      if (auto st = rewrite_vfile_fields(*copy, is_non_profile_metadata_field, {}); !st)
        return fail(fmt::format("{}\n{}", failure_message, st.error()));
      input = copy->string();
    }
    // A file that is not an intermediate (a 16-bit PNG handed straight to a palette save) is read
    // into one first, so that the 8-bit step below sees its sample format.
    if (command.input_to_8_bit && !is_vfile(input) && has_16_bit_samples(input, sink)) {
      auto copy = make_temp_path("v");
      if (!copy) return copy.take_error();
      prepared.path = *copy;
      if (auto st = run_vips_once(*vips, {"copy", input, copy->string()}, sink, FailureWords{failure_message, unreadable});
          !st)
        return st;
      input = copy->string();
    }
    if (command.input_to_8_bit && is_vfile(input)) {
      auto info = read_vfile_info(input);
      if (info && (info->band_format == 2 || info->band_format == 3)) {
        auto eight = make_temp_path("v");
        if (!eight) return eight.take_error();
        RunScratch previous{std::move(prepared.path)};
        prepared.path = *eight;
        if (auto st = run_vips_once(*vips, vips_to_8_bit_arguments(info->interpretation, input, eight->string()), sink,
                                    failure_message);
            !st)
          return st;
        input = eight->string();
        // The 8-bit copy is the input now; the metadata-free copy it came from can go at once.
      }
    }
  }

  if (auto st = run_vips_once(*vips, command.args, sink, FailureWords{failure_message, unreadable}); !st) return st;
  if (command.reset_output_orientation && is_vfile(command.args[2])) return reset_exif_orientation(command.args[2], failure_message);
  return {};
}

}  // namespace

Status run_vips(std::vector<std::string> args, const ProgressSink& sink, std::string_view failure_message) {
  return run_vips_worded(std::move(args), sink, failure_message, nullptr);
}

Status run_vips_reading(std::vector<std::string> args, const ProgressSink& sink, const std::filesystem::path& shown) {
  const std::string message = make_unreadable_file_message(shown);
  return run_vips_worded(std::move(args), sink, message, &shown);
}

std::optional<std::uint32_t> read_vips_header_number(const std::filesystem::path& file, std::string_view field,
                                                     const ProgressSink& sink) {
  auto vipsheader = vipsheader_path();
  if (!vipsheader) return std::nullopt;
  auto out = run_logged_tool(*vipsheader, {"-f", std::string(field), file.string()}, sink);
  if (!out || out->exit_code != 0) return std::nullopt;
  return parse_u32_decimal(out->stdout_text);
}

namespace {

std::uint64_t sample_bytes(std::string_view format) {
  if (format == "uchar" || format == "char") return 1;
  if (format == "ushort" || format == "short") return 2;
  if (format == "uint" || format == "int" || format == "float") return 4;
  if (format == "complex" || format == "double") return 8;
  if (format == "dpcomplex") return 16;
  return 0;
}

}  // namespace

bool VipsHeader::has(std::string_view name) const {
  return std::find(fields.begin(), fields.end(), name) != fields.end();
}

std::optional<std::uint64_t> VipsHeader::declared_bytes() const {
  const std::uint64_t bytes = sample_bytes(format);
  if (!width || !height || !bands || bytes == 0) return std::nullopt;
  // At most 2^32 x 2^32 x 2^32 x 16 would wrap; saturate instead.
  const unsigned __int128 total = static_cast<unsigned __int128>(*width) * *height * *bands * bytes;
  return total > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(total);
}

std::optional<VipsHeader> read_vips_header(const std::filesystem::path& file, const ProgressSink& sink) {
  VipsHeader header;
  if (file.native().find('\n') == std::string::npos) {
    // One run: "-a" prints "name: value" lines. The file's name leads the output, so only a name
    // without line breaks is read this way.
    auto vipsheader = vipsheader_path();
    if (!vipsheader) return std::nullopt;
    auto out = run_logged_tool(*vipsheader, {"-a", file.string()}, sink);
    if (!out || out->exit_code != 0) return std::nullopt;
    std::string_view text = out->stdout_text;
    bool first = true;
    while (!text.empty()) {
      const auto end = std::min(text.find('\n'), text.size());
      const std::string_view line = text.substr(0, end);
      text.remove_prefix(std::min(end + 1, text.size()));
      if (std::exchange(first, false)) continue;  // "<file>: <summary>"
      const auto colon = line.find(": ");
      if (colon == std::string_view::npos) continue;
      const std::string_view key = line.substr(0, colon), value = line.substr(colon + 2);
      if (header.has(key)) continue;
      header.fields.emplace_back(key);
      if (key == "width") header.width = parse_u32_decimal(value);
      else if (key == "height") header.height = parse_u32_decimal(value);
      else if (key == "bands") header.bands = parse_u32_decimal(value);
      else if (key == "format") header.format = std::string(value);
      else if (key == "interpretation") header.interpretation = std::string(value);
      else if (key == "coding") header.coding = std::string(value);
      else if (key == "orientation") {
        const auto n = parse_u32_decimal(value);
        header.orientation = n && *n >= 1 && *n <= 8 ? *n : 1;
      }
    }
    header.listed = true;
    return header;
  }
  header.width = read_vips_header_number(file, "width", sink);
  header.height = read_vips_header_number(file, "height", sink);
  header.bands = read_vips_header_number(file, "bands", sink);
  // vipsheader -f format gives the number of the band format.
  static constexpr std::string_view kFormats[] = {"uchar", "char", "ushort", "short", "uint",
                                                  "int",   "float", "complex", "double", "dpcomplex"};
  if (auto n = read_vips_header_number(file, "format", sink); n && *n < std::size(kFormats)) header.format = kFormats[*n];
  return header;
}

std::optional<std::uint64_t> read_vips_declared_bytes(const std::filesystem::path& file, const ProgressSink& sink) {
  auto header = read_vips_header(file, sink);
  return header ? header->declared_bytes() : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> vips_srgb_profile() {
  auto vips = vips_path();
  if (!vips) return std::nullopt;
  auto text = helper_fact(*vips, "srgb-profile", [&]() -> Result<std::string> {
    // One grey-free pixel turned into sRGB: the transform attaches the profile it converts to.
    auto in = make_temp_path("v"), out = make_temp_path("v");
    if (!in) return in.take_error();
    if (!out) return out.take_error();
    RunScratch in_file{*in}, out_file{*out};
    if (auto st = write_vfile(*in, new_pixel_image(1, 1, 3, false)); !st) return st.take_error();
    if (auto st = run_vips_once(*vips, {"icc_transform", in->string(), out->string(), "srgb", "--input-profile", "srgb"},
                                null_progress_sink(), "vips icc_transform failed");
        !st)
      return st.take_error();
    auto info = read_vfile_info(*out);
    if (!info) return info.take_error();
    auto field = find_vfile_field(*info, "icc-profile-data");
    if (!field || !decode_base64(*field)) return fail("no profile attached");
    return std::string(*field);
  });
  if (!text) return std::nullopt;
  return decode_base64(*text);
}

std::string add_all_pages_option(const std::filesystem::path& file, const ProgressSink& sink) {
  const auto pages = read_vips_header_number(file, "n-pages", sink);
  return pages && *pages >= 2 ? file.string() + "[n=-1]" : file.string();
}

}  // namespace quorla

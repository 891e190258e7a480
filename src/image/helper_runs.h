// Every helper-program run of the image code: a cancel test before the start, the optional TRACE
// timing line, one wording of a failed vips run, and two small vips queries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/process.h"
#include "core/progress.h"

namespace quorla {

// A vips operation still to run on a source ("autorot", "icc_transform" and its arguments after
// the two paths), handed to a saver that runs it into its output in place of an intermediate.
struct VipsStep {
  std::string op;
  std::vector<std::string> args;
};

// "Cancelled." without starting anything when the job is cancelled; otherwise the runner's result.
Result<ConverterOutput> run_logged_tool(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        const ProgressSink& sink);

// Runs vips through the adapter for the installed version. A failed run gives
// "<failure_message>\n<detail>".
Status run_vips(std::vector<std::string> args, const ProgressSink& sink, std::string_view failure_message);

// The standard-error tail, or "\nexit code N" when standard error was empty.
std::string describe_process_failure(const ConverterOutput& output);

// Why a decoder could not read a picture, in the picture check's words ("its picture data is
// damaged", "its picture data is cut short", "its picture is coded in a way Quorla cannot read", or
// that memory or room ran out), when its standard error names a reason; nothing otherwise.
std::optional<std::string> read_failure_reason(std::string_view stderr_text);
// That reason, else the run's last lines as a user reads them: without the warnings a library logs
// (they carry the process id and the clock time), the files of `args` shown by their names (the
// input, args[1]) or as "a temporary file"; "exit code N" when nothing is left.
std::string describe_read_failure(const ConverterOutput& output, const std::vector<std::string>& args);

// A vips run that reads a picture file: "This {} file could not be read.\n<reason>" (named by
// `shown`'s format, the reason as describe_read_failure gives it) when it fails.
Status run_vips_reading(std::vector<std::string> args, const ProgressSink& sink, const std::filesystem::path& shown);

// vipsheader -f FIELD FILE as an unsigned 32-bit number; nothing for any failure.
std::optional<std::uint32_t> read_vips_header_number(const std::filesystem::path& file, std::string_view field,
                                                     const ProgressSink& sink);

// What vipsheader tells of a file without decoding it. `listed`: one "-a" run listed every field
// (names, orientation, interpretation); otherwise only the size fields were asked one by one.
struct VipsHeader {
  std::optional<std::uint32_t> width, height, bands;
  std::string format;          // "uchar", "ushort", ...
  std::string interpretation;  // "srgb", "b-w", "cmyk", ...
  std::string coding;          // "none", or "labq" (8-bit CIELAB packed) and the like
  std::uint32_t orientation = 1;
  std::vector<std::string> fields;
  bool listed = false;

  bool has(std::string_view name) const;
  // width x height x bands x bytes per sample, saturating; nothing when a part is unknown.
  std::optional<std::uint64_t> declared_bytes() const;
};
std::optional<VipsHeader> read_vips_header(const std::filesystem::path& file, const ProgressSink& sink);

// The colour profile the installed vips attaches when it converts to sRGB (asked once per binary).
// A picture that already carries exactly this profile comes out of that conversion unchanged.
std::optional<std::vector<std::uint8_t>> vips_srgb_profile();

// The bytes of the intermediate vips would decode `file` into (width x height x bands x bytes per
// sample), from the header vipsheader reads without decoding; nothing when it cannot tell.
std::optional<std::uint64_t> read_vips_declared_bytes(const std::filesystem::path& file, const ProgressSink& sink);

// The file with "[n=-1]" appended when it has two or more pages, so vips loads them all.
std::string add_all_pages_option(const std::filesystem::path& file, const ProgressSink& sink);

// The TRACE line of one run: "<ms> ms \"<program>\" Some(\"<first arg>\")" or "... None".
std::string trace_line(std::uint64_t milliseconds, const std::filesystem::path& program,
                       const std::vector<std::string>& args);

}  // namespace quorla

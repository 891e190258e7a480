/*
 * Builds the options that go before a local input of an ffmpeg or ffprobe command line, and turns
 * the standard error of a failed run into text for the user. On the way in, the helper's demuxer
 * table becomes a comma list, kept through helper_fact and spliced into the argument vector. On
 * the way out, the refusal that list can cause is looked for first; otherwise the lines are
 * cleaned, with path replacements taken from the arguments. Both directions recognise a file input
 * by "-i" directly before an argument that starts with '/', so the failure text needs the
 * arguments of the run it describes.
 */
#include "core/media_inputs.h"

#include <algorithm>
#include <array>
#include <sstream>

#include "base/path_text.h"
#include "core/helper_facts.h"
#include "base/paths.h"
#include "core/process.h"
#include "core/vendor.h"

namespace quorla {
namespace {

// Demuxers that open what a file names (segments, parts, streams) or read from a device or the
// network rather than from the file.
constexpr std::array<std::string_view, 11> kFollowers = {
    "hls", "concat", "dash", "imf", "sdp", "rtp", "rtsp", "sap", "webm_dash_manifest", "lavfi", "libcdio"};

// The whole field is compared, so a table entry with several names, such as "matroska,webm", is
// judged as one name and goes into the comma list as it stands.
bool is_follower(std::string_view name) {
  for (auto f : kFollowers)
    if (name == f) return true;
  return false;
}

// The "File formats:" table of "-demuxers": after the " --" line, one " D  name  description"
// (or " D. name") line each; devices ("d") are left out as well.
Result<std::string> allowed_demuxers(const std::filesystem::path& program) {
  auto run = run_converter_process(program, {"-hide_banner", "-demuxers"}, make_cancel_flag());
  if (!run) return run.take_error();
  // The exit code is optional: a run that ended without one counts as failed, whatever it printed.
  if (!run->exit_code || *run->exit_code != 0) return fail("the helper could not list its demuxers");
  std::istringstream lines(run->stdout_text);
  std::string line, list;
  bool table = false;
  while (std::getline(lines, line)) {
    if (!table) {
      // The legend above the rule has lines like " D. = Demuxing supported", which would otherwise
      // be read as a demuxer named "=".
      table = line.starts_with(" --");
      continue;
    }
    std::istringstream fields(line);
    std::string flags, name;
    if (!(fields >> flags >> name) || flags.find('D') == std::string::npos || is_follower(name)) continue;
    if (!list.empty()) list += ',';
    list += name;
  }
  // A table whose layout is not recognised ends here as an error, not as a whitelist option with
  // an empty value.
  if (list.empty()) return fail("the helper listed no demuxers");
  return list;
}

}  // namespace

Result<std::vector<std::string>> media_input_options() {
  auto ffprobe = ffprobe_path();
  if (!ffprobe) return ffprobe.take_error();
  // The lambda refers to the local `ffprobe`, so it must not be kept beyond this call.
  auto list = helper_fact(*ffprobe, "file-demuxers", [&] { return allowed_demuxers(*ffprobe); });
  if (!list) return list.take_error();
  // The demuxer list has to stay the last element: with_media_input_options extends it through
  // out.back().
  return std::vector<std::string>{"-protocol_whitelist", "file,pipe", "-format_whitelist", *list};
}

Result<std::vector<std::string>> with_media_input_options(std::vector<std::string> args) {
  std::vector<std::string> options;
  std::vector<std::string> out;
  // Room for two file inputs at four option words each; more inputs just make the vector grow.
  out.reserve(args.size() + 8);
  std::string forced;  // a demuxer named with "-f" for the coming input: a list the caller wrote itself
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Nothing is skipped here, so "-f" and its value are still copied below. Example: -f concat -i
    // /l.txt becomes -f concat -protocol_whitelist file,pipe -format_whitelist concat,<list> -i
    // /l.txt.
    if (args[i] == "-f" && i + 1 < args.size()) forced = args[i + 1];
    if (args[i] == "-i" && i + 1 < args.size()) {
      if (args[i + 1].starts_with('/')) {
        // Fetched at the first absolute input and reused for later ones; a command line without
        // such an input does not ask the helper at all.
        if (options.empty()) {
          auto o = media_input_options();
          if (!o) return o.take_error();
          options = std::move(*o);
        }
        out.insert(out.end(), options.begin(), options.end());
        // Its own demuxer stays allowed (the files such a list names were probed before it was written).
        if (!forced.empty()) out.back() = forced + "," + out.back();
      }
      // Cleared after inputs that are not files as well, so "-f lavfi" for a generated input does
      // not allow lavfi for the file input after it.
      forced.clear();
    }
    // Moving is fine at this point because the loop looks only at this argument and the next,
    // which has not been moved yet.
    out.push_back(std::move(args[i]));
  }
  return out;
}

bool refused_as_list_of_files(std::string_view stderr_text) {
  return stderr_text.find("Format not on whitelist") != std::string_view::npos;
}

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length of a "[name @ 0x1a2b] " prefix at the start of `line`, or 0.
std::size_t address_prefix(std::string_view line) {
  if (!line.starts_with('[')) return 0;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return 0;
  // The last " @ 0x" before the bracket counts, so a name may contain that text itself. For "[mov
  // @ 0x1a] x", `at` is 4, the digits are 9 to 10, the bracket is 11 and the result is 13, where
  // the message starts.
  const std::size_t at = line.substr(0, close).rfind(" @ 0x");
  if (at == std::string_view::npos || at + 5 == close) return 0;
  for (std::size_t i = at + 5; i < close; ++i)
    if (!is_hex_digit(line[i])) return 0;
  std::size_t end = close + 1;
  while (end < line.size() && line[end] == ' ') ++end;
  return end;
}

}  // namespace

std::string clean_helper_lines(std::string_view text,
                               const std::vector<std::pair<std::string, std::string>>& names, std::size_t keep) {
  std::vector<std::pair<std::string, std::string>> longest_first = names;
  // Longer paths go first: with "/t/a" and "/t/a.mp4", replacing the short one first would break
  // up the long one and leave a stray ".mp4".
  std::sort(longest_first.begin(), longest_first.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  std::vector<std::string> kept;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // Repeated because a line can carry several prefixes in a row.
    for (std::size_t p; (p = address_prefix(raw)) > 0;) raw.remove_prefix(p);
    std::string line(raw);
    // The search goes on behind the inserted text, so a replacement that contains the path is not
    // replaced again.
    for (const auto& [path, shown] : longest_first) {
      // An empty path is found at every position, and the loop below would not end.
      if (path.empty()) continue;
      for (std::size_t at = line.find(path); at != std::string::npos; at = line.find(path, at + shown.size()))
        line.replace(at, path.size(), shown);
    }
    // Blank lines are dropped before counting, so they use up none of the `keep` places.
    if (line.find_first_not_of(" \t\v\f") != std::string::npos) kept.push_back(std::move(line));
  }
  std::string out;
  // With 9 lines and `keep` 6 it starts at index 3; the comparison keeps the unsigned subtraction
  // from wrapping when there are fewer lines.
  for (std::size_t i = kept.size() > keep ? kept.size() - keep : 0; i < kept.size(); ++i) {
    if (!out.empty()) out += '\n';
    out += kept[i];
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> shown_paths(const std::vector<std::string>& args) {
  auto temp = temp_root();
  std::vector<std::pair<std::string, std::string>> names;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!args[i].starts_with('/')) continue;
    const std::filesystem::path path(args[i]);
    const std::string name = lossy_utf8(path.filename().native());
    // The added "/" keeps a sibling such as "/tmpfoo" from passing as a file inside "/tmp".
    // Without a temp root, the name prefix alone decides.
    const bool ours = name.starts_with(".~quorla-") || (temp && args[i].starts_with(temp->string() + "/"));
    if (i > 0 && args[i - 1] == "-i") names.emplace_back(args[i], ours ? "a temporary file" : name);
    else names.emplace_back(args[i], "the new file");
  }
  return names;
}

std::string helper_failure_text(const ConverterOutput& run, const std::vector<std::string>& args) {
  if (refused_as_list_of_files(run.stderr_text)) return kListOfFilesText;
  return clean_helper_lines(run.stderr_text, shown_paths(args));
}

}  // namespace quorla

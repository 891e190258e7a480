#include "core/media_inputs.h"

#include <array>
#include <sstream>

#include "core/helper_facts.h"
#include "core/process.h"
#include "core/vendor.h"

namespace quorla {
namespace {

// Demuxers that open what a file names (segments, parts, streams) or read from a device or the
// network rather than from the file.
constexpr std::array<std::string_view, 11> kFollowers = {
    "hls", "concat", "dash", "imf", "sdp", "rtp", "rtsp", "sap", "webm_dash_manifest", "lavfi", "libcdio"};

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
  if (!run->exit_code || *run->exit_code != 0) return fail("the helper could not list its demuxers");
  std::istringstream lines(run->stdout_text);
  std::string line, list;
  bool table = false;
  while (std::getline(lines, line)) {
    if (!table) {
      table = line.starts_with(" --");
      continue;
    }
    std::istringstream fields(line);
    std::string flags, name;
    if (!(fields >> flags >> name) || flags.find('D') == std::string::npos || is_follower(name)) continue;
    if (!list.empty()) list += ',';
    list += name;
  }
  if (list.empty()) return fail("the helper listed no demuxers");
  return list;
}

}  // namespace

Result<std::vector<std::string>> media_input_options() {
  auto ffprobe = ffprobe_path();
  if (!ffprobe) return ffprobe.take_error();
  auto list = helper_fact(*ffprobe, "file-demuxers", [&] { return allowed_demuxers(*ffprobe); });
  if (!list) return list.take_error();
  return std::vector<std::string>{"-protocol_whitelist", "file,pipe", "-format_whitelist", *list};
}

Result<std::vector<std::string>> with_media_input_options(std::vector<std::string> args) {
  std::vector<std::string> options;
  std::vector<std::string> out;
  out.reserve(args.size() + 8);
  std::string forced;  // a demuxer named with "-f" for the coming input: a list the caller wrote itself
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-f" && i + 1 < args.size()) forced = args[i + 1];
    if (args[i] == "-i" && i + 1 < args.size()) {
      if (args[i + 1].starts_with('/')) {
        if (options.empty()) {
          auto o = media_input_options();
          if (!o) return o.take_error();
          options = std::move(*o);
        }
        out.insert(out.end(), options.begin(), options.end());
        // Its own demuxer stays allowed (the files such a list names were probed before it was written).
        if (!forced.empty()) out.back() = forced + "," + out.back();
      }
      forced.clear();
    }
    out.push_back(std::move(args[i]));
  }
  return out;
}

bool refused_as_list_of_files(std::string_view stderr_text) {
  return stderr_text.find("Format not on whitelist") != std::string_view::npos;
}

}  // namespace quorla

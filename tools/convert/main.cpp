// quorla-convert: runs one drop through the job system the way the menu does, without a window, and
// prints how it ended. A thin shell: the jobs, the routing and the converters are the program's own.
//
//   quorla-convert [--section convert|tools|actions] [--save-to DIR] [--settings FILE] [--params FILE]
//                  [--no-office] [--timing] LABEL FILE...
//   quorla-convert --query KIND [--params FILE] FILE...
//
// A conversion (and a tool without a window of its own) is submitted as a drop on that menu item; a
// tool that has a window, or any tool given --params, as that window's apply with the parameters as
// its settings. With --save-to the drop (or the apply) goes through the "Save to" flow, where a
// stand-in for the folder dialog answers DIR at once (so DIR is remembered as the last folder, as a
// real pick would be). A drop on the actions section runs that file action ("Zip", "Copy to", ...)
// as the menu does; --save-to answers its folder dialog too ("Copy to", "Move to", and "Zip" when
// the settings ask where to save), and an action that shows nothing ends with
// {"ok":false,"shown":false}. Copy path and Open with need the program's desktop: here they fail.
// The log records go to standard error; the menu's result (or the tool window's end)
// goes to standard output as one JSON line, written the moment the result is shown; the driver then
// waits for the jobs' work after their results (the counters' file, scratch removal) before it exits.
// Exit code 0 when "ok" is true, 1 when not, 2 for bad usage. --timing adds one line to standard
// error: {"startup_ms": process start to the drop, "result_ms": drop to the shown result,
// "tail_ms": the result to the end of the jobs' remaining work}.
// The installed office suite is probed as at start-up ("office" record); --no-office counts none.
//
// --query asks the query handler of the first file's family what a tool page would ask ("probe",
// "frame", "info", ...): the parameters are the query's settings and the folder of the parameter file
// (else a fresh empty folder in the temp folder) is the tool window's cache folder. It prints
// {"ok":true,"answer":...} or {"ok":false,"message":...}. With --timing it adds
// {"startup_ms": process start to the question, "answer_ms": the question to the answer} to
// standard error.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <stdlib.h>
#include <unistd.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "av/query.h"
#include "base/leak_check.h"
#include "base/paths.h"
#include "base/thread.h"
#include "core/file_kinds.h"
#include "core/log.h"
#include "core/menu_order.h"
#include "core/office/office.h"
#include "doc/convert.h"
#include "image/convert.h"
#include "jobs/file_actions.h"
#include "jobs/job_state.h"
#include "jobs/outlets.h"
#include "jobs/run_summary.h"
#include "jobs/save_picker.h"
#include "jobs/save_to.h"
#include "jobs/submit.h"
#include "pdf/query.h"
#include "settings/stats.h"
#include "settings/store.h"

namespace {

using namespace quorla;
namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: quorla-convert [--section convert|tools|actions] [--save-to DIR] [--settings FILE] [--params FILE]\n"
    "                      [--no-office] [--timing] LABEL FILE...\n"
    "       quorla-convert --query KIND [--params FILE] FILE...\n";

struct Options {
  MenuSection section = kSectionConvert;
  std::optional<fs::path> save_to;
  std::optional<fs::path> settings;
  std::optional<fs::path> params;
  bool no_office = false;
  bool timing = false;
  std::optional<std::string> query;
  std::string label;
  std::vector<fs::path> inputs;
};

// The driver leaves through _Exit, so a sanitized build leak-checks it twice (base/leak_check.h):
// before the answer is written (a leak then leaves no answer, which fails every test that reads
// one, the report on standard error) and before the exit (what the jobs' tails lost). Each waits
// first for the job workers the drop started to be running: the first job starts them all, and the
// answer can come while the last are still being made.

[[noreturn]] void usage_error(const std::string& why) {
  std::fprintf(stderr, "quorla-convert: %s\n%s", why.c_str(), kUsage);
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  int i = 1;
  auto value = [&](const char* flag) -> std::string {
    if (i + 1 >= argc) usage_error(fmt::format("{} needs a value", flag));
    return argv[++i];
  };
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.rfind("--", 0) != 0) break;
    if (arg == "--section") {
      std::string s = value("--section");
      if (s == "convert") o.section = kSectionConvert;
      else if (s == "tools") o.section = kSectionTools;
      else if (s == "actions") o.section = kSectionActions;
      else usage_error("--section is convert, tools or actions");
    } else if (arg == "--save-to") {
      o.save_to = fs::absolute(value("--save-to"));
    } else if (arg == "--settings") {
      o.settings = fs::absolute(value("--settings"));
    } else if (arg == "--params") {
      o.params = fs::absolute(value("--params"));
    } else if (arg == "--query") {
      o.query = value("--query");
    } else if (arg == "--no-office") {
      o.no_office = true;
    } else if (arg == "--timing") {
      o.timing = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      usage_error("unknown option " + arg);
    }
  }
  if (!o.query) {
    if (i >= argc) usage_error("no label");
    o.label = argv[i++];
  }
  for (; i < argc; ++i) o.inputs.push_back(fs::absolute(argv[i]));
  if (o.inputs.empty()) usage_error("no file");
  if (o.save_to && !fs::is_directory(*o.save_to)) usage_error("--save-to is not a folder");
  return o;
}

nlohmann::json read_json_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) usage_error("cannot read " + path.string());
  try {
    return nlohmann::json::parse(in);
  } catch (const std::exception& e) {
    usage_error(fmt::format("{} is not JSON: {}", path.string(), e.what()));
  }
}

// --settings: the program's settings folder becomes a private one holding a copy of the file, so
// the file itself is never rewritten and the user's usage counters stay as they are.
std::optional<fs::path> use_settings_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) usage_error("cannot read " + file.string());
  std::string tmpl = (system_temp_dir() / "quorla-convert-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) usage_error("cannot make a settings folder in " + system_temp_dir().string());
  fs::path home = tmpl;
  fs::create_directories(home / "Quorla", ec);
  fs::copy_file(file, home / "Quorla" / "settings.json", ec);
  if (ec) usage_error("cannot copy " + file.string() + ": " + ec.message());
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  return home;
}

// The editor folder of a query asked without a parameter file: an empty folder of its own, so that
// the previews and samples a query keeps never land in the working folder.
fs::path fresh_query_folder() {
  std::string tmpl = (system_temp_dir() / "quorla-query-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) usage_error("cannot make a query folder in " + system_temp_dir().string());
  return tmpl;
}

// The one line the run ends with, and the wake-up of the main thread.
struct Ending {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<nlohmann::json> payload;

  void set(nlohmann::json p) {
    std::lock_guard lock(mu);
    if (!payload) payload = std::move(p);
    cv.notify_all();
  }
  nlohmann::json wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return payload.has_value(); });
    return *payload;
  }
};

// The query handlers of the families, by the kind of the first file.
using QueryHandler = Result<nlohmann::json> (*)(std::string_view, const std::vector<fs::path>&, const nlohmann::json&,
                                                const std::optional<fs::path>&, const CancelFlag&);

QueryHandler query_handler_for(FileKind kind) {
  switch (kind) {
    case FileKind::audio:
    case FileKind::video:
    case FileKind::gif:
      return query_media_shim;
    case FileKind::image:
    case FileKind::svg:
      return forward_image_query;
    case FileKind::pdf:
      return [](std::string_view kind, const std::vector<fs::path>& inputs, const nlohmann::json& settings,
                const std::optional<fs::path>& cache, const CancelFlag& cancel) {
        return query_pdf(kind, inputs, settings, cache.value_or(fs::current_path()), cancel);
      };
    case FileKind::doc:
      return [](std::string_view kind, const std::vector<fs::path>& inputs, const nlohmann::json& settings,
                const std::optional<fs::path>& cache, const CancelFlag& cancel) {
        return answer_documents_query(kind, inputs, settings, cache.value_or(fs::current_path()), cancel);
      };
    default:
      return nullptr;
  }
}

double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

[[noreturn]] void answer_query(const Options& opt, std::chrono::steady_clock::time_point started) {
  const auto asked = std::chrono::steady_clock::now();
  nlohmann::json settings = opt.params ? read_json_file(*opt.params) : nlohmann::json();
  const fs::path cache = opt.params ? opt.params->parent_path() : fresh_query_folder();
  const std::string kind = *opt.query;
  QueryHandler handler = query_handler_for(kind_of_path(opt.inputs.front()));
  Result<nlohmann::json> answer = handler ? handler(kind, opt.inputs, settings, cache, make_cancel_flag())
                                          : Result<nlohmann::json>(fail(fmt::format("Unknown query {}.", kind)));
  nlohmann::json line = answer.ok() ? nlohmann::json{{"ok", true}, {"answer", *answer}}
                                    : nlohmann::json{{"ok", false}, {"message", answer.error()}};
  std::string text = dump_json(line) + "\n";
  if (leaks_found()) std::_Exit(kLeakExitCode);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  if (opt.timing) {
    const std::string times = dump_json({{"startup_ms", ms_between(started, asked)},
                                         {"answer_ms", ms_between(asked, std::chrono::steady_clock::now())}}) + "\n";
    std::fwrite(times.data(), 1, times.size(), stderr);
    std::fflush(stderr);
  }
  std::_Exit(answer.ok() ? 0 : 1);
}

// The job runner's work after a result (usage counters, scratch files) runs on the worker once
// the result is out; the driver leaves only when no job is running any more.
void wait_for_job_tails() {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (running_job_count().load() != 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// When this process started, from /proc (the driver's own start-up counts too); now when unknown.
std::chrono::steady_clock::time_point process_start() {
  const auto now = std::chrono::steady_clock::now();
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return now;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // Field 22 (starttime) is the 20th after the command name.
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  std::ifstream uptime_file("/proc/uptime");
  double uptime = 0;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (!(uptime_file >> uptime) || ticks <= 0 || field.empty()) return now;
  const double started = std::strtod(field.c_str(), nullptr) / static_cast<double>(ticks);
  return now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(std::max(0.0, uptime - started)));
}

#if defined(__SANITIZE_ADDRESS__)
// Whether the run may draw text, through fontconfig, Pango and cairo: a deck or a drawing, a
// document or a sheet made into a PDF or a picture, a tool window's query.
bool may_draw_text(const Options& opt) {
  if (opt.query) return true;
  switch (kind_of_path(opt.inputs.front())) {
    case FileKind::slides:
    case FileKind::svg:
      return true;
    case FileKind::doc:
      return opt.label == "PDF" || opt.label == "JPG" || opt.label == "PNG";
    case FileKind::sheet:
      return opt.label == "PDF";
    default:
      return false;
  }
}

// The leak check of a sanitized driver tells those libraries' own losses from ours only by the whole
// stack of each allocation (tests/sanitizers/lsan.supp), and they are built without frame pointers:
// a run that may draw text unwinds every allocation in full. That makes each allocation several
// times slower (a workbook of a million rows round-trips in minutes more), so the other runs keep
// the fast unwinder. The sanitizer reads its options as the process starts: the driver starts
// itself again with the one it needs, before any work.
void unwind_as_the_run_needs(const Options& opt, char** argv) {
  constexpr std::string_view kOption = "fast_unwind_on_malloc=";
  const char* given = std::getenv("ASAN_OPTIONS");
  std::string options = given ? given : "";
  const auto last = options.rfind(kOption);
  const bool fast_now = last == std::string::npos || options.compare(last + kOption.size(), 1, "0") != 0;
  const bool fast_wanted = !may_draw_text(opt);
  if (fast_now == fast_wanted) return;
  options += fmt::format("{}{}{}", options.empty() ? "" : ":", kOption, fast_wanted ? 1 : 0);
  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
  ::execv("/proc/self/exe", argv);
  // Not started again: the run goes on with the unwinder it has.
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const auto started = process_start();
  name_main_thread();
  Options opt = parse_options(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
  unwind_as_the_run_needs(opt, argv);
#endif
  if (opt.query) answer_query(opt, started);

  nlohmann::json params = opt.params ? read_json_file(*opt.params) : nlohmann::json();
  std::optional<fs::path> private_config = opt.settings ? use_settings_file(*opt.settings) : std::nullopt;
  start_log_writer(false);
  load_settings();
  load_stats();
  if (opt.no_office) set_installed_office_apps(0);
  else probe_installed_office_apps();

  Ending ending;
  JobOutlets outlets = default_job_outlets();
  outlets.show_menu_result = [&](bool ok, const std::string& message, const std::string& detail, std::uint64_t) {
    bool calm = !ok && message == "Cancelled, nothing saved";
    ending.set({{"ok", ok}, {"calm", calm}, {"message", message}, {"detail", detail},
                {"converted", converted_total()}, {"stats", current_stats()}});
  };
  outlets.finish_tool_apply = [&](const ToolWindowRequest&, const std::string&, const ConverterResult& result,
                                  double, bool already_small) {
    RunCounts one{1, 1, result.ok() ? 1u : 0u, result.ok() ? 0u : 1u, 0, already_small ? 1u : 0u, 0};
    auto s = compose_run_summary(one, result.ok() ? std::nullopt : std::optional<std::string>(result.error()),
                                 result.ok() ? std::optional<fs::path>(result.value()) : std::nullopt);
    bool calm = !s.ok && s.message == "Cancelled, nothing saved";
    ending.set({{"ok", s.ok}, {"calm", calm}, {"message", s.message}, {"detail", s.detail},
                {"out", result.ok() ? nlohmann::json(path_text(result.value())) : nlohmann::json()}});
  };
  // A file action that shows nothing ends with its "action" record.
  outlets.log = [&ending, write = outlets.log](std::string_view kind, const nlohmann::json& fields) {
    if (write) write(kind, fields);
    if (kind == "action" && !fields.contains("message")) ending.set({{"ok", false}, {"shown", false}});
  };
  set_job_outlets(std::move(outlets));

  if (opt.save_to) {
    set_folder_dialog([folder = *opt.save_to](const FolderDialogRequest& request) {
      if (request.on_hidden_owner) request.on_hidden_owner(false);
      return FolderChoice::picked(folder);
    });
    set_save_folder_picker([folder = *opt.save_to](std::uint64_t id, const std::optional<fs::path>& hint,
                                                   const std::optional<std::string>& owner) {
      return pick_save_folder(id, hint, owner, [&folder](const FolderDialogRequest& request) {
        if (request.on_hidden_owner) request.on_hidden_owner(false);
        return FolderChoice::picked(folder);
      });
    });
  }

  const auto dropped = std::chrono::steady_clock::now();
  auto kind = kind_of_path(opt.inputs.front());
  bool tool_window = opt.section == kSectionTools && (tool_id(kind, opt.label) || opt.params);
  if (opt.section == kSectionActions) {
    start_file_action_thread(1, opt.label, opt.inputs);
  } else if (tool_window) {
    ToolWindowRequest request;
    request.window = "tool-1";
    request.cache_folder = opt.params ? opt.params->parent_path() : fs::current_path();
    request.settings = params;
    request.window_id = 1;
    if (!opt.save_to) {
      submit_tool_job(opt.label, kind, opt.inputs, std::move(request), std::nullopt);
    } else if (auto started = start_tool_save_to_thread(std::nullopt, std::move(request), opt.inputs, opt.label,
                                                        kind);
               !started) {
      std::fprintf(stderr, "quorla-convert: %s\n", started.error().c_str());
      std::exit(2);
    }
  } else if (opt.save_to) {
    start_save_to_thread(1, opt.section, opt.label, opt.inputs);
  } else {
    submit_jobs(1, opt.section, opt.label, opt.inputs, std::nullopt);
  }

  nlohmann::json end = ending.wait();
  const auto shown = std::chrono::steady_clock::now();
  std::string line = dump_json(end) + "\n";
  if (leaks_found()) std::_Exit(kLeakExitCode);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  wait_for_job_tails();
  const auto finished = std::chrono::steady_clock::now();
  drain_log(std::chrono::seconds(2));
  if (opt.timing) {
    std::string times = dump_json({{"startup_ms", ms_between(started, dropped)},
                                   {"result_ms", ms_between(dropped, shown)},
                                   {"tail_ms", ms_between(shown, finished)}}) + "\n";
    std::fwrite(times.data(), 1, times.size(), stderr);
  }
  std::fflush(stderr);
  if (private_config) {
    std::error_code ec;
    fs::remove_all(*private_config, ec);
  }
  // Workers and the log thread are detached and never end; leave without running static destructors.
  if (leaks_found()) std::_Exit(kLeakExitCode);
  std::_Exit(end.value("ok", false) ? 0 : 1);
}

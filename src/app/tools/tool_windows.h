// The tool windows: a drop on a tool with a page of its own opens a frameless window on that page;
// the page asks for its start data, previews through queries the families answer, imports pictures,
// saves through the job system (progress and result come back as events) and closes. Every command
// and every background step finds the window's session in the registry by its label first.
//
// Threads: the commands run on the UI thread except "tool_query" (a thread of the command handler,
// which starts and joins the query's own "quorla-query"); opening runs on "quorla-editor-open",
// showing on "quorla-editor-show", closing on "quorla-editor-destroy" and "quorla-editor-close".
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/tools/host.h"
#include "app/tools/session.h"
#include "app/start/services.h"
#include "base/result.h"
#include "core/log.h"
#include "desktop/scheme.h"
#include "jobs/outlets.h"
#include "jobs/records.h"

namespace quorla {

// --- opening --------------------------------------------------------------------------------------

inline constexpr int kToolWindowMinWidth = 520;
inline constexpr int kToolWindowMinHeight = 420;

// The drop target's hand-off (the menu has closed with "editor"): starts "quorla-editor-open".
void start_tool_window_open(std::uint64_t drop_id, FileKind kind, std::string label, std::string page,
                            std::vector<std::filesystem::path> paths);

// The open thread's body: reuse an identical open window, or number, build, place and (after 2.5 s
// without "tool_init") show a new one.
void open_tool_window(std::uint64_t drop_id, FileKind kind, const std::string& label, const std::string& page,
                      std::vector<std::filesystem::path> paths, std::chrono::steady_clock::time_point dropped_at);

// Marks the window shown once and presents it on "quorla-editor-show"; `reason` is "tool_init" or
// "fallback".
void show_tool_window(const std::string& label, const std::string& reason);

// The window's rect: at least 520 x 420 logical pixels times the scale, at most the work area,
// centred on (cx, cy) where it fits, pushed back inside the work area where it does not.
ScreenRect fit_tool_window_rect(const WorkArea& area, double w, double h, std::int32_t cx, std::int32_t cy);

// The page's default size in logical pixels.
std::pair<int, int> tool_window_size(std::string_view page);
// "Crop photo.jpg" for one input, "Crop 3 files" for several.
std::string tool_window_title(std::string_view label, const std::vector<std::filesystem::path>& inputs);

// --- page start, page log, events -------------------------------------------------------------------

Result<json> init_tool_page(const std::string& window);
// One row per input: {"index", "name", "ext", "bytes", "url"} with `origin` + "/in/<index>".
json build_input_rows(const std::vector<std::filesystem::path>& inputs, std::string_view origin);
Status log_tool_page_message(const std::string& window, const std::string& what, const std::string& text);
// Tests: the run's count of page log records back to 0.
void reset_page_log_count_for_tests();

// The job system's outlets of a window's save.
void report_tool_progress(const ToolWindowRequest& request, float fraction);
void finish_tool_apply(const ToolWindowRequest& request, const std::string& label, const ConverterResult& outcome,
                       double ms, bool already_small, const std::string& note = {});

// --- resize, reveal, cancel ---------------------------------------------------------------------------

Status resize_tool_window(const std::string& window, double w, double h);
Status reveal_saved_file(const std::string& window);
Status cancel_tool_jobs(const std::string& window);

// --- closing ----------------------------------------------------------------------------------------

Status close_tool_window(const std::string& window);
// The window is gone (Destroyed): ends its session on "quorla-editor-close".
void on_tool_window_destroyed(const std::string& label);
// Ends one session once however many ask: flags set, jobs cancelled, the eraser told, the cache
// folder deleted (25 attempts 200 ms apart), "editor_close" written.
void end_editor_session(const std::string& label, const std::string& origin);
// Quit or an update: every session ended with `origin`, then its window destroyed.
void close_all_tool_windows(std::string_view origin);

// --- apply ----------------------------------------------------------------------------------------

// The structural check of a page's JSON value (the params of "tool_apply", the args of "tool_query"):
// none when it passes, else the message.
std::optional<std::string> check_params_shape(const json& value, const std::string& key, int depth);
Result<json> apply_tool_settings(const std::string& window, const json& params);

// --- import ---------------------------------------------------------------------------------------

Result<json> import_picture(const std::string& window, const std::string& name, const std::string& data);

// --- queries --------------------------------------------------------------------------------------

// The one shape of the families' query entries: op, inputs, args, the window's cache folder and the
// query's cancel flag; a JSON value or a message.
using QueryHandler = std::function<Result<json>(std::string_view op, const std::vector<std::filesystem::path>& inputs,
                                                const json& args, const std::filesystem::path& cache,
                                                const CancelFlag& cancel)>;
// The handler of a window's kind (a sheet window of the tool "PDF" is a document window).
QueryHandler query_handler_for(FileKind kind, std::string_view tool_label);
// Tests: answers in place of the families; empty restores them.
void set_query_handler_choice(std::function<QueryHandler(FileKind, std::string_view)> choice);

std::optional<std::string> check_query_args(std::string_view op, const json& args);
// Puts "url" beside every safe "file" name at any depth; the message when a name is not safe. A family that
// answers a whole path inside the session's `cache` folder has it turned into the name within it first.
std::optional<std::string> add_file_urls(json& value, std::string_view origin, const std::filesystem::path& cache = {});
Result<json> run_tool_query_command(const std::string& window, const std::string& op, const json& args);

// At most three queries of one session run at once; the rest wait (0.2 s steps) unless cancelled.
std::uint64_t admit_query(std::uint64_t session_id, const QueryCancelFlag& flag);
void release_query_slot(std::uint64_t ticket);

// --- the page file server -------------------------------------------------------------------------

// The address pages use for a session's files: the loopback server with the session's token
// ("http://127.0.0.1:PORT/TOKEN"), or the program's scheme when the server could not start.
std::string file_server_origin(std::string_view token);
// Starts the loopback server on first use; later calls do nothing. Never call it with the registry
// locked (it may start a thread): file_server_origin calls it too.
void ensure_file_server();

struct PageFileAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order the answer has them
  std::string body;
};
PageFileAnswer status_response(int status);
PageFileAnswer preflight_response();
// One request of the window `label` for `path` ("/in/0", "/cache/x.png"), with an optional Range.
PageFileAnswer respond_page_file(const std::string& label, std::string_view path,
                                 const std::optional<std::string>& range);

// --- wiring ---------------------------------------------------------------------------------------

// The bodies of the nine page commands.
ToolWindowCommands tool_window_commands();
// The "quorla" scheme's handler: the requesting web view names the window.
SchemeResponse handle_page_file_request(const SchemeRequest& request);
// Start-up: the job outlets of a window's save, the drop target's hand-off and the tray's Quit.
void install_tool_windows(JobOutlets& outlets);

// The tool pages' content security policy, and the headers of a page of the app origin.
std::string_view tool_page_policy();
std::vector<std::pair<std::string, std::string>> tool_page_headers(std::string_view page);

}  // namespace quorla

// The page start ("tool_init"), the page log, the save's events, and the small commands: resize,
// reveal, cancel, close; and the one end of a session.
#include <atomic>

#include "app/tools/tool_windows.h"
#include "base/path_text.h"
#include "base/text.h"
#include "base/thread.h"
#include "image/convert.h"
#include "jobs/cancel.h"
#include "jobs/run_summary.h"
#include "settings/settings.h"
#include "settings/stats.h"
#include "settings/store.h"

namespace quorla {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Answers the commands of a tool window's page by finding its session, by window label, in a
// registry shared under a lock. Commands copy what they need out of the session and release the
// lock before they call the window host or cancel jobs, because a session pointer holds only while
// the lock is held. A save reports back through progress and done events, and leaves its output
// path in the session for a later reveal. The ways of closing lead to end_editor_session, which
// takes the session out of the registry first, so a second call for the same window finds nothing
// and returns.
constexpr std::uint32_t kMaxPageLogRecords = 200;
constexpr int kCacheDeleteAttempts = 25;
constexpr auto kCacheDeletePause = 200ms;

std::atomic<std::uint32_t> g_page_log_count{0};

// Setting a flag that is already set changes nothing, so a cancel, a close and the session's end
// may each go over the same list.
void set_all(const std::vector<QueryCancelFlag>& flags) {
  for (const auto& f : flags)
    if (f) f->exchange(true);
}

// Removes the folder without following links; true when it is gone.
bool delete_cache_folder(const fs::path& folder) {
  auto host = tool_window_host();
  // With 25 attempts and a 200 ms pause after each failed one, a folder that stays locked holds
  // the calling thread for about 5 seconds.
  for (int attempt = 0; attempt < kCacheDeleteAttempts; ++attempt) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is missing still counts as
    // present and gets removed.
    if (fs::symlink_status(folder, ec).type() == fs::file_type::not_found) return true;
    std::error_code removed;
    fs::remove_all(folder, removed);  // removes links themselves, never what they point to
    if (!removed) return true;
    host->sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kCacheDeletePause));
  }
  return false;
}

}  // namespace

// --- page start, page log, events ------------------------------------------------------------------

json build_input_rows(const std::vector<fs::path>& inputs, std::string_view origin) {
  // Made as an array explicitly, so that no inputs give the page [] and not null.
  json rows = json::array();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::error_code ec;
    // On failure file_size returns the largest value of its type, so the row tests ec and says 0
    // bytes for a file that cannot be read.
    auto size = fs::file_size(inputs[i], ec);
    rows.push_back({{"index", i},
                    {"name", path_text(inputs[i].filename())},
                    {"ext", lowercase_extension(inputs[i])},
                    {"bytes", ec ? 0 : static_cast<std::uint64_t>(size)},
                    {"url", fmt::format("{}/in/{}", origin, i)}});
  }
  return rows;
}

Result<json> init_tool_page(const std::string& window) {
  ensure_file_server();  // started (a thread) before the registry is locked
  json answer;
  {
    auto registry = lock_editor_registry();
    EditorSession* s = find_open_editor(registry.sessions(), window);
    if (!s) return fail(kEditorClosed);
    json rows = build_input_rows(s->inputs, file_server_origin(s->token));
    Settings settings = current_settings();
    tool_log("editor_init", {{"id", s->id}, {"ms", duration_ms(std::chrono::steady_clock::now() - s->opened_at)}});
    answer = {{"id", s->id},
              {"label", s->tool_label},
              {"page", s->page},
              {"kind", kind_key(s->kind)},
              {"inputs", std::move(rows)},
              {"settings",
               {{"color", settings.color},
                {"style", settings.style},
                {"theme", settings.theme},
                {"ink", settings.ink},
                {"quor", quor_to_json(settings.quor)},
                {"stats", current_stats()}}},
              {"office", installed_office_apps()},
              {"converted", converted_total()}};
  }
  // Reached only when the session was found; the block above has released the registry by then.
  show_tool_window(window, "tool_init");
  return answer;
}

Status log_tool_page_message(const std::string& window, const std::string& what, const std::string& text) {
  std::string label;
  {
    auto registry = lock_editor_registry();
    EditorSession* s = find_open_editor(registry.sessions(), window);
    if (!s) return fail(kEditorClosed);
    label = s->tool_label;
  }
  // fetch_add returns the count before this call, so the values 0 to 199 pass and 200 records are
  // written. The count is shared by all windows, and past the limit the page still gets success.
  // Messages from unknown windows have returned above and use up nothing.
  if (g_page_log_count.fetch_add(1) >= kMaxPageLogRecords) return {};
  tool_log("editor_error",
           {{"window", window}, {"label", label}, {"what", std::string(utf8_prefix(what, 40))}, {"text", std::string(utf8_prefix(text, 2000))}});
  return {};
}

void reset_page_log_count_for_tests() { g_page_log_count = 0; }

void report_tool_progress(const ToolWindowRequest& request, float fraction) {
  auto host = tool_window_host();
  if (!host->app_ready()) return;
  if (std::isnan(fraction)) return;  // no JSON form: nothing is sent
  // Infinities become 0 or 1 here, so with NaN already turned away the event carries a finite
  // number.
  fraction = std::clamp(fraction, 0.0f, 1.0f);
  (void)host->emit(request.window, "tool:progress", {{"fraction", fraction}});
}

// Turns a save's outcome into page text, updates the session, then logs and sends "tool:done". The
// event's "calm" field compares the error with one exact sentence, so rewording that sentence
// where it is produced would make a cancel look like a failure.
void finish_tool_apply(const ToolWindowRequest& request, const std::string& label, const ConverterResult& outcome,
                       double ms, bool already_small, const std::string& note) {
  bool ok = outcome.ok();
  std::string message, detail;
  if (ok) {
    // The line a menu shows for one saved file, its note after it.
    RunCounts one{.total = 1, .finished = 1, .saved = 1, .already_small = already_small ? 1u : 0u};
    std::optional<NotedResult> noted;
    if (!note.empty()) noted = NotedResult{path_text(outcome->filename()), note};
    message = compose_run_summary(one, std::nullopt, *outcome, noted).message;
  } else {
    const std::string& text = outcome.error();
    // The first line of an error is the message and the rest its detail: "Cannot read.\nBad
    // header" gives "Cannot read." and "Bad header". Without a line break find gives npos, and
    // substr then takes the whole text as the message.
    auto lf = text.find('\n');
    message = std::string(trim_space(std::string_view(text).substr(0, lf)));
    detail = lf == std::string::npos ? std::string() : std::string(trim_space(std::string_view(text).substr(lf + 1)));
    if (message.empty() && detail.empty()) message = "Something went wrong.";
  }
  {
    auto registry = lock_editor_registry();
    // The session may have ended while the save ran; the log line and the event do not depend on
    // it. A failed save keeps the earlier last_output, so the last good file can still be
    // revealed.
    if (EditorSession* s = find_open_editor(registry.sessions(), request.window)) {
      s->saving = false;
      if (ok) s->last_output = *outcome;
    }
  }
  tool_log("editor_apply", {{"id", request.window_id},
                            {"label", label},
                            {"ok", ok},
                            {"out", ok ? json(path_text(*outcome)) : json(nullptr)},
                            {"ms", ms},
                            {"error", ok ? json(nullptr) : json(outcome.error())}});
  auto host = tool_window_host();
  if (!host->app_ready()) return;
  // The page gets the file name alone, while the log above has the whole path; null stands for no
  // output.
  json out = nullptr;
  if (ok && outcome->has_filename()) out = path_text(outcome->filename());
  (void)host->emit(request.window, "tool:done",
                   {{"ok", ok},
                    {"calm", !ok && outcome.error() == "Cancelled, nothing saved"},
                    {"message", message},
                    {"detail", detail},
                    {"out", out}});
}

// --- resize, reveal, cancel -------------------------------------------------------------------------

Status resize_tool_window(const std::string& window, double w, double h) {
  {
    auto registry = lock_editor_registry();
    EditorSession* s = find_open_editor(registry.sessions(), window);
    if (!s) return fail(kEditorClosed);
    if (s->resized) return fail("Already resized.");
    // NaN is false in every comparison, so w <= 0 would let it through without the isfinite tests.
    // A refused size returns before resized is set and leaves the one resize unused.
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) return fail("Bad size.");
    s->resized = true;
  }
  auto host = tool_window_host();
  auto current = host->window_rect(window);
  if (!current) return current.take_error();
  // The window's centre picks the work area and is handed on to the fitting: x 100 and width 800
  // give cx 500.
  std::int32_t cx = current->x + current->width / 2, cy = current->y + current->height / 2;
  WorkArea area = host->work_area_at(cx, cy);
  ScreenRect rect = fit_tool_window_rect(area, w, h, cx, cy);
  host->place(window, rect);
  tool_log("editor_resize", {{"window", window}, {"w", w}, {"h", h}, {"rect", {rect.x, rect.y, rect.width, rect.height}}});
  return {};
}

Status reveal_saved_file(const std::string& window) {
  fs::path output;
  {
    auto registry = lock_editor_registry();
    EditorSession* s = find_open_editor(registry.sessions(), window);
    if (!s) return fail(kEditorClosed);
    if (!s->last_output) return fail("Nothing saved yet.");
    output = *s->last_output;
  }
  auto host = tool_window_host();
  // With an error code is_directory does not throw; an output that has since been deleted counts
  // as no folder and goes to show_in_file_manager.
  std::error_code ec;
  // A folder output (frames, pages) is opened itself; a file is shown selected in its folder.
  Status shown = fs::is_directory(output, ec) ? host->open_folder(output) : host->show_in_file_manager(output);
  if (!shown) {
    // The host's own error goes to the log only; the page gets a fixed sentence.
    tool_log("error", {{"where", "tool_reveal"}, {"error", shown.error()}});
    return fail("Could not open the folder.");
  }
  return {};
}

Status cancel_tool_jobs(const std::string& window) {
  std::uint64_t id = 0;
  {
    auto registry = lock_editor_registry();
    EditorSession* s = find_open_editor(registry.sessions(), window);
    if (!s) return fail(kEditorClosed);
    // Queries are stopped through flags the session holds, jobs through the window's id once the
    // lock is released. The session itself stays open.
    set_all(s->query_flags);
    id = s->id;
  }
  CancelCounts counts = cancel_tool_window_jobs(id);
  tool_log("editor_cancel", {{"id", id}, {"jobs_dropped", counts.dropped}, {"jobs_signalled", counts.signalled}});
  return {};
}

// --- closing ----------------------------------------------------------------------------------------

Status close_tool_window(const std::string& window) {
  {
    auto registry = lock_editor_registry();
    if (!find_open_editor(registry.sessions(), window)) return fail(kEditorClosed);
  }
  {
    // The lock was released after the check above, so the session may have ended in between; that
    // counts as closed, not as an error.
    auto registry = lock_editor_registry();
    auto it = registry.sessions().find(window);
    if (it == registry.sessions().end()) return {};
    // The first reason stays, and end_editor_session logs it in place of its own origin.
    if (!it->second.closing_reason) it->second.closing_reason = "tool_close";
    set_all(it->second.query_flags);
  }
  // The command returns without waiting for the window to go, so the thread holds its own copy of
  // the label. It ends the session itself only when there is no window or destroying it failed;
  // otherwise that is left to on_tool_window_destroyed.
  auto thread = spawn_thread("quorla-editor-destroy", kDefaultStack, [window] {
    auto host = tool_window_host();
    if (!host->has_window(window)) {
      end_editor_session(window, "no_window");
      return;
    }
    if (!host->destroy(window)) end_editor_session(window, "destroy_failed");
  });
  if (thread) thread->detach();
  return {};
}

void on_tool_window_destroyed(const std::string& label) {
  // Ending a session can wait seconds for its cache folder, so it runs away from the thread that
  // reports the destroyed window.
  auto thread = spawn_thread("quorla-editor-close", kDefaultStack, [label] { end_editor_session(label, "window"); });
  if (thread) thread->detach();
}

void end_editor_session(const std::string& label, const std::string& origin) {
  std::optional<EditorSession> session;
  {
    auto registry = lock_editor_registry();
    auto it = registry.sessions().find(label);
    if (it == registry.sessions().end()) return;
    session = std::move(it->second);
    registry.sessions().erase(it);
    // Raised under the same lock as the erase, so a reader holding the lock finds the session
    // either in the map or counted as ending.
    ++registry.ending();
  }
  // Lowers the count on every way out, an exception included. Its destructor takes the registry
  // lock, so the lock must not be held when this function returns.
  struct Ended {
    ~Ended() { --lock_editor_registry().ending(); }
  } ended;
  // Queries and jobs are told to stop before the folder is deleted, and the retries there give
  // them time to let go of its files.
  set_all(session->query_flags);
  // Counts the flags the session held, including empty ones and those already set.
  std::size_t queries = session->query_flags.size();
  CancelCounts counts = cancel_tool_window_jobs(session->id);
  if (session->tool_label == "Erase" && !session->inputs.empty()) forward_eraser_forget(session->inputs.front());
  bool deleted = delete_cache_folder(session->cache_dir);
  tool_log("editor_close", {{"id", session->id},
                            {"reason", session->closing_reason.value_or(origin)},
                            {"cache_deleted", deleted},
                            {"jobs_dropped", counts.dropped},
                            {"jobs_signalled", counts.signalled},
                            {"queries_cancelled", queries}});
}

void close_all_tool_windows(std::string_view origin) {
  std::vector<std::string> labels;
  {
    auto registry = lock_editor_registry();
    // The labels are copied first because end_editor_session erases from this map, which would
    // break a loop running over it.
    for (const auto& [key, s] : registry.sessions()) labels.push_back(key);
  }
  auto host = tool_window_host();
  for (const auto& label : labels) {
    {
      auto registry = lock_editor_registry();
      // Unlike close_tool_window, this replaces a reason already set.
      if (EditorSession* s = find_open_editor(registry.sessions(), label)) s->closing_reason = std::string(origin);
    }
    // Runs on the calling thread, one window after another, so the waits for stuck cache folders
    // add up. The session is gone before its window is destroyed, so a later
    // on_tool_window_destroyed for it has nothing to end.
    end_editor_session(label, std::string(origin));
    if (host->app_ready() && host->has_window(label)) (void)host->destroy(label);
  }
}

}  // namespace quorla

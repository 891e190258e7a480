// Opening and showing tool windows: the open thread (reuse, button wait, numbering, build, placing,
// the 2.5 s fallback) and the show thread.
#include <cmath>
#include <limits>

#include "app/tools/tool_windows.h"
#include "base/path_text.h"
#include "base/thread.h"
#include "app/start/editor_cache.h"

namespace quorla {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// After this long the window is built even if the button is still down.
constexpr auto kButtonWait = 3s;
constexpr auto kToolButtonPoll = 20ms;
// Counted from the placing of the window, not from the drop.
constexpr auto kShowFallback = 2500ms;

double ms_since(std::chrono::steady_clock::time_point since) {
  return duration_ms(std::chrono::steady_clock::now() - since);
}

// Casting a double outside the int32 range is undefined behaviour, so both ends are tested before
// the cast. NaN would fail both tests and reach the cast, so it is caught first.
std::int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  v = std::round(v);
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// Paths compare by their components: a doubled or trailing separator does not count.
bool same_inputs(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
  // Pairs are compared by index, so the same files in another order count as different inputs.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = a[i].lexically_normal(), y = b[i].lexically_normal();
    // lexically_normal keeps a trailing separator as an empty file name, so "/a/b/" and "/a/b"
    // would differ. Taking parent_path of the one without a file name makes both "/a/b".
    if (x.has_filename() != y.has_filename()) {
      x = x.has_filename() ? x : x.parent_path();
      y = y.has_filename() ? y : y.parent_path();
    }
    if (x != y) return false;
  }
  return true;
}

// The window number and its fresh cache folder; none when the folder cannot be made (logged).
std::optional<std::pair<std::uint64_t, fs::path>> number_window() {
  fs::path root = editor_cache_dir();
  for (;;) {
    // Each turn takes a new number, so a folder that could not be cleared is passed over and not
    // tried again.
    std::uint64_t n = take_tool_window_id();
    fs::path folder = root / std::to_string(n);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link under this name also counts as a
    // leftover, and remove_all deletes the link, not its target. If the status cannot be read,
    // clearing is skipped and create_directories decides.
    if (fs::symlink_status(folder, ec).type() != fs::file_type::not_found && !ec) {
      // A leftover of an earlier run: cleared and reused, or skipped when it cannot be cleared.
      std::error_code removed;
      fs::remove_all(folder, removed);
      if (removed) continue;
    }
    std::error_code made;
    fs::create_directories(folder, made);
    if (made) {
      tool_log("error", {{"where", "editor cache"}, {"error", made.message()}, {"path", path_text(folder)}});
      return std::nullopt;
    }
    return std::make_pair(n, folder);
  }
}

}  // namespace

// Raises the logical size to the minimum, scales it to screen pixels, then caps it to the work
// area, so the area wins over the minimum. With minimums below 900 x 600, that size at scale 2 on
// a 1920 x 1040 area becomes 1800 x 1200, capped to 1800 x 1040; around the centre (960, 520) it
// lands at (60, 0).
ScreenRect fit_tool_window_rect(const WorkArea& area, double w, double h, std::int32_t cx, std::int32_t cy) {
  auto side = [&](double logical, int minimum, std::int64_t room) {
    std::int64_t v = saturate(std::max(logical, static_cast<double>(minimum)) * area.scale);
    v = std::min<std::int64_t>(v, room);
    return static_cast<std::int32_t>(std::max<std::int64_t>(v, 1));
  };
  // Sums and differences of screen coordinates are taken in 64 bits, since two int32 values can
  // overflow 32.
  std::int64_t room_w = std::int64_t{area.right} - area.left, room_h = std::int64_t{area.bottom} - area.top;
  ScreenRect r;
  r.width = side(w, kToolWindowMinWidth, room_w);
  r.height = side(h, kToolWindowMinHeight, room_h);
  // With no usable work area the clamping has no range: the window keeps its centre.
  auto clamp_into = [](std::int64_t v, std::int64_t low, std::int64_t high) {
    if (high < low) return v;
    return std::clamp(v, low, high);
  };
  r.x = static_cast<std::int32_t>(clamp_into(std::int64_t{cx} - r.width / 2, area.left, std::int64_t{area.right} - r.width));
  r.y = static_cast<std::int32_t>(clamp_into(std::int64_t{cy} - r.height / 2, area.top, std::int64_t{area.bottom} - r.height));
  return r;
}

// Expects the bare page name, such as "photo-crop", which gives 1000 x 720; with a folder in front
// it would get the default. The sizes are logical pixels.
std::pair<int, int> tool_window_size(std::string_view page) {
  auto starts = [&](std::string_view p) { return page.substr(0, p.size()) == p; };
  if (starts("photo-") || starts("video-") || starts("pdf-")) return {1000, 720};
  if (starts("audio-")) return {900, 600};
  if (page == "metadata") return {640, 640};
  if (page == "compress") return {720, 600};
  return {800, 600};
}

// A single input is named and any other number is counted: "Crop a.jpg" or "Crop 3 files".
std::string tool_window_title(std::string_view label, const std::vector<fs::path>& inputs) {
  if (inputs.size() == 1) return fmt::format("{} {}", label, path_text(inputs.front().filename()));
  return fmt::format("{} {} files", label, inputs.size());
}

void start_tool_window_open(std::uint64_t drop_id, FileKind kind, std::string label, std::string page,
                            std::vector<fs::path> paths) {
  // Taken before the thread starts, so the logged times include its start-up.
  auto dropped_at = std::chrono::steady_clock::now();
  // The thread is detached and outlives this call, so the lambda holds its own copies. It is
  // mutable so that the paths can be moved out of it.
  auto thread = spawn_thread("quorla-editor-open", kDefaultStack,
                             [=, label = std::move(label), page = std::move(page), paths = std::move(paths)]() mutable {
                               open_tool_window(drop_id, kind, label, page, std::move(paths), dropped_at);
                             });
  if (!thread) {
    tool_log("error", {{"where", "editor open spawn"}, {"error", thread.error()}});
    return;
  }
  thread->detach();
}

// Blocks through the button wait, the build and the fallback sleep, so it needs a thread of its
// own. The registry is locked in short blocks that end before any host call, as present alone may
// wait 3 s.
void open_tool_window(std::uint64_t drop_id, FileKind kind, const std::string& label, const std::string& page,
                      std::vector<fs::path> paths, std::chrono::steady_clock::time_point dropped_at) {
  auto host = tool_window_host();
  if (!host->app_ready()) return;

  // Files of another kind are left out without a record; the open fails only when none remain.
  std::vector<fs::path> inputs;
  for (auto& p : paths)
    if (kind_of_path(p) == kind) inputs.push_back(std::move(p));
  if (inputs.empty()) {
    tool_log("error", {{"where", "editor open"}, {"error", "no files of the kind"}});
    return;
  }

  // Holds a copy of the label, because the session may go away once the lock is released.
  std::optional<std::string> reuse;
  {
    auto registry = lock_editor_registry();
    for (auto& [key, s] : registry.sessions())
      if (!s.closing_reason && s.tool_label == label && same_inputs(s.inputs, inputs)) {
        reuse = s.window_label;
        break;
      }
  }
  // A session whose window is not there is not reused; the code goes on to open a new window.
  if (reuse && host->has_window(*reuse)) {
    bool foreground = host->present(*reuse);
    tool_log("editor_open", {{"id", tool_window_number(*reuse)},
                             {"drop", drop_id},
                             {"label", label},
                             {"page", page},
                             {"reused", true},
                             {"ms", ms_since(dropped_at)},
                             {"foreground", foreground}});
    return;
  }

  auto wait_began = std::chrono::steady_clock::now();
  while (host->primary_button_down() && std::chrono::steady_clock::now() - wait_began < kButtonWait)
    host->sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kToolButtonPoll));

  auto numbered = number_window();
  if (!numbered) return;
  auto [n, folder] = *numbered;

  EditorSession session;
  session.inputs = inputs;
  session.cache_dir = folder;
  session.window_label = tool_window_label(n);
  session.opened_at = dropped_at;
  session.tool_label = label;
  session.page = page;
  session.id = n;
  session.kind = kind;
  session.token = new_session_token();
  // Copied before the session is moved into the registry, as the label serves as key here and in
  // every later lookup.
  const std::string window = session.window_label;
  {
    // Registered before the build, because the page may ask for its files as soon as it loads, and
    // respond_page_file answers 403 for a label without an open session.
    auto registry = lock_editor_registry();
    registry.sessions().insert_or_assign(window, std::move(session));
  }

  auto [w, h] = tool_window_size(page);
  ToolWindowSpec spec;
  spec.label = window;
  spec.page = "tools/" + page + ".html";
  spec.title = tool_window_title(label, inputs);
  spec.width = w;
  spec.height = h;
  spec.on_destroyed = [](const std::string& gone) { on_tool_window_destroyed(gone); };
  auto build_start = std::chrono::steady_clock::now();
  if (Status built = host->build(spec); !built) {
    tool_log("error", {{"where", "editor window"}, {"error", built.error()}});
    // The session is already registered, so a failed build has to end it here.
    end_editor_session(window, "build_failed");
    return;
  }
  double build_ms = ms_since(build_start);
  {
    auto registry = lock_editor_registry();
    // Looked up again instead of keeping a pointer: the window may have been closed during the
    // build, and then there is nothing to update.
    if (EditorSession* s = find_open_editor(registry.sessions(), window)) s->build_ms = build_ms;
  }

  // The pointer only picks the monitor; the window is centred in that monitor's work area, not at
  // the pointer. Without a pointer position the screen origin picks it.
  auto pointer = host->pointer().value_or(std::make_pair(0, 0));
  WorkArea area = host->work_area_at(pointer.first, pointer.second);
  std::int32_t cx = (area.left + area.right) / 2, cy = (area.top + area.bottom) / 2;
  ScreenRect rect = fit_tool_window_rect(area, w, h, cx, cy);
  host->place(window, rect);

  tool_log("editor_window", {{"id", n},
                             {"drop", drop_id},
                             {"label", label},
                             {"page", page},
                             {"kind", kind_key(kind)},
                             {"inputs", inputs.size()},
                             {"build_ms", build_ms},
                             {"ms", ms_since(dropped_at)},
                             {"rect", {rect.x, rect.y, rect.width, rect.height}},
                             {"scale", area.scale}});

  host->sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kShowFallback));
  bool fallback = false;
  {
    auto registry = lock_editor_registry();
    // A session closed during the sleep is not found, so fallback stays false and no error is
    // logged.
    if (EditorSession* s = find_open_editor(registry.sessions(), window)) fallback = !s->shown;
  }
  if (fallback) {
    tool_log("error", {{"where", "editor"}, {"id", n}, {"error", "page did not call tool_init"}, {"page", page}});
    // The page may get its window shown between the check above and this call; show_tool_window
    // tests the flag again, so the window is not presented twice.
    show_tool_window(window, "fallback");
  }
}

void show_tool_window(const std::string& label, const std::string& reason) {
  std::chrono::steady_clock::time_point opened_at;
  std::string tool_label, page;
  std::uint64_t id = 0;
  double build_ms = 0;
  {
    auto registry = lock_editor_registry();
    EditorSession* s = find_open_editor(registry.sessions(), label);
    // The flag is tested and set under one lock, so when the page and the fallback arrive together
    // only one of them goes on. The fields are copied out here because the session may be gone
    // when the record is written.
    if (!s || s->shown) return;
    s->shown = true;
    opened_at = s->opened_at;
    tool_label = s->tool_label;
    page = s->page;
    id = s->id;
    build_ms = s->build_ms;
  }
  auto host = tool_window_host();
  if (!host->has_window(label)) return;
  // present may wait for the UI thread, so it runs on a thread of its own and the caller returns
  // at once.
  auto thread = spawn_thread("quorla-editor-show", kDefaultStack, [=] {
    bool foreground = tool_window_host()->present(label);
    tool_log("editor_open", {{"id", id},
                             {"label", tool_label},
                             {"page", page},
                             {"ms", ms_since(opened_at)},
                             {"build_ms", build_ms},
                             {"foreground", foreground},
                             {"by", reason}});
  });
  if (thread) thread->detach();
}

}  // namespace quorla

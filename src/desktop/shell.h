// The desktop shell over GTK 3 and WebKitGTK: the event loop on the main thread, windows by label
// each holding one web view, the page bridge with its permission check, the app origin that serves
// the embedded pages, and the "quorla" scheme that the program answers. GTK and WebKit stay inside
// the shell's .cpp files; callers deal in labels, JSON values and callbacks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "desktop/bridge.h"
#include "desktop/page_store.h"
#include "desktop/permissions.h"
#include "desktop/scheme.h"

namespace quorla {

// Pages load from the app origin (the embedded page store); the program's files from "quorla".
inline constexpr std::string_view kAppScheme = "quorla-app";
inline constexpr std::string_view kAppOrigin = "quorla-app://localhost";
inline constexpr std::string_view kFileScheme = "quorla";

// The address of an app page given relative to the page root ("menu.html", "tools/crop.html").
std::string app_page_url(std::string_view page);

// One window with its web view. Sizes and positions are logical pixels (GTK's own units).
struct WindowDef {
  std::string label;
  std::string page;  // relative to the page root: "menu.html"
  std::string title;
  std::optional<int> x, y;  // none: centred on the screen
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool visible = true;
  bool focused = true;          // takes the focus when it appears
  bool focusable = true;        // false: never takes the focus; such a window is placed freely by
                                // the shell and has no frame, no shadow, no taskbar entry
  bool transparent = false;     // what the page leaves transparent shows what is behind
  // With `transparent`, on a screen without a compositor (where X shows a transparent pixel as
  // black): the window is cut to the pixels its page paints at least half opaque, again after
  // every frame, and a drag still finds it all over the circle inscribed in it plus `drag_bands`.
  bool cut_to_paint = false;
  struct Band {
    double x, y, width, height;  // fractions of the window's width and height
  };
  std::vector<Band> drag_bands;  // parts of the drawing outside that circle (the menu's pills)
  bool decorations = true;      // frame and title bar (an undecorated window has no shadow)
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool file_drop = true;        // the web view's own handling of dropped files
  int min_width = 0;            // the smallest size the user may give the window; 0: no limit
  int min_height = 0;
  // Called on the UI thread once the window is gone (closed by the user, the page or the program).
  std::function<void(const std::string& label)> on_closed;
};

// Answers whether a navigation may go ahead, on the UI thread, before the shell's own rule (only
// the app origin and the "quorla" scheme). A hook that refuses logs for itself.
using NavigationHook = std::function<bool(const std::string& label, const std::string& url)>;

struct ShellConfig {
  std::vector<WindowDef> windows;  // created before on_setup runs
  PageTable pages;                 // served on the app origin
  PermissionAuthority permissions;
  CommandHandler on_command;       // unset: every granted command fails
  PageEventHandler on_page_event;  // unset: page events are dropped
  NavigationHook on_navigation;
  SchemeHandler on_file_request;   // unset: every "quorla" request answers 404
  // Extra response headers of a page of the app origin (its path relative to the page root), such
  // as the page policy of the tool pages. Unset: none.
  std::function<std::vector<std::pair<std::string, std::string>>(std::string_view page)> page_headers;
  // Where the shell writes its records ("error" {"where": "navigation", ...}); the program passes
  // its log writer. Unset: one JSON line on standard error.
  std::function<void(std::string_view kind, const json& fields)> write_record;
  // Runs once on the UI thread when the loop has started and the windows exist; a failure stops
  // the shell and run_shell returns it.
  std::function<Status()> on_setup;
  // How the windows' pages share web processes: each window its own (closing it gives that process
  // back), or one process for every page (fewer processes, but nothing returns until all close).
  bool shared_web_process = false;
  // Runs on the UI thread when the session asks the program to end (SIGTERM, SIGINT, SIGHUP), in
  // place of the plain exit_app(0); it must end the loop itself, at once or after its own steps.
  std::function<void()> on_terminate;
};

// The program's first call, before any thread starts (it sets the environment its web processes
// inherit). Sound of the tool windows' media goes to PulseAudio or ALSA; GStreamer's OpenAL output
// is taken out of the choice: it adds no output of its own and, where neither works (a machine
// without sound), its probe writes errors on standard error. A ranking the user set stays.
void prepare_media_environment();

// Runs the shell on the calling thread (the main thread) until exit_app; returns its code. Fails
// when there is no display, when a window of the configuration cannot be made, or when on_setup
// fails. Only one shell runs at a time; it may run again after it returned.
Result<int> run_shell(ShellConfig config);

// Any thread. Ends the loop with this code once the current task returns.
void exit_app(int code);
bool shell_running();
bool on_ui_thread();

// Any thread: queues the task for the UI thread. Tasks run in the order they were queued, and also
// after every task queued earlier by emit_to. False (task dropped) when no shell is running.
bool run_on_ui(std::function<void()> task);

// Any thread: sends an event to the pages of the window with this label; a window's events arrive
// in the order they were sent. Fails when no shell is running; an event for a window that is gone
// by the time it is delivered is dropped.
Status emit_to(std::string_view label, std::string_view event, const json& payload = nullptr);

// Windows, from any thread (off the UI thread these wait for the UI thread to do the work).
Status create_window(WindowDef def);
Status close_window(std::string_view label);
Status show_window(std::string_view label);
Status hide_window(std::string_view label);
// Moves the window's top-left corner; a window that is always on top is raised as well.
Status move_window(std::string_view label, int x, int y);
Status resize_window(std::string_view label, int width, int height);

struct WindowBounds {
  int x = 0, y = 0, width = 0, height = 0;  // logical pixels, the window's own area
  int scale = 1;                            // device pixels per logical pixel
};
Result<WindowBounds> window_bounds(std::string_view label);
std::vector<std::string> window_labels();
// The X11 window id of the window (for the X11 code: placement, drop target, screenshots).
Result<unsigned long> native_window_id(std::string_view label);
// UI thread only: the window's GtkWindow* for desktop code that needs GTK itself (the drop
// target), or null.
void* native_gtk_window(std::string_view label);

}  // namespace quorla

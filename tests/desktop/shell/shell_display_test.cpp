// The real shell under Xvfb: the menu window as the program defines it, commands and their
// grants, events from other threads, both schemes, the navigation guard, a screenshot of a page,
// the loop's own rules and the tray.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>

#include <atomic>
#include <fcntl.h>
#include <optional>
#include <thread>
#include <unistd.h>
#include <set>
#include <sstream>

#include "app/start/context.h"
#include "base/version.h"
#include "desktop/main_loop_timer.h"
#include "desktop/tray.h"
#include "harness.h"
#include "support/program.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace quorla::testing {
namespace {

namespace fs = std::filesystem;

// Gives the tests the program's own window definitions and permissions, with only the pages
// swapped for test pages. The hooks that wire() installs capture `talk` by address, so `talk` has
// to outlive the shell run.
ShellConfig program_config(PageTalk& talk) {
  AppContext context = build_generated_context(shell_test_pages());
  ShellConfig config;
  config.windows = context.windows;
  config.pages = context.pages;
  config.permissions = context.permissions;
  talk.wire(config);
  return config;
}

// The label is also what the permissions are looked up by, so the name a test picks here decides
// which commands the window may call.
WindowDef plain_window(const std::string& label, int x, int y, int w, int h) {
  WindowDef def;
  def.label = label;
  def.page = "page.html";
  def.title = "Shell test " + label;
  def.x = x;
  def.y = y;
  def.width = w;
  def.height = h;
  return def;
}

// The ids of the mapped top-level windows, topmost first, in the order xwininfo lists them. Each
// id gets an xwininfo call of its own; a window that went away in between has no "Map State" line,
// which reads as "" and leaves it out.
std::vector<std::string> viewable_top_windows() {
  std::vector<std::string> ids;
  std::istringstream tree(run_command("xwininfo -root -children"));
  bool children = false;
  for (std::string line; std::getline(tree, line);) {
    if (!children) {
      // The list starts after a line such as "3 children:" or "1 child:", so the search is for "
      // child", which is in both. The root window's own id stands above that line and must not be
      // taken.
      children = line.find(" child") != std::string::npos;
      continue;
    }
    auto at = line.find("0x");
    if (at == std::string::npos) continue;
    // The id runs from "0x" to the next space; the window's name and geometry follow it on the
    // same line.
    std::string id = line.substr(at, line.find(' ', at) - at);
    if (xwininfo_field(run_command("xwininfo -id " + id), "Map State") == "IsViewable") ids.push_back(id);
  }
  return ids;
}

// Lower case and unpadded, the form xwininfo prints, so that ids can be compared as strings.
std::string hex_id(unsigned long id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", id);
  return buf;
}

TEST(MenuWindow, IsTheOnlyWindowAndBehavesAsDefined) {
  PageTalk talk;
  std::vector<std::string> labels_at_setup;
  // The first function is the driver, the last one the set-up, which runs before it. An ASSERT
  // that fails in the driver leaves only the driver; the shell then stops and the checks after the
  // run still happen.
  auto result = run_test_shell(program_config(talk), [&] {
    json ready = talk.wait_ready("menu");
    EXPECT_EQ(ready["label"], "menu");
    EXPECT_EQ(ready["bridgeFirst"], true) << "the bridge must exist before the page's first script";
    unsigned long menu = native_window_id("menu").value();

    // The menu counts as viewable even at -32000: it is mapped, just off the screen. The other
    // windows of the shell, had it made some, would show up here.
    EXPECT_EQ(viewable_top_windows(), std::vector<std::string>{hex_id(menu)});
    std::string info = run_command("xwininfo -all -id " + hex_id(menu));
    EXPECT_EQ(xwininfo_field(info, "Absolute upper-left X"), "-32000");
    EXPECT_EQ(xwininfo_field(info, "Absolute upper-left Y"), "-32000");
    EXPECT_EQ(xwininfo_field(info, "Width"), "480");
    EXPECT_EQ(xwininfo_field(info, "Height"), "480");
    EXPECT_EQ(xwininfo_field(info, "Depth"), "32") << "a transparent window needs an alpha channel";
    // No window manager ever frames, lists, moves or focuses it.
    EXPECT_EQ(xwininfo_field(info, "Override Redirect State"), "yes");

    // Another window, mapped later over the same place and given the focus.
    ASSERT_TRUE(create_window(plain_window("settings", 60, 60, 400, 300)).ok());
    talk.wait_ready("settings");
    unsigned long other = native_window_id("settings").value();
    // With --sync the command returns only once the focus has moved, so the value read next is the
    // settled one to compare with after the click.
    run_command("xdotool windowfocus --sync " + std::to_string(other));
    std::string focus_before = run_command("xdotool getwindowfocus");

    // Brought on screen, the menu is above the later window and a click on it takes no focus.
    ASSERT_TRUE(move_window("menu", 100, 100).ok());
    // The X server restacks in its own time, hence the polling. A smaller index in the list means
    // higher on the screen.
    EXPECT_TRUE(eventually([&] {
      auto ids = viewable_top_windows();  // xwininfo lists the topmost first
      auto m = std::find(ids.begin(), ids.end(), hex_id(menu)), o = std::find(ids.begin(), ids.end(), hex_id(other));
      return m != ids.end() && o != ids.end() && m < o;
    })) << "the menu must stay above windows mapped after it";
    // The point (150, 150) lies in both windows: the settings window covers 60 to 460 across and
    // 60 to 360 down, the menu starts at (100, 100). A focus that does not change cannot be polled
    // for, so the test gives it 300 ms to go wrong.
    run_command("xdotool mousemove 150 150 click 1");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(run_command("xdotool getwindowfocus"), focus_before);

    // The window's own pixels: the page's square is opaque, the rest shows through.
    EXPECT_TRUE(eventually([&] {
      auto shot = xwd_shot(menu);
      if (!shot || shot->width != 480) return false;
      // Inside the circle the window keeps without a compositor.
      Pixel solid = shot->at(100, 100), clear = shot->at(400, 400);
      // The colour may be off by 2 in a channel, the alpha not at all. Both points are less than
      // 240 pixels, half the window's width, from its centre at (240, 240): about 198 for the
      // solid one and 226 for the clear one.
      return near(solid, 0x33, 0x66, 0xcc) && solid.a == 255 && clear.a == 0;
    })) << "expected #3366cc in the square and alpha 0 elsewhere";
  }, [&]() -> Status {
    // Set-up runs on the UI thread before the driver exists, and the list is read only after the
    // run, so it needs no lock. It shows that the menu is already there at set-up.
    labels_at_setup = window_labels();
    return {};
  });
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(labels_at_setup, std::vector<std::string>{"menu"});
}

TEST(Bridge, CommandsReachTheProgramOnlyWhenTheCallingWindowIsGranted) {
  PageTalk talk;
  ShellConfig config = program_config(talk);
  config.windows.push_back(plain_window("tool-7", 0, 0, 300, 200));
  config.windows.push_back(plain_window("guide", 0, 300, 300, 200));
  config.windows.back().page = "menu.html";  // the page does not matter, the label does

  std::mutex mu;
  std::vector<std::string> calls;  // "label command"
  std::atomic<int> closed{0};
  // Index 1 is tool-7, since the program's own list holds the menu alone. The comparison adds 1
  // for that label and 0 for another, so the count also shows that the hook was given the right
  // one.
  config.windows[1].on_closed = [&](const std::string& label) { closed += label == "tool-7"; };
  // Stands in for the program's command handler and notes what gets past the permission check. A
  // command can be answered at once, with an error, later from another thread, or not at all; the
  // branches below take one of these ways each.
  config.on_command = [&](const Invocation& call, CommandReply reply) {
    {
      std::lock_guard lock(mu);
      calls.push_back(call.label + " " + call.command);
    }
    if (call.command == "app_version") return reply(json(kAppVersion));
    // Sends back the label the shell gave the call next to the arguments the page sent. When
    // tool-7 passes {"label": "menu"}, the two differ, and the first must still be "tool-7".
    if (call.command == "tool_init") return reply(json{{"label", call.label}, {"args", call.args}});
    if (call.command == "tool_close") return reply(fail("This editor is closed."));
    // The last copy of `reply` goes away uncalled here. The page must still get an answer, a
    // rejection ending in "no answer", or its promise would hang.
    if (call.command == "tool_cancel") return;  // dropped unanswered
    if (call.command == "tool_query") {
      // The thread holds its own copy of `reply`, so it can answer after the handler has returned;
      // the 50 ms make that the usual order. The thread's name in the answer proves where it came
      // from.
      auto t = spawn_thread("quorla-query", kDefaultStack, [reply] {
        std::this_thread::sleep_for(50ms);
        reply(json{{"answered_from", current_thread_name()}});
      });
      return t->detach();
    }
    // Reached only by a command that the permissions should have stopped, such as get_settings.
    reply(fail("unexpected"));
  };

  auto result = run_test_shell(std::move(config), [&] {
    // ask() sends its job once and does not repeat it, so the pages must have reported ready
    // first.
    for (auto* label : {"menu", "tool-7", "guide"}) talk.wait_ready(label);
    struct Case {
      std::string label;
      json job;
      bool ok;
      json expected;  // the value, or the rejection text
    };
    // The order matters, as `calls` is compared as a list further down. In the "raw" case `ok` is
    // true although the command is refused: the page's own message went through, and the refusal
    // is inside the text that came back.
    const std::vector<Case> cases = {
        {"menu", {{"action", "invoke"}, {"cmd", "app_version"}}, true, "1.0.0"},
        {"menu", {{"action", "invoke"}, {"cmd", "tool_init"}}, false, "command tool_init not allowed for window menu"},
        {"guide", {{"action", "invoke"}, {"cmd", "get_settings"}}, false,
         "command get_settings not allowed for window guide"},
        {"tool-7", {{"action", "invoke"}, {"cmd", "app_version"}}, false,
         "command app_version not allowed for window tool-7"},
        {"tool-7", {{"action", "invoke"}, {"cmd", "tool_init"}, {"args", {{"label", "menu"}}}}, true,
         {{"label", "tool-7"}, {"args", {{"label", "menu"}}}}},
        {"tool-7", {{"action", "invoke"}, {"cmd", "tool_close"}}, false, "This editor is closed."},
        {"tool-7", {{"action", "invoke"}, {"cmd", "tool_cancel"}}, false, "Something went wrong.\nno answer"},
        {"tool-7", {{"action", "invoke"}, {"cmd", "tool_query"}}, true, {{"answered_from", "quorla-query"}}},
        // A page cannot name another window: not in the arguments, not in a message of its own.
        {"menu", {{"action", "raw"}, {"text", R"({"kind":"invoke","name":"tool_init","label":"tool-7"})"}}, true,
         R"({"error":"command tool_init not allowed for window menu","ok":false})"},
        {"menu", {{"action", "label"}}, true, "menu"},
        {"menu", {{"action", "window"}, {"op", "close"}}, false, "command window.close not allowed for window menu"},
        {"guide", {{"action", "window"}, {"op", "minimize"}}, false,
         "command window.minimize not allowed for window guide"},
    };
    for (const auto& c : cases) {
      // Waits for the report before the next case starts, which keeps the calls in the order of
      // the table.
      json report = talk.ask(c.label, c.job);
      EXPECT_EQ(report["ok"], c.ok) << c.label << " " << c.job.dump() << " -> " << report.dump();
      EXPECT_EQ(c.ok ? report["result"] : report["error"], c.expected) << c.label << " " << c.job.dump();
    }
    {
      std::lock_guard lock(mu);
      // Of the twelve cases only five reach the handler. The refused ones, the label query and the
      // window operations leave no trace in it.
      EXPECT_EQ(calls, (std::vector<std::string>{"menu app_version", "tool-7 tool_init", "tool-7 tool_close",
                                                 "tool-7 tool_cancel", "tool-7 tool_query"}))
          << "refused calls must never reach the handler";
    }
    // A tool window may close itself (its page is gone before it could report).
    ASSERT_TRUE(emit_to("tool-7", "test:do", {{"id", "closing"}, {"action", "window"}, {"op", "close"}}).ok());
    // The job went out through emit_to because ask() would sit out its 30 seconds for a report.
    // The close has to travel from the page through the shell, so the label is polled for.
    EXPECT_TRUE(eventually([] {
      auto labels = window_labels();
      return std::find(labels.begin(), labels.end(), "tool-7") == labels.end();
    }));
    // Read without waiting: the hook has to have run by the time the label is gone from
    // window_labels().
    EXPECT_EQ(closed.load(), 1);
  });
  ASSERT_TRUE(result.ok()) << result.error();
}

TEST(Events, EmittedFromAWorkerArriveInOrder) {
  PageTalk talk;
  auto result = run_test_shell(program_config(talk), [&] {
    talk.wait_ready("menu");
    auto worker = spawn_thread("test-emitter", kDefaultStack, [] {
      // `last` is true only for n = 99. The driver then waits for a single event with the id
      // "ticks" that carries the whole list.
      for (int n = 0; n < 100; ++n) ASSERT_TRUE(emit_to("menu", "test:tick", {{"n", n}, {"last", n == 99}}).ok());
    });
    worker->join();
    auto ticks = talk.wait([](const PageTalk::Event& e) { return e.has("id", "ticks"); });
    ASSERT_TRUE(ticks);
    std::vector<int> expected(100);
    for (int n = 0; n < 100; ++n) expected[n] = n;
    // Comparing the whole list finds a lost, doubled or swapped event alike.
    EXPECT_EQ(ticks->payload["ticks"].get<std::vector<int>>(), expected);
    // An event for a window that does not exist is dropped, not an error.
    EXPECT_TRUE(emit_to("nobody", "test:tick", nullptr).ok());
  });
  ASSERT_TRUE(result.ok()) << result.error();
}

std::string hex_of(std::string_view bytes) {
  std::string out;
  char buf[3];
  // The bytes are read as unsigned: a signed 0xe9 would be widened to a negative int and printed
  // as "ffffffe9", cut off by the small buffer.
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// Escapes spaces and nothing else: "a b.js" becomes "a%20b.js". A test page whose path holds
// another reserved character, such as # or ?, needs more than this.
std::string url_path(std::string_view path) {
  std::string out;
  for (char c : path) out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}

TEST(Schemes, StoreIsServedExactlyAndFileRequestsKeepTheirRange) {
  PageTalk talk;
  ShellConfig config = program_config(talk);
  std::string blob;
  // The values climb by 7 from 0 and wrap at 256, so they include a zero byte and bytes above 127.
  // Handling the body as text somewhere on the way would show.
  for (int i = 0; i < 64; ++i) blob += char(i * 7 % 256);
  std::mutex mu;
  std::vector<std::string> seen;  // "thread label method path"
  config.on_file_request = [&](const SchemeRequest& request) {
    {
      std::lock_guard lock(mu);
      seen.push_back(current_thread_name() + " " + request.label + " " + request.method + " " + request.path);
    }
    SchemeResponse response;
    response.content_type = "application/octet-stream";
    // A script that fetches from another origin can read Content-Range only if the answer exposes
    // it; the range check below depends on that.
    response.headers = {{"Access-Control-Allow-Origin", std::string(kAppOrigin)},
                        {"Access-Control-Allow-Headers", "Range"},
                        {"Access-Control-Expose-Headers", "Content-Range"},
                        {"Accept-Ranges", "bytes"}};
    // A preflight gets the headers alone, without a body.
    if (request.method == "OPTIONS") return response;
    auto range = resolve_byte_range(request.header("range"), blob.size());
    if (range.kind == RangeAnswer::Partial) {
      response.status = 206;
      // `last` is inclusive, so the length is last - first + 1. For "bytes=10-19" this cuts 10
      // bytes and names them "bytes 10-19/64".
      response.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, blob.size()));
      response.body = blob.substr(range.first, range.last - range.first + 1);
    } else {
      response.body = blob;
    }
    return response;
  };
  auto result = run_test_shell(std::move(config), [&] {
    talk.wait_ready("menu");
    PageTable store = shell_test_pages();
    // Keeps the loop below from passing on an empty table without checking a thing.
    ASSERT_GE(store.size(), 6u);
    for (const PageEntry& entry : store) {
      json got = talk.ask("menu", {{"action", "fetch"}, {"url", app_page_url(url_path(entry.path))}});
      ASSERT_EQ(got["ok"], true) << entry.path << " " << got.dump();
      EXPECT_EQ(got["result"]["status"], 200) << entry.path;
      EXPECT_EQ(got["result"]["type"], std::string(entry.content_type)) << entry.path;
      EXPECT_EQ(got["result"]["hex"], hex_of(entry.bytes())) << entry.path;
    }
    // The query is no part of the path the page is looked up by.
    json query = talk.ask("menu", {{"action", "fetch"}, {"url", app_page_url("sub/style.css?dev=1")}});
    EXPECT_EQ(query["result"]["status"], 200) << query.dump();
    // An unknown path is an answer with a status, not a failed fetch.
    json missing = talk.ask("menu", {{"action", "fetch"}, {"url", app_page_url("nothing.html")}});
    EXPECT_EQ(missing["result"]["status"], 404) << missing.dump();

    json ranged = talk.ask("menu", {{"action", "fetch"},
                                    {"url", "quorla://localhost/in/0"},
                                    {"headers", {{"Range", "bytes=10-19"}}}});
    ASSERT_EQ(ranged["ok"], true) << ranged.dump();
    EXPECT_EQ(ranged["result"]["status"], 206);
    EXPECT_EQ(ranged["result"]["range"], "bytes 10-19/64");
    EXPECT_EQ(ranged["result"]["hex"], hex_of(std::string_view(blob).substr(10, 10)));
    std::lock_guard lock(mu);
    // Searched for, not compared as a whole list, so that a preflight noted beside the GET does no
    // harm.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "quorla-file menu GET /in/0"), seen.end())
        << "handled off the UI thread, with the asking window's label; saw " << json(seen).dump();
  });
  ASSERT_TRUE(result.ok()) << result.error();
}

TEST(Navigation, LeavesOnlyForTheAppOriginAndLogsTheRefusal) {
  PageTalk talk;
  ShellConfig config = program_config(talk);
  std::mutex mu;
  std::vector<std::string> asked;
  // Called on the shell's side while the driver runs, so `asked` is shared under the lock.
  // Returning false refuses the move.
  config.on_navigation = [&](const std::string& label, const std::string& url) {
    std::lock_guard lock(mu);
    asked.push_back(label + " " + url);
    return url.find("refused-by-hook") == std::string::npos;
  };
  auto result = run_test_shell(std::move(config), [&] {
    talk.wait_ready("menu");
    std::string here = app_page_url("menu.html");
    for (const std::string& url :
         std::vector<std::string>{"file:///etc/hostname", "https://example.com/", app_page_url("refused-by-hook.html")}) {
      json moved = talk.ask("menu", {{"action", "navigate"}, {"url", url}});
      // The page is still there to report its address, and the address has not changed.
      EXPECT_EQ(moved["result"]["after"], here) << url << " " << moved.dump();
    }
    json opened = talk.ask("menu", {{"action", "open"}, {"url", app_page_url("page.html")}});
    EXPECT_EQ(opened["result"]["opened"], false);
    EXPECT_EQ(window_labels(), std::vector<std::string>{"menu"});

    auto records = talk.records();
    auto logged = [&](const std::string& url) {
      // Counts records equal to this object as a whole: one with a further field would not match.
      return std::count(records.begin(), records.end(),
                        json{{"ev", "error"}, {"where", "navigation"}, {"blocked", url}});
    };
    // The engine itself stops a page's own move to a file address before any hook sees it (the
    // drop test shows the guard's record); every other refusal is the guard's and logged.
    EXPECT_EQ(logged("https://example.com/"), 1);
    // The program's hook logs its own refusals.
    EXPECT_EQ(logged(app_page_url("refused-by-hook.html")), 0);
    std::lock_guard lock(mu);
    // The menu's own first load went through the hook too, not only the moves its script tried.
    EXPECT_NE(std::find(asked.begin(), asked.end(), "menu " + here), asked.end());
  });
  ASSERT_TRUE(result.ok()) << result.error();
}

// UI thread: a small window that drags one file address, as a file manager would.
void make_drag_source(const char* uri, int x, int y) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(win), x, y);
  gtk_window_set_default_size(GTK_WINDOW(win), 120, 80);
  // An event box has a window of its own, so it receives the button presses that start a drag.
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  static GtkTargetEntry target = {const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  // The plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
  auto give = +[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer uri) {
    gchar* uris[] = {static_cast<gchar*>(uri), nullptr};
    gtk_selection_data_set_uris(data, uris);
  };
  // The signal keeps the bare pointer, so the text behind `uri` must live as long as the window;
  // the caller passes a static string.
  g_signal_connect(box, "drag-data-get", G_CALLBACK(give), const_cast<char*>(uri));
  gtk_widget_show_all(win);
}

// Moves in eight short steps, because GTK starts a drag only once the pointer has travelled some
// way with the button down. Multiplying before dividing makes the eighth step land exactly on the
// target: from 760 to 250 the first stop is 697, the last 250. A final nudge of 3 pixels and a
// pause come before the release.
void drag(int from_x, int from_y, int to_x, int to_y) {
  std::string steps = fmt::format("xdotool mousemove {} {} mousedown 1 sleep 0.1", from_x, from_y);
  for (int i = 1; i <= 8; ++i)
    steps += fmt::format(" mousemove {} {} sleep 0.06", from_x + (to_x - from_x) * i / 8, from_y + (to_y - from_y) * i / 8);
  steps += fmt::format(" mousemove {} {} sleep 0.3 mouseup 1", to_x + 3, to_y + 3);
  run_command(steps);
}

TEST(Drop, AFileDroppedOnAPageNeverLoadsAndTheMenuViewTakesNoDrop) {
  PageTalk talk;
  ShellConfig config = program_config(talk);
  config.windows.push_back(plain_window("settings", 100, 100, 300, 200));
  // Static because the drag source holds on to its characters. The test never creates the file:
  // only the address matters here.
  static const std::string file = "file://" + (fs::temp_directory_path() / "quorla-dropped.txt").string();
  auto result = run_test_shell(std::move(config), [&] {
    talk.wait_ready("menu");
    talk.wait_ready("settings");
    // The menu now covers 1000 to 1480 across and 100 to 580 down, clear of the settings window,
    // so the two drags below end on one window each: (250, 200) in the settings, (1240, 340) in
    // the menu.
    ASSERT_TRUE(move_window("menu", 1000, 100).ok());
    std::this_thread::sleep_for(300ms);
    auto blocked = [&] {
      auto records = talk.records();
      return std::count(records.begin(), records.end(),
                        json{{"ev", "error"}, {"where", "navigation"}, {"blocked", file}});
    };

    // xdotool drags are timing-sensitive on a loaded machine: a drag that never started is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      // Starts at (760, 640), the middle of the 120 x 80 source window placed at (700, 600).
      drag(760, 640, 250, 200);
      if (eventually([&] { return blocked() >= 1; }, 5s)) break;
    }
    EXPECT_GE(blocked(), 1) << "the guard refuses and logs the file's address";
    // Retries may have logged more than one refusal, so the menu's drag is measured against this
    // count and not against 1.
    const auto blocked_before = blocked();
    json still = talk.ask("settings", {{"action", "drops"}});
    EXPECT_EQ(still["ok"], true) << "the page stays where it was";
    EXPECT_GE(still["result"]["enter"], 1) << "the drag did reach the page";

    drag(760, 640, 1240, 340);
    // Nothing is expected to happen, so there is nothing to poll for; the pause gives a wrong drop
    // time to arrive.
    std::this_thread::sleep_for(500ms);
    json menu = talk.ask("menu", {{"action", "drops"}});
    EXPECT_EQ(menu["result"], json({{"enter", 0}, {"drop", 0}})) << "the menu's web view takes no file drop";
    EXPECT_EQ(blocked(), blocked_before);
  }, [] () -> Status {
    // Made during set-up, which runs on the UI thread, where GTK calls belong.
    make_drag_source(file.c_str(), 700, 600);
    return {};
  });
  ASSERT_TRUE(result.ok()) << result.error();
}

TEST(Screenshot, ShowsThePageColourInARealWindow) {
  PageTalk talk;
  ShellConfig config = program_config(talk);
  // Replaces the program's list, so this shell has no menu window at all.
  config.windows = {plain_window("settings", 200, 200, 320, 240)};
  auto result = run_test_shell(std::move(config), [&] {
    talk.wait_ready("settings");
    unsigned long id = native_window_id("settings").value();
    std::optional<Shot> shot;
    EXPECT_TRUE(eventually([&] {
      // The shot is kept outside the poll, so the drag bar below is checked in the same picture
      // that had the right page colour.
      shot = xwd_shot(id);
      return shot && shot->width == 320 && near(shot->at(160, 160), 0x2e, 0x8b, 0x57);
    })) << "expected the page's #2e8b57 in the window's own pixels";
    if (shot && shot->width == 320) {
      EXPECT_TRUE(near(shot->at(160, 10), 0x20, 0x40, 0x60));  // the drag bar
    }
  });
  ASSERT_TRUE(result.ok()) << result.error();
}

TEST(Loop, RunsTasksInOrderAndExitsWithTheAskedCode) {
  // No loop is running yet, so a task is turned down and an event is an error. That differs from
  // an event for an unknown window in a running shell, which is dropped quietly.
  EXPECT_FALSE(run_on_ui([] {}));
  EXPECT_FALSE(emit_to("menu", "x", nullptr).ok());

  ShellConfig config;
  // Touched only by tasks on the UI thread, and read here after the loop has ended and the poster
  // is joined, so it needs no lock.
  std::vector<int> order;
  std::optional<Thread> poster;
  config.on_setup = [&]() -> Status {
    EXPECT_TRUE(on_ui_thread());
    auto t = spawn_thread("test-poster", kDefaultStack, [&] {
      for (int i = 0; i < 50; ++i) run_on_ui([&order, i] { order.push_back(i); });
      // The 50 tasks posted before this must still run; the comparison with `expected` fails if
      // the exit overtakes one.
      exit_app(7);
      run_on_ui([&order] { order.push_back(-1); });  // queued after the exit: never runs
    });
    if (t) poster.emplace(std::move(*t));
    return {};
  };
  auto code = run_shell(std::move(config));
  // The poster may still be on its way to the last task: a starved one queued it into the next
  // test's loop, where it wrote to this test's gone `order`.
  if (poster) poster->join();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, 7);
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);

  // A second run in the same process: the error of set-up must come back unchanged as run_shell's
  // own, and the shell must not count as running afterwards.
  ShellConfig failing;
  failing.on_setup = []() -> Status { return fail("Something went wrong.\nno menu window"); };
  auto failed = run_shell(std::move(failing));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Something went wrong.\nno menu window");
  EXPECT_FALSE(shell_running());
}

TEST(Tray, ItemsActivateOnTheUiThread) {
  ShellConfig config;
  int quits = 0;
  std::vector<std::string> texts;
  // Both start as true, so the checks at the end fail if set-up never gets as far as setting them.
  bool unknown = true, disabled = true;
  config.on_setup = [&]() -> Status {
    TrayDef def;
    def.icon = "image-x-generic";
    def.title = "Quorla";
    // The two flags are the separator and the enabled state: "sep" is a separator without text,
    // "updates" is disabled.
    def.items = {{"settings", "Settings", false, true, {}},
                 {"sep", "", true, true, {}},
                 {"updates", "Check for updates", false, false, [&] { quits += 100; }},
                 {"quit", "Quit", false, true, [&] {
                    ++quits;
                    EXPECT_TRUE(on_ui_thread());
                  }}};
    Status built = build_tray(std::move(def));
    if (!built) return built;
    texts = tray_item_texts();
    EXPECT_TRUE(activate_tray_item("quit"));
    unknown = activate_tray_item("nothing");
    // The disabled item's action would add 100, so the final count of 1 shows that it did not run
    // and that "quit" ran once.
    disabled = activate_tray_item("updates");
    set_tray_title("Quorla: converting 1 of 3");
    exit_app(0);
    return {};
  };
  auto code = run_shell(std::move(config));
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(texts, (std::vector<std::string>{"Settings", "", "Check for updates", "Quit"}));
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(unknown);
  EXPECT_FALSE(disabled);
}

// With an XEmbed tray and no status-notifier host the indicator falls back to a plain tray icon:
// it sits in the tray with the title as its tooltip, and its making writes no Gdk-CRITICAL
// (the library's own fallback renamed its icon, which GTK answers with an unbalanced thaw).
TEST(Tray, WithOnlyAnXEmbedTrayTheIconSitsInItQuietly) {
  TestHome home;
  fs::path report = home.tmp() / "stderr.txt";
  Program tray({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "request"});
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // A wait of zero only asks whether the tray program has already ended.
  ASSERT_FALSE(tray.wait_exit(std::chrono::milliseconds(0))) << "trayer did not start";

  // The library's warnings and GTK's criticals go to standard error: keep it for the test.
  std::fflush(stderr);
  // The redirection holds for the whole process, so the old descriptor is kept to put back after
  // the run.
  int saved = ::dup(2);
  int file = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, 2);
  ::close(file);

  std::optional<TrayFallbackIcon> seen;
  ShellConfig config;
  config.on_setup = [&]() -> Status {
    TrayDef def;
    def.icon = "image-x-generic";
    def.title = "Quorla";
    def.items = {{"quit", "Quit", false, true, [] {}}};
    if (Status built = build_tray(std::move(def)); !built) return built;
    // The title differs from the one the tray was built with, so a tooltip other than "Quorla"
    // shows that the change has reached the icon.
    set_tray_title("Quorla: converting 1 of 3");
    // The check holds itself weakly: the pending timeout holds it, so it goes with the last one.
    auto check = std::make_shared<std::function<void(int)>>();
    *check = [&, weak = std::weak_ptr(check)](int left) {
      // Runs on the UI thread every 100 ms and counts down from 100, so it gives up after about
      // ten seconds. Ending the shell at 0 turns a missing icon into a failed check instead of a
      // hang.
      seen = tray_fallback_icon();
      if ((seen && seen->embedded && seen->tooltip != "Quorla") || left == 0) {
        // Done before the exit, as the test later expects that no fallback icon is left.
        remove_tray();
        exit_app(0);
        return;
      }
      // lock() succeeds because the timeout running right now still holds the function; the new
      // timeout takes over that hold for the next round.
      add_main_loop_timeout(100, [check = weak.lock(), left] { (*check)(left - 1); });
    };
    add_main_loop_timeout(100, [check] { (*check)(100); });
    return {};
  };
  auto code = run_shell(std::move(config));
  // Flushed while descriptor 2 still points at the report, so that buffered messages land there
  // and not in the restored stream.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_TRUE(seen) << "no fallback icon was made";
  EXPECT_TRUE(seen->embedded);
  EXPECT_EQ(seen->tooltip, "Quorla: converting 1 of 3");
  EXPECT_FALSE(tray_fallback_icon()) << "the icon goes with the tray";
  std::string written = read_file(report);
  EXPECT_EQ(written.find("CRITICAL"), std::string::npos) << written;
}

}  // namespace
}  // namespace quorla::testing

// The drop target on a real GTK window: what a registration reports and takes away from the
// widgets inside, and what the handlers see of real drags from another program (the file list
// before the first answer, a drop that is not preceded by a leave, a release elsewhere, a source
// that only moves).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sys/wait.h>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/thread.h"
#include "desktop/drag_dest.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The target window stands at (800, 300), 400 x 300; its left half plays the menu's items.
constexpr int kLeft = 800, kTop = 300, kWidth = 400, kHeight = 300;
bool on_item(int x, int y) { return x >= kLeft && x < kLeft + kWidth / 2 && y >= kTop && y < kTop + kHeight; }

struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  std::vector<DragOffer> offers;

  void add(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
    cv.notify_all();
  }
  std::vector<std::string> wait_for(const std::string& last, std::chrono::milliseconds limit = 8s) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, limit, [&] { return std::find(calls.begin(), calls.end(), last) != calls.end(); });
    return calls;
  }
  void clear() {
    std::lock_guard lock(mu);
    calls.clear();
    offers.clear();
  }
};

DragDestHandlers recording(Seen& seen) {
  DragDestHandlers h;
  h.wants_files = [&](int, int, unsigned) {
    seen.add("wants");
    return true;
  };
  h.enter = [&](const DragOffer& offer, int x, int y, unsigned allowed) {
    {
      std::lock_guard lock(seen.mu);
      seen.offers.push_back(offer);
    }
    seen.add("enter");
    return on_item(x, y) && (allowed & kEffectCopy) && !offer.paths.empty() ? kEffectCopy : kEffectNone;
  };
  h.over = [&](int x, int y, unsigned allowed) {
    seen.add("over");
    return on_item(x, y) && (allowed & kEffectCopy) ? kEffectCopy : kEffectNone;
  };
  h.leave = [&] { seen.add("leave"); };
  h.drop = [&](const std::optional<DragOffer>& offer, int x, int y, unsigned allowed) {
    if (offer) {
      std::lock_guard lock(seen.mu);
      seen.offers.push_back(*offer);
    }
    seen.add("drop");
    return on_item(x, y) && (allowed & kEffectCopy) ? kEffectCopy : kEffectNone;
  };
  return h;
}

// The drag source program, killed when the test is done with it.
class Source {
 public:
  Source(const fs::path& report, const fs::path& file, const std::string& actions) : report_(report) {
    std::string exe = std::string(QUORLA_BINARY_DIR) + "/bin/quorla_drag_source";
    pid_ = fork();
    if (pid_ == 0) {
      execl(exe.c_str(), exe.c_str(), "--report", report.c_str(), "--at", "100,100", "--size", "200,200",
            "--actions", actions.c_str(), file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Source() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(report_);
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
  }
  bool wait_for(const std::string& event, std::size_t count = 1) const {
    for (int i = 0; i < 800; ++i) {
      std::size_t n = 0;
      for (auto& e : events())
        if (e.is_object() && e["event"] == event) ++n;
      if (n >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Waits until the last answer the source has heard is `action` ("copy", "none").
  bool told(const std::string& action) const {
    for (int i = 0; i < 1000; ++i) {
      std::string last;
      for (auto& e : events())
        if (e.is_object() && e["event"] == "action") last = e["action"];
      if (last == action) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  fs::path report_;
  pid_t pid_ = -1;
};

// Presses on the source's file and drags it to (to_x, to_y) in ten moves; the button stays down.
void drag_onto(int to_x, int to_y) {
  std::string steps = "xdotool mousemove 200 200 mousedown 1 sleep 0.1";
  for (int i = 1; i <= 10; ++i)
    steps += fmt::format(" mousemove {} {} sleep 0.05", 200 + (to_x - 200) * i / 10, 200 + (to_y - 200) * i / 10);
  steps += fmt::format(" mousemove {} {}", to_x + 2, to_y + 2);
  ASSERT_EQ(std::system(steps.c_str()), 0);
}

void release() { ASSERT_EQ(std::system("xdotool sleep 0.3 mouseup 1"), 0); }

void drag(int to_x, int to_y) {
  drag_onto(to_x, to_y);
  release();
}

// Runs `drive` on a thread of its own while GTK runs here with the target window.
void with_target(Seen& seen, const std::function<void(GtkWidget* window, GtkWidget* inner)>& setup,
                 const std::function<void()>& drive) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(window), kLeft, kTop);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  // The widget inside plays the web view, which handles drops of its own until it is told not to.
  GtkWidget* inner = gtk_event_box_new();
  static GtkTargetEntry any = {const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_dest_set(inner, GTK_DEST_DEFAULT_ALL, &any, 1, GDK_ACTION_COPY);
  gtk_container_add(GTK_CONTAINER(window), inner);
  gtk_widget_show_all(window);
  setup(window, inner);
  auto driver = spawn_thread("test-driver", kDefaultStack, [&] {
    drive();
    g_idle_add([](gpointer) { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  });
  ASSERT_TRUE(driver.ok());
  gtk_main();
  driver->join();
  gtk_widget_destroy(window);
}

TEST(DragDest, RegistrationTakesDropsFromTheWidgetsInside) {
  Seen seen;
  with_target(seen, [&](GtkWidget* window, GtkWidget* inner) {
    DragDestReport first = register_drag_dest(window, recording(seen));
    EXPECT_EQ(first.children, 1u);
    EXPECT_EQ(first.newly, 2u);
    ASSERT_EQ(first.entries.size(), 2u);
    EXPECT_TRUE(first.entries[0].destination);
    EXPECT_EQ(first.entries[0].type, "GtkWindow");
    EXPECT_TRUE(first.entries[0].id.starts_with("0x"));
    EXPECT_FALSE(first.entries[1].destination);
    EXPECT_EQ(first.entries[1].type, "GtkEventBox");
    EXPECT_TRUE(first.entries[1].revoked) << "its own drop handling was taken away";

    DragDestReport again = register_drag_dest(window, recording(seen));
    EXPECT_EQ(again.children, 1u);
    EXPECT_EQ(again.newly, 0u);
    EXPECT_TRUE(again.entries.empty());

    // A widget that took drops back, and one that is new, are done by the next registration.
    static GtkTargetEntry any = {const_cast<gchar*>("text/plain"), 0, 0};
    gtk_drag_dest_set(inner, GTK_DEST_DEFAULT_ALL, &any, 1, GDK_ACTION_COPY);
    DragDestReport back = register_drag_dest(window, recording(seen));
    ASSERT_EQ(back.entries.size(), 1u);
    EXPECT_EQ(back.entries[0].type, "GtkEventBox");
    EXPECT_TRUE(back.entries[0].revoked);
    EXPECT_EQ(back.total, 2u);
  }, [] {});
}

TEST(DragDest, RealDragsFromAnotherProgram) {
  testing::TestHome home;
  fs::path file = home.tmp() / "a.png";
  testing::write_file(file, "not really a picture");
  Seen seen;
  with_target(seen, [&](GtkWidget* window, GtkWidget*) { register_drag_dest(window, recording(seen)); }, [&] {
    {
      Source source(home.tmp() / "copy.jsonl", file, "copy,move");
      ASSERT_TRUE(source.wait_for("ready"));
      std::this_thread::sleep_for(200ms);

      // Onto an item: the file list comes before the first answer, and the drop is no leave. The
      // button goes up once the source has heard the item take the drag: a source with no answer yet
      // at the release drops nothing, and a starved window answers late.
      drag_onto(kLeft + 100, kTop + 150);
      EXPECT_TRUE(source.told("copy"));
      release();
      auto calls = seen.wait_for("drop");
      ASSERT_GE(calls.size(), 3u);
      EXPECT_EQ(calls[0], "wants");
      EXPECT_EQ(calls[1], "enter");
      EXPECT_EQ(calls.back(), "drop");
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "leave"), 0);
      ASSERT_TRUE(source.wait_for("end"));
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(seen.wait_for("nothing", 100ms), calls) << "no late leave after the drop";
      {
        std::lock_guard lock(seen.mu);
        ASSERT_EQ(seen.offers.size(), 2u);
        for (auto& offer : seen.offers) {
          EXPECT_TRUE(offer.has_uri_list);
          EXPECT_EQ(offer.paths, std::vector<fs::path>{file});
          EXPECT_NE(std::find(offer.formats.begin(), offer.formats.end(), "text/uri-list"), offer.formats.end());
        }
      }
      auto events = source.events();
      EXPECT_EQ(events.back(), nlohmann::json({{"event", "end"}, {"action", "copy"}}));
      for (auto& e : events) EXPECT_NE(e["event"], "delete");

      // Let go beside the items: no drop, a leave, and the source learns the drag failed.
      seen.clear();
      drag(kLeft + 300, kTop + 150);
      calls = seen.wait_for("leave");
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "drop"), 0);
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "leave"), 1);
      EXPECT_TRUE(source.wait_for("failed"));
    }
    {
      // A source that only moves is never accepted, even over an item.
      seen.clear();
      Source mover(home.tmp() / "move.jsonl", file, "move");
      ASSERT_TRUE(mover.wait_for("ready"));
      std::this_thread::sleep_for(200ms);
      drag(kLeft + 100, kTop + 150);
      auto calls = seen.wait_for("leave");
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "drop"), 0);
      EXPECT_TRUE(mover.wait_for("failed"));
    }
    EXPECT_TRUE(fs::exists(file)) << "the dragged file stays where it was";
  });
}

// A window on a starved machine: every answer to a motion takes 300 ms, and the source throws away the
// moves it makes meanwhile. Its items are the right half here, which the drag reaches last: the motions
// that the window hears of end in the left half, answered "none", and the pointer comes to rest on an
// item with no motion to tell of it. The window asks again at the pointer's place, so the source is
// told "copy" there; and the drop is at the point of the release, not at the last motion heard of.
TEST(DragDest, ASlowWindowAnswersWhereThePointerRestsAndDropsWhereItWasLetGo) {
  testing::TestHome home;
  fs::path file = home.tmp() / "a.png";
  testing::write_file(file, "not really a picture");
  auto right = [](int x, int y) { return x >= kLeft + kWidth / 2 && x < kLeft + kWidth && y >= kTop && y < kTop + kHeight; };
  std::mutex mu;
  std::vector<std::pair<int, int>> drops;
  DragDestHandlers h;
  h.enter = [&](const DragOffer&, int x, int y, unsigned) { return right(x, y) ? kEffectCopy : kEffectNone; };
  h.over = [&](int x, int y, unsigned) {
    std::this_thread::sleep_for(300ms);
    return right(x, y) ? kEffectCopy : kEffectNone;
  };
  h.drop = [&](const std::optional<DragOffer>&, int x, int y, unsigned) {
    std::lock_guard lock(mu);
    drops.emplace_back(x, y);
    return right(x, y) ? kEffectCopy : kEffectNone;
  };
  constexpr int kRestX = kLeft + 300, kRestY = kTop + 150;
  Seen seen;
  with_target(seen, [&](GtkWidget* window, GtkWidget*) { register_drag_dest(window, h); }, [&] {
    Source source(home.tmp() / "slow.jsonl", file, "copy");
    ASSERT_TRUE(source.wait_for("ready"));
    std::this_thread::sleep_for(200ms);
    std::string steps = "xdotool mousemove 200 200 mousedown 1 sleep 0.1";
    for (int i = 1; i <= 10; ++i)
      steps += fmt::format(" mousemove {} {} sleep 0.05", 200 + (kRestX - 200) * i / 10, 200 + (kRestY - 200) * i / 10);
    ASSERT_EQ(std::system(steps.c_str()), 0);
    // The pointer holds still on the item until the source has heard "copy".
    EXPECT_TRUE(source.told("copy")) << "the source was never told that the item takes the drag";
    ASSERT_EQ(std::system("xdotool mouseup 1"), 0);
    EXPECT_TRUE(source.wait_for("end")) << "the source dropped";
    std::lock_guard lock(mu);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], std::make_pair(kRestX, kRestY)) << "the drop is where the button was let go";
  });
}

TEST(DragDest, ThresholdComesFromGtk) { EXPECT_GE(gtk_drag_threshold(), 1); }

}  // namespace
}  // namespace quorla

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gtk_init(&argc, &argv);
  return RUN_ALL_TESTS();
}

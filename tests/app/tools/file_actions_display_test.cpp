// The file actions in the real program under a virtual X server: files dragged out of a file
// manager (the drag-source test program) and dropped on an item of the menu's actions section.
// Copy path is read back from the clipboard while the program owns it; Terminal starts the
// terminal program found on PATH (a stub of the test's) in the file's folder.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <thread>

#include "core/log.h"
#include "support/files.h"
#include "support/log_records.h"
#include "support/menu_gesture.h"
#include "support/program.h"
#include "support/test_env.h"
#include "support/x11.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::eventually;
using testing::glide;
using testing::Program;
using testing::tap;
using testing::TestHome;
using testing::xdotool;

const fs::path kBin = fs::path(QUORLA_BINARY_DIR) / "bin";
constexpr int kSourceX = 200, kSourceY = 200;  // inside the drag source's window
constexpr int kMenuX = 800, kMenuY = 520;

const auto* const kKeepDisplay = ::testing::AddGlobalTestEnvironment(new testing::KeepDisplay);

class FileActionDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(home_.config() / "file-managers.txt", "QuorlaTestFiles\n");
    testing::write_file(home_.config() / "settings.json", R"({"last_section": "actions", "show_terminal": true})");
    fs::create_directories(home_.tmp() / "docs");
    a_ = home_.tmp() / "docs/a.txt";
    b_ = home_.tmp() / "b.txt";
    testing::write_file(a_, "a");
    testing::write_file(b_, "b");
    // The terminal: a stub that writes down where it was started.
    fs::create_directories(home_.tmp() / "bin");
    auto terminal = home_.tmp() / "bin/x-terminal-emulator";
    testing::write_file(terminal, "#!/bin/sh\npwd > '" + (home_.tmp() / "terminal.txt").string() + "'\n");
    fs::permissions(terminal, fs::perms::owner_all);
    home_.set("PATH", (home_.tmp() / "bin").string() + ":" + std::getenv("PATH"));

    program_ = std::make_unique<Program>();
    // A start on two busy cores can take long.
    // The menu page's "ui_ready" too: a program still starting its web views on a starved machine placed
    // the menu for a tap, then handled the drag's entry only after the 400 ms a menu waits for it.
    ASSERT_TRUE(eventually([&] { return !of("window").empty() && !of("register").empty() && !of("ui_ready").empty(); },
                           90s))
        << log_text();
    source_ = std::make_unique<Program>(std::vector<std::string>{
        (kBin / "quorla_drag_source").string(), "--report", report_.file().string(), "--class", "QuorlaTestFiles", "--at",
        "100,100", "--size", "240,200", "--actions", "copy,move", a_.string(), b_.string()});
    ASSERT_TRUE(eventually([&] { return source_said("ready") > 0; })) << "the drag source never showed";
    std::this_thread::sleep_for(300ms);
  }
  void TearDown() override {
    xdotool("mouseup 1 keyup shift");
    source_.reset();
    program_.reset();
  }

  std::string log_text() const { return testing::read_file(home_.state() / "quorla.log"); }
  std::vector<json> of(const std::string& ev) const { return testing::of_kind(testing::program_log(home_), ev); }
  int source_said(const std::string& event) const { return report_.said(event); }

  // Drags both files onto the menu's actions section and drops them on `label`; the "action" record. A
  // failure says how far the gesture came.
  std::optional<json> drop_on(const std::string& label) {
    // Until the poller saw the press in the file manager (its "button" record): a press it saw only once
    // the drag had left the source is let go and, once the source has ended that drag, made again.
    testing::play_until_seen(fmt::format("mousemove {} {} sleep 0.1 mousedown 1 sleep 0.15", kSourceX, kSourceY) +
                                 glide(kSourceX, kSourceY, kMenuX, kMenuY, 12) + " sleep 0.15",
                             [&] { return !of("button").empty(); }, 5s, [&] { report_.let_go(); });
    // The tap is made again when the poller missed it, or when its menu closed before the drag came in.
    testing::tap_until_entered(fmt::format("mousemove {} {}", kMenuX, kMenuY) + tap("shift") + " sleep 0.05" +
                                   glide(kMenuX, kMenuY, kMenuX + 6, kMenuY + 4, 4),
                               [&] { return testing::program_log(home_); });
    if (!eventually([&] { return !of("enter").empty() && !of("show").empty(); }, 30s)) {
      ADD_FAILURE() << "the drag never entered a shown menu";
      return std::nullopt;
    }
    json show = of("show").back(), items = of("enter").back()["items"]["actions"];
    std::size_t i = 0;
    while (i < items.size() && items[i] != label) ++i;
    EXPECT_LT(i, items.size()) << items.dump();
    auto [x, y] = testing::ring_item_point(show, i, items.size());
    EXPECT_TRUE(report_.release_when_taken(kMenuX + 6, kMenuY + 4, x, y)) << "the menu never took the drag\nthe source:\n" << report_.text() << "the program:\n" << log_text();
    if (!eventually([&] { return !of("drop").empty(); }, 30s)) {
      ADD_FAILURE() << "no drop on the menu";
      return std::nullopt;
    }
    std::optional<json> action;
    eventually([&] {
      for (const auto& r : of("action"))
        if (r["label"] == label) action = r;
      return action.has_value();
    }, 30s);
    if (!action) ADD_FAILURE() << "the drop came, the action did not: " << json(of("drop")).dump();
    return action;
  }

  TestHome home_;
  fs::path a_, b_;
  testing::SourceReport report_{home_.tmp() / "source.jsonl"};
  std::unique_ptr<Program> program_, source_;
};

TEST_F(FileActionDrop, CopyPathPutsBothPathsOnTheClipboard) {
  auto action = drop_on("Copy path");
  ASSERT_TRUE(action) << log_text();
  EXPECT_EQ((*action)["ok"], true) << action->dump();
  EXPECT_EQ((*action)["message"], "Copied 2 paths");
  auto clipboard = testing::shell("xclip -o -selection clipboard", true);
  EXPECT_EQ(clipboard.status, 0);
  EXPECT_EQ(clipboard.out, a_.string() + "\n" + b_.string());
  // The outcome shows in the badge, which then goes.
  EXPECT_TRUE(eventually([&] {
    for (const auto& r : of("hide"))
      if (r["reason"] == "done") return true;
    return false;
  }, 30s)) << log_text();
}

TEST_F(FileActionDrop, TerminalStartsInTheFirstFilesFolder) {
  auto action = drop_on("Terminal");
  ASSERT_TRUE(action) << log_text();
  EXPECT_EQ((*action)["ok"], true) << action->dump();
  EXPECT_EQ((*action)["detail"], (home_.tmp() / "docs").string());
  auto terminal = home_.tmp() / "terminal.txt";
  ASSERT_TRUE(eventually([&] { return fs::exists(terminal) && !testing::read_file(terminal).empty(); }));
  EXPECT_EQ(testing::read_file(terminal), (home_.tmp() / "docs").string() + "\n");
  auto started = of("terminal");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["with"], "x-terminal-emulator");
}

}  // namespace
}  // namespace quorla

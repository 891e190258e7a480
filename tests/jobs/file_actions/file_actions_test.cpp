// The file actions other than Copy to and Move to: what each one runs, the texts it ends with,
// and how the drop prepares the menu.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "action_fixture.h"
#include "jobs/cancel.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "support/wait.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ActionFixture;
using testing::q;
using testing::read_file;
using testing::shell;

// Runs file actions by label through the fixture's run and checks both the outcome and what was
// left behind: zips on disk, log records, the arguments that stub programs received. Stubs are
// scripts put first on PATH that all append to one calls file, so a test removes that file when it
// needs a fresh reading. Dialog answers, PATH and the desktop have to be set before the run that
// uses them. An empty outcome means there is nothing to show, as after a cancelled zip or a closed
// chooser.
class FileActions : public ActionFixture {
 protected:
  // A program on a PATH of the test's own that appends its working folder and arguments to `calls`.
  fs::path stub(const std::string& name, const std::string& body = "") {
    // The call is recorded before the body runs, so a stub whose body exits with an error still
    // leaves its line. A call without arguments ends in a bare "|".
    auto bin = make_dir("bin");
    auto p = bin / name;
    testing::write_file(p, "#!/bin/sh\necho \"$PWD|$*\" >> '" + calls_.string() + "'\n" + body);
    fs::permissions(p, fs::perms::owner_all);
    // The stub's folder comes first so that it wins over an installed program of the same name;
    // the two system folders stay for whatever else has to be found.
    home_.set("PATH", bin.string() + ":/usr/bin:/bin");
    return p;
  }
  std::string calls() { return read_file(calls_); }
  // The initializer needs home_, which the base class has already built by then.
  fs::path calls_ = home_.tmp() / "calls.txt";
};

TEST_F(FileActions, ZipPacksBesideTheFirstItem) {
  auto a = make_file("a.txt", "alpha");
  auto outcome = run("Zip", {a});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->ok) << outcome->detail;
  EXPECT_EQ(outcome->message, "Zipped a.txt into a.zip");
  EXPECT_EQ(outcome->detail, (home_.tmp() / "a.zip").string());
  // Python reads the zip back, so the check does not lean on the program's own zip code.
  EXPECT_EQ(shell("/usr/bin/python3 -m zipfile -t " + q(home_.tmp() / "a.zip")).status, 0);

  make_file("docs/x.txt", "x");
  auto b = make_file("b.txt", "beta");
  // The first item is a folder now: it gives the zip its name, and its file has to be listed as
  // docs/x.txt, with the folder kept in the entry name.
  outcome = run("Zip", {home_.tmp() / "docs", a, b});
  ASSERT_TRUE(outcome && outcome->ok) << outcome->detail;
  EXPECT_EQ(outcome->message, "Zipped 3 items into docs.zip");
  auto listing = shell("/usr/bin/python3 -m zipfile -l " + q(home_.tmp() / "docs.zip")).out;
  for (const char* name : {"docs/x.txt", "a.txt", "b.txt"}) EXPECT_NE(listing.find(name), std::string::npos) << listing;

  // An empty drop still gives an outcome with a text, not the empty outcome that shows nothing.
  outcome = run("Zip", {});
  ASSERT_TRUE(outcome);
  EXPECT_EQ((std::pair{outcome->ok, outcome->message}), (std::pair{false, std::string("Nothing to zip.")}));
}

TEST_F(FileActions, ZipAsksForTheFolderWhenTheSettingsSaySo) {
  auto a = make_file("a.txt", "alpha");
  auto out = make_dir("out");
  // The answer has to be in place before run, which opens the dialog because its third argument is
  // true. The zip then lands in the picked folder, not beside a.txt.
  answer_dialog_with(FolderChoice::picked(out));
  auto outcome = run("Zip", {a}, true);
  ASSERT_TRUE(outcome && outcome->ok) << outcome->detail;
  EXPECT_EQ(outcome->detail, (out / "a.zip").string());
  EXPECT_EQ(records("release").size(), 1u) << "the menu is free as soon as the picker closed";

  // Cancelling the folder dialog is reported with a text and an empty detail, unlike cancelling a
  // zip already under way, which gives no outcome at all.
  answer_dialog_with(FolderChoice::cancelled());
  outcome = run("Zip", {a}, true);
  ASSERT_TRUE(outcome);
  EXPECT_EQ((std::tuple{outcome->ok, outcome->message, outcome->detail}),
            (std::tuple{false, std::string("Cancelled, nothing saved"), std::string()}));
  answer_dialog_with(FolderChoice::failed("no display"));
  outcome = run("Zip", {a}, true);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->message, "Could not open the folder picker.");
  EXPECT_EQ(outcome->detail, "no display");
  // Covers all three runs above: neither the picked, the cancelled nor the failed dialog may fall
  // back to writing beside the source.
  EXPECT_FALSE(fs::exists(home_.tmp() / "a.zip"));
}

TEST_F(FileActions, ACancelledZipShowsNothingAndLeavesNoZip) {
  auto big = home_.tmp() / "big.bin";
  // Random bytes hardly compress, so 48 MB of them keep the zip busy long enough for a cancel to
  // land in the middle.
  ASSERT_EQ(shell("head -c 48000000 /dev/urandom > " + q(big)).status, 0);
  std::atomic<bool> done{false};
  std::thread cancel([&] {
    // Cancelling is repeated every 2 ms because a single call could come before the job exists and
    // so cancel nothing.
    while (!done) {
      cancel_all_jobs("tray");
      std::this_thread::sleep_for(2ms);
    }
  });
  auto outcome = run("Zip", {big});
  // Has to be set before the join, or the cancelling loop would never end.
  done = true;
  cancel.join();
  EXPECT_FALSE(outcome) << outcome->message;
  // Looks at every entry of the folder, so a partial zip under a numbered or other stem is caught
  // as well.
  for (const auto& e : fs::directory_iterator(home_.tmp()))
    EXPECT_NE(e.path().extension(), ".zip") << e.path();
}

TEST_F(FileActions, PrintHandsFilesWithAnExtensionToLp) {
  auto a = make_file("a.pdf", "%PDF");
  auto b = make_file("b.txt", "text");
  auto folder = make_dir("folder");
  auto bare = make_file("README", "no extension");
  stub("lp");

  // Both files reach the printer, but the folder between them counts as one that could not be
  // printed, and that alone turns ok to false.
  auto outcome = run("Print", {a, folder, b});
  ASSERT_TRUE(outcome);
  EXPECT_EQ((std::tuple{outcome->ok, outcome->message, outcome->detail}),
            (std::tuple{false, std::string("Sent 2 files to the printer. 1 could not be printed."), std::string()}));
  auto print = records("print");
  ASSERT_EQ(print.size(), 2u);
  // The records keep the drop order and the folder leaves none, so b.txt is the second. The
  // extension is logged without its dot.
  EXPECT_EQ(print[1], (nlohmann::json{{"ev", "print"}, {"in", b.string()}, {"ext", "txt"}}));
  // The "|" right before "--" shows that no option precedes it, and the line end right after the
  // path shows one lp call per file. The "--" keeps a name that starts with a dash from being read
  // as an option.
  EXPECT_NE(calls().find("|-- " + a.string() + "\n"), std::string::npos) << calls();

  // A file without an extension never reaches lp.
  fs::remove(calls_);
  outcome = run("Print", {bare});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->message, "Quorla cannot print this kind of file.");
  EXPECT_EQ(outcome->detail, bare.string() + ": no print verb");
  // The calls file was removed before this run, so its absence proves that the stub was not
  // started.
  EXPECT_FALSE(fs::exists(calls_));

  outcome = run("Print", {a});
  ASSERT_TRUE(outcome);
  EXPECT_EQ((std::pair{outcome->ok, outcome->message}), (std::pair{true, std::string("Sent a.pdf to the printer.")}));
  outcome = run("Print", {folder});
  EXPECT_EQ(outcome->message, "Print works on files.");
}

TEST_F(FileActions, PrintShowsWhatLpSaid) {
  auto a = make_file("a.pdf", "%PDF");
  // What the stub writes to stderr ends up in the detail, behind the file's path and without the
  // final line break.
  stub("lp", "echo 'lp: Error - no default destination available.' >&2\nexit 1\n");
  auto outcome = run("Print", {a});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->message, "Could not send this to the printer.");
  EXPECT_EQ(outcome->detail, a.string() + ": lp: Error - no default destination available.");

  // With only an empty folder on PATH, lp cannot even be started. The message is the same as for
  // an lp that fails; just the detail tells them apart.
  home_.set("PATH", make_dir("empty").string());
  outcome = run("Print", {a});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->message, "Could not send this to the printer.");
  EXPECT_NE(outcome->detail.find("lp: No such file or directory"), std::string::npos) << outcome->detail;
}

TEST_F(FileActions, TerminalOpensInTheFolderOfTheFirstItem) {
  auto a = make_file("work/a.txt", "a");
  stub("x-terminal-emulator");
  // The second item is the parent folder and must not matter: the first item alone decides, and
  // being a file it stands for the folder that holds it.
  auto outcome = run("Terminal", {a, home_.tmp()});
  ASSERT_TRUE(outcome);
  EXPECT_EQ((std::tuple{outcome->ok, outcome->message, outcome->detail}),
            (std::tuple{true, std::string("Opened a terminal here"), (home_.tmp() / "work").string()}));
  // The outcome can be there before the started program has written its line, so the file is
  // polled.
  ASSERT_TRUE(testing::eventually([&] { return !calls().empty(); }));
  // Nothing follows the "|": the terminal gets its folder as the working directory, not as an
  // argument.
  EXPECT_EQ(calls(), (home_.tmp() / "work").string() + "|\n");
  auto terminal = records("terminal");
  ASSERT_EQ(terminal.size(), 1u);
  EXPECT_EQ(terminal[0]["with"], "x-terminal-emulator");
  EXPECT_GT(terminal[0]["pid"].get<int>(), 0);

  // A folder is its own folder; without a terminal program the action says so.
  fs::remove(calls_);
  EXPECT_TRUE(run("Terminal", {home_.tmp() / "work"})->ok);
  ASSERT_TRUE(testing::eventually([&] { return !calls().empty(); }));
  EXPECT_EQ(calls(), (home_.tmp() / "work").string() + "|\n");
  home_.set("PATH", make_dir("empty").string());
  outcome = run("Terminal", {a});
  EXPECT_EQ(outcome->message, "Could not open a terminal.");
  EXPECT_EQ(run("Terminal", {})->message, "Nothing to open.");
}

TEST_F(FileActions, CopyPathAndOpenWithGoThroughTheDesktop) {
  auto a = make_file("a.txt", "a");
  auto folder = make_dir("folder");
  // Without a desktop (the developer driver) both fail plainly.
  auto outcome = run("Copy path", {a});
  EXPECT_EQ((std::pair{outcome->message, outcome->detail}),
            (std::pair{std::string("Could not copy the path."), std::string("the window system is not running")}));
  EXPECT_EQ(run("Open with", {a})->message, "Could not open the Open with chooser.");

  std::string clipboard;
  std::vector<fs::path> chosen;
  AppChoice::Outcome answer = AppChoice::Outcome::opened;
  // Both calls now record what they are given. The answer is captured by reference, so changing it
  // later changes what the chooser returns without installing the desktop again.
  set_file_action_desktop(FileActionDesktop{
      [&](const std::string& text) -> Status {
        clipboard = text;
        return {};
      },
      [&](const AppChooserRequest& r) {
        chosen.push_back(r.file);
        // The false passed here is what the picker record below shows as owner_foreground.
        r.on_hidden_owner(false);
        return AppChoice{answer, {}};
      }});
  outcome = run("Copy path", {a, folder});
  EXPECT_EQ((std::pair{outcome->ok, outcome->message}), (std::pair{true, std::string("Copied 2 paths")}));
  // Paths are joined by one line break, in drop order, with none after the last.
  EXPECT_EQ(clipboard, a.string() + "\n" + folder.string());
  EXPECT_EQ(run("Copy path", {a})->message, "Copied the path");

  // The folder comes first but is passed over: the chooser gets a.txt. With more than one item
  // dropped the text speaks of the first file, while a lone file is named.
  outcome = run("Open with", {folder, a});
  EXPECT_EQ((std::tuple{outcome->ok, outcome->message, outcome->detail}),
            (std::tuple{true, std::string("Opened the chooser for the first file."), a.string()}));
  EXPECT_EQ(chosen, std::vector<fs::path>{a});
  EXPECT_EQ(records("picker").back(), (nlohmann::json{{"ev", "picker"}, {"title", "Open with"}, {"owner_foreground", false}}));
  EXPECT_EQ(run("Open with", {a})->message, "Opened a.txt");
  answer = AppChoice::Outcome::closed;
  // Closing the chooser is the user's own choice, so no outcome is shown.
  EXPECT_FALSE(run("Open with", {a}));
  EXPECT_EQ(run("Open with", {folder})->message, "Open with works on files.");
  EXPECT_EQ(run("Frobnicate", {a})->message, "Frobnicate is not built yet.");
}

TEST_F(FileActions, TheDropPreparesTheMenuByLabel) {
  auto a = make_file("a.txt", "a");
  auto folder = make_dir("folder");
  struct Case {
    std::string label;
    std::vector<fs::path> paths;
    bool ask_save_location;
    const char* menu;
  };
  // The last column is the event expected first in the log. It is "hold" where a dialog will
  // follow: Copy to and Move to even with the setting off, Zip only with it on, and Open with only
  // if the drop contains a file.
  const std::vector<Case> cases{
      {"Zip", {a}, false, "badge"},          {"Zip", {a}, true, "hold"},           {"Copy to", {a}, false, "hold"},
      {"Move to", {a}, false, "hold"},       {"Open with", {folder, a}, false, "hold"},
      {"Open with", {folder}, false, "badge"}, {"Copy path", {a}, false, "badge"}, {"Print", {folder}, false, "badge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts from the current settings and changes one field, so the others keep their values.
    json s = settings_to_json(current_settings());
    s["ask_save_location"] = c.ask_save_location;
    ASSERT_TRUE(apply_new_settings(s));
    // The log keeps growing over the cases, so the counts taken before the start mark where this
    // case's records begin; log[first] is its first new one.
    std::size_t before = records("action").size();
    std::size_t first = records().size();
    start_file_action_thread(9, c.label, c.paths);
    ASSERT_TRUE(testing::eventually([&] { return records("action").size() > before; }));
    auto log = records();
    ASSERT_GT(log.size(), first);
    // The menu has to be told before the action logs anything of its own, so the position is
    // checked and not just the presence.
    EXPECT_EQ(log[first], (nlohmann::json{{"ev", c.menu}, {"id", 9}}));
  }
}

}  // namespace
}  // namespace quorla

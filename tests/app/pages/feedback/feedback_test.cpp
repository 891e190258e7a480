// The bug-report mail and its fallbacks, the system phrase, and the file-action thread's report to
// the menu, the log and the usage counters.
#include "app/pages/feedback.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <thread>

#include "core/log.h"
#include "jobs/outlets.h"
#include "settings/stats.h"
#include "support/log_records.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_in_child;
using testing::TestHome;
using testing::write_file;

using testing::of_kind;

// Every record that `body` wrote, in order, run in a child with a fresh log; the "t" stamps are dropped.
std::vector<json> run_logged(const std::function<void()>& body) {
  // What `body` changes in memory stays in the child, so the tests below can judge it by its log
  // records and by the files it leaves. The qualifier matters: without it this function would call
  // itself.
  auto records = testing::run_logged(body);
  for (auto& record : records) record.erase("t");
  return records;
}

void make_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

using testing::wait_for_file;

TEST(FeedbackMail, LinkEncodesEveryByteOfSubjectAndBody) {
  // Spaces become %20 and not a plus sign, and each line break becomes the pair %0D%0A. Brackets,
  // colons and slashes are encoded as well, while letters, digits, dots and hyphens stay as they
  // are.
  EXPECT_EQ(feedback_mail_link("1.0.0", "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)"),
            "mailto:support@quorla.app"
            "?subject=Quorla%20feedback%20%281.0.0%29"
            "&body=What%20happened%3A%0D%0A%0D%0A%0D%0AWhat%20you%20expected%3A%0D%0A%0D%0A%0D%0A----%0D%0A"
            "Quorla%201.0.0%0D%0ADebian%20GNU%2FLinux%2012%20%28bookworm%29%20%28kernel%206.1.0-18-amd64%29%0D%0A"
            "Please%20attach%20quorla.log%20from%20the%20folder%20that%20just%20opened.%0D%0A");
  // Beyond ASCII every UTF-8 byte is encoded on its own.
  EXPECT_NE(feedback_mail_link("1.0.0-β", "Linux").find("subject=Quorla%20feedback%20%281.0.0-%CE%B2%29&"),
            std::string::npos);
  EXPECT_EQ(feedback_box_text("/home/u/.local/state/Quorla"),
            "Please email support@quorla.app and attach quorla.log.\n\nThe log is in:\n/home/u/.local/state/Quorla");
  EXPECT_EQ(feedback_page_url(), "https://quorla.app/feedback/");
}

TEST(FeedbackMail, SystemPhraseNamesTheRunningSystem) {
  struct Case {
    std::string os_release;
    // No value and an empty text are treated alike: both leave out the bracket with the kernel.
    std::optional<std::string> kernel;
    std::string phrase;
  };
  // Between double quotes a backslash before a quote, a dollar sign, a backslash or a backtick is
  // removed, so \$5 reads as $5. Blanks before the key and the carriage return at the end are
  // dropped. With two assignments the last one wins, and a commented line, an empty name or an
  // empty file gives "Linux".
  const std::vector<Case> cases{
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", "6.1.0-18-amd64",
       "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)"},
      {"PRETTY_NAME='Single quoted'\n", std::nullopt, "Single quoted"},
      {"  PRETTY_NAME=Bare\r\n", "6.5", "Bare (kernel 6.5)"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" for \\$5 \\\\ \\`x\\`\"\n", std::nullopt, "Say \"hi\" for $5 \\ `x`"},
      {"PRETTY_NAME=\"First\"\nPRETTY_NAME=\"Last\"\n", std::nullopt, "Last"},
      {"# PRETTY_NAME=\"comment\"\nNAME=x\n", "6.1.0", "Linux (kernel 6.1.0)"},
      {"PRETTY_NAME=\"\"\n", "", "Linux"},
      {"", std::nullopt, "Linux"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os_release);
    EXPECT_EQ(system_phrase(os_release_pretty_name(c.os_release), c.kernel), c.phrase);
  }
  std::string here = system_version_text();
  // The name depends on the machine running the test, so just the kernel part is checked.
  EXPECT_NE(here.find("(kernel "), std::string::npos) << here;
}

// A desktop where a fake mail program answers mailto links (or none does), and a fake xdg-open.
struct FakeDesktop {
  // Changes the environment through `home`, so it has to be built before run_logged starts the
  // child that inherits it.
  FakeDesktop(TestHome& home, bool mail_program)
      : opened(home.root() / "opened"), mailed(home.root() / "mailed") {
    fs::path bin = home.root() / "bin";
    // Each argument gets its own line, so an unexpected second argument would show in the file.
    make_script(bin / "xdg-open", "printf '%s\\n' \"$@\" > '" + opened.string() + "'\n");
    // The fake programs come first in the search path and win over installed ones; the rest stays
    // reachable behind them.
    home.set("PATH", bin.string() + ":" + std::getenv("PATH"));
    home.set("XDG_DATA_HOME", home.root() / "share");
    // A folder that is not created here, which keeps mail programs installed on the machine from
    // being found.
    home.set("XDG_DATA_DIRS", home.root() / "no-system-share");
    home.unset("DBUS_SESSION_BUS_ADDRESS");
    if (!mail_program) return;
    // Written without a line break at the end, so the file can be compared with the link as it is.
    make_script(bin / "fake-mail", "printf '%s' \"$1\" > '" + mailed.string() + "'\n");
    write_file(home.root() / "share/applications/fake-mail.desktop",
               "[Desktop Entry]\nType=Application\nName=Fake mail\nExec=" + (bin / "fake-mail").string() +
                   " %u\nMimeType=x-scheme-handler/mailto;\n");
    // What update-desktop-database makes of it: GIO finds handlers through this cache.
    write_file(home.root() / "share/applications/mimeinfo.cache",
               "[MIME Cache]\nx-scheme-handler/mailto=fake-mail.desktop;\n");
  }
  fs::path opened;  // what xdg-open was given, one argument a line
  fs::path mailed;  // the address the mail program was started with
};

TEST(SendFeedback, OpensTheMailProgramAndTheLogFolder) {
  TestHome home;
  FakeDesktop desktop(home, true);
  auto records = run_logged([] { send_feedback("1.0.0"); });

  auto feedback = of_kind(records, "feedback");
  ASSERT_EQ(feedback.size(), 1u);
  // The whole record is compared, so an extra "error" field would fail the test too.
  EXPECT_EQ(feedback[0], (json{{"ev", "feedback"}, {"log_folder", true}, {"mail", true}, {"windows", system_version_text()}}));
  // The mail program is a process of its own and may write its file after send_feedback has
  // returned.
  ASSERT_TRUE(wait_for_file(desktop.mailed));
  EXPECT_EQ(read_file(desktop.mailed), feedback_mail_link("1.0.0", system_version_text()));
  // No file manager on a session bus here: the log's folder is opened instead.
  ASSERT_TRUE(wait_for_file(desktop.opened));
  EXPECT_EQ(read_file(desktop.opened), home.state().string() + "\n");
  EXPECT_TRUE(of_kind(records, "error").empty());
}

TEST(SendFeedback, WithoutAMailProgramItFallsBackToTheBox) {
  TestHome home;
  FakeDesktop desktop(home, false);
  auto records = run_logged([] { send_feedback("1.0.0"); });
  auto feedback = of_kind(records, "feedback");
  ASSERT_EQ(feedback.size(), 1u);
  EXPECT_EQ(feedback[0]["mail"], false);
  EXPECT_EQ(feedback[0]["log_folder"], true);
  // The wording may differ between systems, so the test asks for some reason and not for a certain
  // one.
  EXPECT_FALSE(feedback[0]["error"].get<std::string>().empty());
  // Without a window system the box cannot show; that is logged, not hidden.
  auto errors = of_kind(records, "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["where"], "feedback box");
}

// Outlets that log what the menu would have been told, so the order shows in one list.
void log_menu_outlets() {
  // Starts from the default outlets and replaces two, so the others keep working as usual. It has
  // to run inside the child, before the action.
  JobOutlets o = default_job_outlets();
  o.release_menu_hold = [](std::uint64_t id) { write_log_record("t_release", json{{"id", id}}); };
  o.show_menu_result = [](bool ok, const std::string& m, const std::string& d, std::uint64_t id) {
    write_log_record("t_result", json{{"ok", ok}, {"message", m}, {"detail", d}, {"id", id}});
  };
  set_job_outlets(std::move(o));
}

TEST(MenuAction, ReportsEachOutcomeAndCountsOnlySuccess) {
  struct Case {
    std::string label;
    // Three ways to end: no value means the user cancelled, a result carries success or failure,
    // and an exception counts as a failure.
    FileActionRunner runner;
    std::vector<json> expected;
    int actions;
  };
  // The menu's hold is released first in each case, before the outcome is logged. A cancelled
  // action is logged but shows nothing in the menu. A thrown "boom" reaches both as "Something
  // went wrong." with the detail "panic", and its own text appears in neither.
  const std::vector<Case> cases{
      {"Copy to", [](const FileActionRequest&) -> FileActionOutcome { return std::nullopt; },
       {{{"ev", "t_release"}, {"id", 7}},
        {{"ev", "action"}, {"id", 7}, {"label", "Copy to"}, {"ok", false}, {"detail", "cancelled"}}},
       0},
      {"Copy path",
       [](const FileActionRequest& r) -> FileActionOutcome {
         return FileActionResult{true, "Copied 2 paths", r.paths.front().string()};
       },
       {{{"ev", "t_release"}, {"id", 7}},
        {{"ev", "action"}, {"id", 7}, {"label", "Copy path"}, {"ok", true}, {"message", "Copied 2 paths"}, {"detail", "/a/1.png"}},
        {{"ev", "t_result"}, {"ok", true}, {"message", "Copied 2 paths"}, {"detail", "/a/1.png"}, {"id", 7}}},
       1},
      {"Print",
       [](const FileActionRequest&) -> FileActionOutcome { return FileActionResult{false, "Could not print.", "lp: 1"}; },
       {{{"ev", "t_release"}, {"id", 7}},
        {{"ev", "action"}, {"id", 7}, {"label", "Print"}, {"ok", false}, {"message", "Could not print."}, {"detail", "lp: 1"}},
        {{"ev", "t_result"}, {"ok", false}, {"message", "Could not print."}, {"detail", "lp: 1"}, {"id", 7}}},
       0},
      {"Zip", [](const FileActionRequest&) -> FileActionOutcome { throw std::runtime_error("boom"); },
       {{{"ev", "t_release"}, {"id", 7}},
        {{"ev", "action"}, {"id", 7}, {"label", "Zip"}, {"ok", false}, {"message", "Something went wrong."}, {"detail", "panic"}},
        {{"ev", "t_result"}, {"ok", false}, {"message", "Something went wrong."}, {"detail", "panic"}, {"id", 7}}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new home for each case, so the counter starts from nothing and an earlier success cannot
    // leak into the next case.
    TestHome home;
    auto records = run_logged([&] {
      load_stats();
      log_menu_outlets();
      run_menu_action(FileActionRequest{{"/a/1.png", "/a/2.png"}, c.label, 7, false}, c.runner);
    });
    // Records of the kind "stats" are not part of the expected list; the counter is checked
    // through its file below.
    std::erase_if(records, [](const json& r) { return r["ev"] == "stats"; });
    EXPECT_EQ(records, c.expected);
    fs::path stats = home.config() / "stats.json";
    // The counters changed in the child, so the file is the way to read them here. A missing file
    // counts as 0, which lets the cases without success pass whether or not one was written.
    EXPECT_EQ(fs::exists(stats) ? json::parse(read_file(stats))["actions"].get<int>() : 0, c.actions);
  }
}

}  // namespace
}  // namespace quorla

// The autostart entry: written and removed as asked, the former product's entry taken away, and
// an Exec line that desktop-file-validate accepts and that GLib's own launcher runs as the very
// program path, however awkward the path is.
#include "base/paths.h"
#include "settings/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "core/log.h"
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

struct Ran {
  int code = -1;
  std::string output;  // standard output and error together
};

// Runs a program from an argument list (paths here hold quotes and blanks) and waits for it.
Ran run_program(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  Ran ran;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) ran.output.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

using testing::wait_for_file;

// A program at `dir`/`name` that writes the path it was started as into `marker`.
fs::path make_program(const fs::path& dir, const std::string& name, const fs::path& marker) {
  fs::create_directories(dir);
  fs::path program = dir / name;
  write_file(program, "#!/bin/sh\nprintf '%s' \"$0\" > '" + marker.string() + "'\n");
  ::chmod(program.c_str(), 0755);
  return program;
}

// The records of `kind` that `body` wrote, run in a child with a fresh log.
std::vector<json> logged(const std::function<void()>& body, std::string_view kind) {
  return testing::of_kind(testing::run_logged(body), kind);
}

TEST(Autostart, AnAwkwardProgramPathIsValidAndStartsAsItself) {
  struct Case {
    std::string dir, name;
  };
  const std::vector<Case> cases{
      {"plain", "quorla"},
      {"with blank", "it's \"Quorla\""},
      {"shell $HOME `id` \\back\\\\slash", "sure; a|b&c*?#(x)<y>~z=1"},
      {"tab\there", "line\nbreak"},
      {"ünïcødé €", "クオーラ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir + "/" + c.name);
    TestHome home;
    fs::path marker = home.tmp() / "started";
    fs::path program = make_program(home.tmp() / c.dir, c.name, marker);

    auto result = apply_autostart(true, program);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "set");
    fs::path entry = home.home() / ".config/autostart/quorla.desktop";
    ASSERT_EQ(autostart_file_path(), entry);
    ASSERT_TRUE(fs::exists(entry));

    Ran valid = run_program({"desktop-file-validate", entry.string()});
    EXPECT_EQ(valid.code, 0) << valid.output;
    EXPECT_EQ(valid.output.find("error"), std::string::npos) << valid.output;

    Ran launched = run_program({"gio", "launch", entry.string()});
    EXPECT_EQ(launched.code, 0) << launched.output;
    ASSERT_TRUE(wait_for_file(marker)) << read_file(entry);
    EXPECT_EQ(read_file(marker), program.string());

    result = apply_autostart(false, {});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "removed");
    EXPECT_FALSE(fs::exists(entry));
  }
}

TEST(Autostart, SwitchingOffWithoutAnEntryAndTheFormerProductsEntry) {
  TestHome home;
  fs::path folder = home.home() / ".config/autostart";
  write_file(folder / "vesko.desktop", "[Desktop Entry]\n");
  write_file(folder / "other.desktop", "[Desktop Entry]\n");

  auto off = apply_autostart(false, {});
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(*off, "removed");
  EXPECT_FALSE(fs::exists(folder / "vesko.desktop"));

  write_file(folder / "vesko.desktop", "[Desktop Entry]\n");
  ASSERT_TRUE(apply_autostart(true, "/opt/quorla/quorla"));
  EXPECT_FALSE(fs::exists(folder / "vesko.desktop"));
  EXPECT_TRUE(fs::exists(folder / "other.desktop")) << "other programs' entries stay";
  EXPECT_FALSE(fs::exists(folder / "quorla.desktop.tmp"));
}

TEST(Autostart, SetAutostartLogsItsOutcome) {
  TestHome home;
  auto records = logged([] { set_autostart(true); }, "autostart");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["on"], true);
  EXPECT_EQ(records[0]["result"], "set");
  std::string entry = read_file(autostart_file_path());
  EXPECT_NE(entry.find("Exec=\"" + running_program_path()->string() + "\"\n"), std::string::npos) << entry;
  // The program's own icon, from the file the start writes.
  EXPECT_NE(entry.find("Icon=" + app_icon_file().string() + "\n"), std::string::npos) << entry;

  records = logged([] { set_autostart(false); }, "autostart");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["on"], false);
  EXPECT_EQ(records[0]["result"], "removed");

  // A file where the autostart folder belongs: the entry cannot be written.
  fs::remove_all(home.home() / ".config/autostart");
  write_file(home.home() / ".config/autostart", "not a folder");
  auto errors = logged([] { set_autostart(true); }, "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["where"], "autostart");
  EXPECT_EQ(errors[0]["error"].get<std::string>().rfind("create the autostart folder: ", 0), 0u) << errors[0];

  // GLib's launcher looks for the program before it undoes "%%", so a percent sign is only
  // checked against the validator here.
  fs::remove(home.home() / ".config/autostart");
  ASSERT_TRUE(apply_autostart(true, "/opt/100% sure/quorla"));
  EXPECT_NE(read_file(autostart_file_path()).find("Exec=\"/opt/100%% sure/quorla\"\n"), std::string::npos);
  Ran valid = run_program({"desktop-file-validate", autostart_file_path().string()});
  EXPECT_EQ(valid.code, 0) << valid.output;

  auto not_utf8 = apply_autostart(true, "/opt/qu\xff/quorla");
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error(), "the program's path is not UTF-8");
}

}  // namespace
}  // namespace quorla

// The office conversion's own rules, shown with a stand-in office program: detection, the checks
// before any program starts, the restart of a fresh profile and the seed that spares it later,
// cancelling and the time limit (the process group goes, nothing is left), taking turns, and what
// the program's words mean when it leaves no PDF.
#include "core/office/office.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/budgets.h"
#include "core/office/fake_office.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeOffice;
using testing::read_file;
using testing::TestHome;
using testing::write_file;

// The expected place of the conversion's scratch folders, rebuilt here from the test's temporary
// folder and the user id.
fs::path temp_root(const TestHome& home) { return home.tmp() / fmt::format("Quorla-{}", ::getuid()); }

bool temp_root_empty(const TestHome& home) {
  std::error_code ec;
  // The root itself may remain after a run; only something left inside it counts.
  return !fs::exists(temp_root(home)) || fs::is_empty(temp_root(home), ec);
}

// A process that is gone or only waits to be reaped.
bool alive(pid_t pid) {
  // An empty text means the process has gone.
  std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
  if (stat.empty()) return false;
  // The state letter follows the program name, which stands in parentheses and may itself contain
  // spaces or parentheses, so the last ')' is the one to look for. In "12 (a) b) Z" the state is
  // Z. A line of unexpected form counts as alive.
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// Holds the wall time next to the result, because cancelling, the time limit and waiting for a
// turn are judged by both.
struct Timed {
  Status status;
  std::chrono::milliseconds took;
};

Timed convert(OfficeApp app, const fs::path& in, const fs::path& out, const CancelFlag& cancel = make_cancel_flag()) {
  auto start = std::chrono::steady_clock::now();
  // The call must finish before the clock is read again. Its time includes any wait for another
  // conversion.
  Status s = office_convert_to_pdf(app, in, out, cancel);
  return {s, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

TEST(OfficeDetection, MaskFollowsTheInstalledComponents) {
  {
    TestHome home;
    FakeOffice office(home);
    // One bit for each application: writer and calc alone give 1 and 4 below, which leaves 2 for
    // impress and 7 for all three.
    EXPECT_EQ(detect_installed_office_apps(), 7);
    EXPECT_EQ(find_office_server(OfficeApp::Word), office.server());
  }
  {
    TestHome home;
    FakeOffice office(home, {"writer", "calc"});
    EXPECT_EQ(detect_installed_office_apps(), 1 | 4);
    // soffice.bin is there, but the component's registry file is not, so the server is not offered
    // for this application.
    EXPECT_FALSE(find_office_server(OfficeApp::PowerPoint));
  }
  {
    TestHome home;
    FakeOffice office(home, {});  // the program without its components
    EXPECT_EQ(detect_installed_office_apps(), 0);
  }
  {
    TestHome home;
    FakeOffice office(home);
    // Only absolute PATH entries count: a relative one names whatever the working folder holds.
    home.set("PATH", std::string("relative/program:/nonexistent"));
    EXPECT_EQ(detect_installed_office_apps(), 0);
  }
  EXPECT_EQ(office_app_name(OfficeApp::Word), "LibreOffice Writer");
  EXPECT_EQ(office_app_name(OfficeApp::PowerPoint), "LibreOffice Impress");
  EXPECT_EQ(office_app_name(OfficeApp::Excel), "LibreOffice Calc");
}

TEST(OfficeConvert, ChecksBeforeAnyProgramStarts) {
  TestHome home;
  FakeOffice office(home);
  const fs::path d = home.tmp();
  // A docx is normally a zip file; one that starts with the compound file signature is an
  // encrypted one. The length is 8 signature bytes plus 23 of text.
  write_file(d / "locked.docx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest of a compound file", 31));
  write_file(d / "old.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  write_file(d / "report.docx", "PK");
  write_file(d / "taken.pdf", "theirs");
  write_file(d / "notes.txt", "text");
  struct Case {
    OfficeApp app;
    fs::path in, out;
    std::string message;
  };
  // Each row fails for one reason, and the whole text is compared: a headline, then the detail on
  // its own line where there is one. For the empty path the detail starts with the path itself, so
  // nothing stands before its colon.
  const Case cases[] = {
      {OfficeApp::Word, d / "locked.docx", d / "a.pdf", "This file has a password."},
      {OfficeApp::Word, d / "missing.docx", d / "a.pdf",
       "LibreOffice Writer could not open this file safely.\nThe file is missing: " + (d / "missing.docx").string()},
      {OfficeApp::Word, d / "report.docx", d / "taken.pdf",
       "LibreOffice Writer could not make the PDF.\nThe output already exists: " + (d / "taken.pdf").string()},
      {OfficeApp::Word, "", d / "a.pdf", "Office could not use this path.\n: cannot make an empty path absolute"},
      {OfficeApp::Excel, d / "notes.txt", d / "a.pdf",
       "LibreOffice Calc could not open this file safely.\nLibreOffice Calc does not open .txt files"},
  };
  for (const auto& c : cases) {
    auto r = convert(c.app, c.in, c.out);
    ASSERT_FALSE(r.status.ok()) << c.in;
    EXPECT_EQ(r.status.error(), c.message);
  }
  EXPECT_EQ(office.starts(), 0);
  EXPECT_EQ(read_file(d / "taken.pdf"), "theirs");

  // A .doc is a compound file by nature: it goes to the program.
  auto doc = convert(OfficeApp::Word, d / "old.doc", d / "old.pdf");
  EXPECT_TRUE(doc.status.ok()) << doc.status.error();
  EXPECT_EQ(office.starts(), 1);
  EXPECT_NE(office.last_start().find("--infilter=MS Word 97"), std::string::npos) << office.last_start();

  TestHome bare;
  bare.set("PATH", std::string("/nonexistent"));
  // deck.pptx was never written, yet the answer is about the installation: that check comes before
  // the one for a missing input.
  auto none = convert(OfficeApp::PowerPoint, d / "deck.pptx", d / "deck.pdf");
  EXPECT_EQ(none.status.error(), "LibreOffice Impress is not installed.");
}

// Names longer than a short string's own buffer: the extension is read from the name itself, so
// each one still finds its filter and the password check.
TEST(OfficeConvert, LongNamesKeepTheirExtension) {
  TestHome home;
  FakeOffice office(home);
  const fs::path d = home.tmp();
  const std::string compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest of a compound file", 31);
  // A name of `length` bytes ending in "." + ext.
  auto named = [](std::size_t length, const std::string& ext) {
    // For length 16 and "docx" this gives 11 letters, the dot and 4 more.
    return std::string(length - ext.size() - 1, 'n') + "." + ext;
  };
  int starts = 0;
  // The lengths run one by one across the sizes where common string implementations move from
  // their inline buffer to the heap, with 40 well beyond. Odd lengths use "DOCX", so an upper-case
  // extension is covered as well.
  for (std::size_t length : {16, 17, 18, 19, 20, 21, 22, 23, 24, 40}) {
    const std::string name = named(length, length % 2 ? "DOCX" : "docx");
    ASSERT_EQ(name.size(), length);
    write_file(d / name, "PK");
    auto r = convert(OfficeApp::Word, d / name, d / (name + ".pdf"));
    EXPECT_TRUE(r.status.ok()) << name << ": " << r.status.error();
    // Only the plain file may add a start; the three locked ones that follow must be refused
    // first, which the check after them confirms.
    ++starts;
    EXPECT_EQ(office.starts(), starts) << name;
    EXPECT_NE(office.last_start().find("--infilter=MS Word 2007 XML"), std::string::npos) << office.last_start();

    for (auto [app, ext] : {std::pair{OfficeApp::Word, "docx"}, {OfficeApp::PowerPoint, "pptx"},
                            {OfficeApp::Excel, "xlsx"}}) {
      const std::string locked = "locked-" + named(length, ext);
      write_file(d / locked, compound);
      auto l = convert(app, d / locked, d / (locked + ".pdf"));
      EXPECT_EQ(l.status.error(), "This file has a password.") << locked;
    }
    EXPECT_EQ(office.starts(), starts) << name;
  }
}

TEST(OfficeConvert, RunsInAPrivateProfileAndKeepsASeedOfIt) {
  TestHome home;
  FakeOffice office(home);
  office.mode("restart-once");
  const fs::path d = home.tmp();
  write_file(d / "a.docx", "PK");
  auto first = convert(OfficeApp::Word, d / "a.docx", d / "a.pdf");
  ASSERT_TRUE(first.status.ok()) << first.status.error();
  EXPECT_EQ(office.starts(), 2);  // the fresh profile's restart, then the conversion
  EXPECT_TRUE(temp_root_empty(home));

  auto second = convert(OfficeApp::Word, d / "a.docx", d / "b.pdf");
  ASSERT_TRUE(second.status.ok()) << second.status.error();
  // One more start, not two: the profile of this run was made from the saved one, which already
  // has the mark.
  EXPECT_EQ(office.starts(), 3);  // the seed has been through the first start
  EXPECT_EQ(read_file(d / "b.pdf").substr(0, 8), "%PDF-1.4");
  EXPECT_TRUE(temp_root_empty(home));

  // The arguments are logged joined by single spaces, so an option and its value can be searched
  // for as one text.
  const std::string args = office.last_start();
  for (const char* part : {"--headless", "--norestore", "--nologo", "--nodefault", "--nolockcheck",
                           "-env:UserInstallation=file:///", "--infilter=MS Word 2007 XML",
                           "--convert-to pdf:writer_pdf_Export:{\"UseTaggedPDF\"", "--outdir /"}) {
    EXPECT_NE(args.find(part), std::string::npos) << part << " in " << args;
  }
  // The profile's settings: macros off, links never updated, no recovery.
  const std::string settings = read_file(home.state() / "office-profile" / "user" / "registrymodifications.xcu");
  for (const char* setting : {"MacroSecurityLevel", "DisableMacrosExecution", "Content/Update", "RecoveryInfo"}) {
    EXPECT_NE(settings.find(setting), std::string::npos) << setting;
  }
}

// Folders named lu*.tmp anywhere below `root`: what LibreOffice leaves in its temporary folder.
std::vector<fs::path> office_leftovers(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  // The error_code forms end the walk instead of throwing when a folder cannot be read or vanishes
  // meanwhile.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("lu") && name.ends_with(".tmp")) found.push_back(it->path());
  }
  return found;
}

TEST(OfficeConvert, EachRunHasItsOwnTemporaryFolderAndTheMemoryCeiling) {
  TestHome home;
  FakeOffice office(home);
  const fs::path d = home.tmp();
  write_file(d / "a.docx", "PK");
  auto r = convert(OfficeApp::Word, d / "a.docx", d / "a.pdf");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  // There was one start, so this is one line. The shell reports limits in units of 1024 bytes,
  // which is why the ceiling is divided below: 256 MiB would read 262144.
  const std::string line = read_file(office.env_log());
  // TMPDIR=<temp root>/.~quorla-<pid>-<n>.d/tmp, inside the scratch folder of the run.
  const std::string prefix = "TMPDIR=" + temp_root(home).string() + "/.~quorla-";
  // The process id and run number in the folder's name are not known here, so only the text before
  // them and the text after them are checked.
  EXPECT_EQ(line.substr(0, prefix.size()), prefix) << line;
  EXPECT_NE(line.find(".d/tmp data="), std::string::npos) << line;
  // The office program's address space is held at the ceiling too, not only its data.
  EXPECT_NE(line.find(fmt::format(" data={0} as={0}\n", helper_memory_ceiling() / 1024)), std::string::npos) << line;
  EXPECT_TRUE(office_leftovers(home.root()).empty());
  EXPECT_TRUE(temp_root_empty(home));
}

TEST(OfficeConvert, CancelAndTimeLimitEndTheWholeProgramAndLeaveNothing) {
  TestHome home;
  FakeOffice office(home);
  office.mode("hang");
  const fs::path d = home.tmp();
  write_file(d / "a.docx", "PK");

  CancelFlag cancel = make_cancel_flag();
  auto job = std::async(std::launch::async, [&] { return convert(OfficeApp::Word, d / "a.docx", d / "a.pdf", cancel); });
  // Waits up to 5 seconds for the helper's pid file, so that the cancel hits a running program and
  // not one still being started.
  for (int i = 0; i < 100 && !fs::exists(office.child_pid_file()); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(office.child_pid_file()));
  // This is a child of the office program that would sleep for 30 seconds. Ending just the program
  // itself would leave it running.
  const pid_t child = std::stoi(read_file(office.child_pid_file()));
  const auto cancelled_at = std::chrono::steady_clock::now();
  cancel->store(true);
  auto r = job.get();
  EXPECT_EQ(r.status.error(), "Cancelled.");
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
  // Gives the killed child a moment to disappear from the process table.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(alive(child));
  // The program had already written part of a PDF; that part must not appear under the output
  // name.
  EXPECT_FALSE(fs::exists(d / "a.pdf"));
  EXPECT_TRUE(temp_root_empty(home));
  EXPECT_TRUE(office_leftovers(home.root()).empty());

  // Removed so that finding the file again below proves the second run got as far as starting its
  // child.
  fs::remove(office.child_pid_file());
  // The time limit is lowered to 2 seconds for this one call and reset right after it, before a
  // failing assertion could leave the test early.
  set_office_clock({{}, 2s});
  auto slow = convert(OfficeApp::Word, d / "a.docx", d / "a.pdf");
  set_office_clock({});
  EXPECT_EQ(slow.status.error(), "LibreOffice Writer took too long and was stopped.");
  EXPECT_GE(slow.took, 2s);
  // The margin above the limit covers the clean-up and is far below the child's 30 seconds of
  // sleep.
  EXPECT_LT(slow.took, 4s);
  ASSERT_TRUE(fs::exists(office.child_pid_file()));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(alive(std::stoi(read_file(office.child_pid_file()))));
  EXPECT_FALSE(fs::exists(d / "a.pdf"));
  EXPECT_TRUE(temp_root_empty(home));
  EXPECT_TRUE(office_leftovers(home.root()).empty());
}

// An office program that fails at the memory ceiling is told from one that fails otherwise: its
// failure says so first, which the roads turn into their note.
TEST(OfficeConvert, AProgramThatFailsAtTheMemoryCeilingSaysSo) {
  TestHome home;
  FakeOffice office(home);
  const fs::path d = home.tmp();
  write_file(d / "a.docx", "PK");
  // The ceiling applies beyond this test, so it is kept here and put back before the first ASSERT,
  // which may return.
  const std::uint64_t ceiling = helper_memory_ceiling();
  set_helper_memory_ceiling(256 * kMiB);
  office.mode("grow");
  auto grown = convert(OfficeApp::Word, d / "a.docx", d / "a.pdf");
  // Runs under the same low ceiling but takes little memory, so its failure must keep its ordinary
  // message.
  office.mode("load-error");
  auto failed = convert(OfficeApp::Word, d / "a.docx", d / "a.pdf");
  set_helper_memory_ceiling(ceiling);
  ASSERT_FALSE(grown.status.ok());
  // Only the first line is compared, because the program's own words follow it.
  EXPECT_EQ(grown.status.error().substr(0, grown.status.error().find('\n')),
            "LibreOffice Writer needed more memory than a conversion may take.")
      << grown.status.error();
  EXPECT_EQ(office_stop_note(grown.status.error(), "this PDF"),
            "LibreOffice needed more memory than a conversion may take, so Quorla made this PDF itself.");
  ASSERT_FALSE(failed.status.ok());
  EXPECT_EQ(failed.status.error().rfind("LibreOffice Writer could not open this file safely.", 0), 0u) << failed.status.error();
  // A failure other than memory or time gives no note.
  EXPECT_EQ(office_stop_note(failed.status.error(), "this PDF"), "");
  EXPECT_EQ(office_stop_note("LibreOffice Impress took too long and was stopped.", "these pictures"),
            "LibreOffice took too long, so Quorla made these pictures itself.");
  EXPECT_FALSE(fs::exists(d / "a.pdf"));
  EXPECT_TRUE(temp_root_empty(home));
}

TEST(OfficeConvert, ConversionsTakeTurnsAndAWaitingOneCanBeCancelled) {
  TestHome home;
  FakeOffice office(home);
  office.mode("slow");
  home.set("FAKE_OFFICE_SLEEP", std::string("1.5"));
  const fs::path d = home.tmp();
  write_file(d / "a.docx", "PK");
  write_file(d / "b.docx", "PK");

  auto first = std::async(std::launch::async, [&] { return convert(OfficeApp::Word, d / "a.docx", d / "a.pdf"); });
  // The second conversion may be started only when the first has its turn; otherwise it could run
  // first itself. The wait is at most 2 seconds.
  for (int i = 0; i < 100 && office.starts() == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(office.starts(), 1);
  CancelFlag cancel = make_cancel_flag();
  auto second =
      std::async(std::launch::async, [&] { return convert(OfficeApp::Word, d / "b.docx", d / "b.pdf", cancel); });
  // The first one sleeps for 1.5 seconds, so after 300 ms it still holds the turn and the second
  // is waiting.
  std::this_thread::sleep_for(300ms);
  cancel->store(true);
  auto waited = second.get();
  EXPECT_EQ(waited.status.error(), "Cancelled.");
  // The cancelled one returned without waiting for the first to finish, and the unchanged start
  // count below shows that it never launched a program.
  EXPECT_LT(waited.took, 1s);
  auto done = first.get();
  EXPECT_TRUE(done.status.ok()) << done.status.error();
  EXPECT_EQ(office.starts(), 1);
  EXPECT_FALSE(fs::exists(d / "b.pdf"));

  // Uncancelled, the second one runs after the first.
  auto a = std::async(std::launch::async, [&] { return convert(OfficeApp::Word, d / "b.docx", d / "b.pdf"); });
  auto b = std::async(std::launch::async, [&] { return convert(OfficeApp::Word, d / "a.docx", d / "a2.pdf"); });
  auto ra = a.get(), rb = b.get();
  EXPECT_TRUE(ra.status.ok() && rb.status.ok());
  // Two sleeps of 1.5 seconds in a row make 3 seconds for the later one, whose time includes its
  // wait; 100 ms are allowed for the gap between the two calls. Running side by side, both would
  // need about 1.5 seconds.
  EXPECT_GE(std::max(ra.took, rb.took), 2900ms);
}

TEST(OfficeConvert, WordsOfAProgramThatLeftNoPdf) {
  TestHome home;
  FakeOffice office(home);
  const fs::path d = home.tmp();
  write_file(d / "a.docx", "PK");
  struct Case {
    const char* mode;
    std::string message;
  };
  const Case cases[] = {
      {"load-error", "LibreOffice Writer could not open this file safely.\nError: source file could not be loaded"},
      {"password-error",
       "This file has a password.\nWrong password: the document is encrypted\nError: source file could not be loaded"},
      {"nothing", "LibreOffice Writer could not make the PDF.\njavaldx: could not find a Java Runtime Environment"},
  };
  for (const auto& c : cases) {
    office.mode(c.mode);
    auto r = convert(OfficeApp::Word, d / "a.docx", d / "a.pdf");
    ASSERT_FALSE(r.status.ok()) << c.mode;
    EXPECT_EQ(r.status.error(), c.message);
    EXPECT_FALSE(fs::exists(d / "a.pdf"));
    EXPECT_TRUE(temp_root_empty(home)) << c.mode;
  }

  // A program that cannot be started at all.
  write_file(office.server(), "#!/nonexistent/interpreter\n");
  // The file is still in place, so it is found as installed, but the system cannot run it because
  // its interpreter does not exist.
  auto r = convert(OfficeApp::Word, d / "a.docx", d / "a.pdf");
  ASSERT_FALSE(r.status.ok());
  // Only the headline is fixed; the detail after it is left open.
  EXPECT_EQ(message_headline(r.status.error()), "LibreOffice Writer could not start.");
  EXPECT_TRUE(temp_root_empty(home));
}

}  // namespace
}  // namespace quorla

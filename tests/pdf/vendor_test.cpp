// Vendor folders of the test's own: a missing or broken pdfium, and a qpdf that records its arguments.
// A program of its own: the vendor folder is found once per process, so every case here works in a
// child process and the parent never looks for the vendor folder.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "pdf/convert.h"
#include "pdf/pdf_fixtures.h"
#include "pdf/pdfium.h"
#include "pdf/qpdf.h"

namespace quorla {
namespace {

using namespace quorla::testing;

class PdfVendor : public PdfTest {};

// Runs in a child: the vendor folder and pdfium's start are decided once per process.
TEST_F(PdfVendor, PdfiumStartUpFailuresAreKeptForTheProcess) {
  const auto pdf = dir() / "a.pdf";
  write_pdf(pdf, numbered_pages(1));
  const auto vendor = home_.root() / "vendor";
  fs::create_directories(vendor / "pdfium");
  home_.set("QUORLA_VENDOR", vendor);
  const auto lib = vendor / "pdfium" / "libpdfium.so";
  const fs::path real = fs::path(QUORLA_BINARY_DIR) / "vendor" / "pdfium" / "libpdfium.so";

  int missing = run_in_child([&] {
    const std::string expected = "Quorla's converters are missing. Reinstall Quorla.\nnot found: " + lib.string();
    if (count_pdf_pages(pdf, std::nullopt).error() != expected) return 1;
    fs::create_symlink(fs::canonical(real), lib);  // put back: still refused in this process
    if (convert_pdf(pdf, "PNG", null_job_context()).error() != expected) return 2;
    return 0;
  });
  EXPECT_EQ(missing, 0);
  fs::remove(lib);

  write_file(lib, "not a library");
  int broken = run_in_child([&] {
    auto e = count_pdf_pages(pdf, std::nullopt);
    return !e.ok() && e.error().starts_with("Quorla's PDF reader could not start.\n" + lib.string() + ": ") ? 0 : 1;
  });
  EXPECT_EQ(broken, 0);
}

// A vendor folder whose qpdf records every argument (and the lines and mode of every argument file)
// and then runs the real qpdf; "--fake-exit=N" as the first argument makes it exit N instead.
class FakeQpdf : public PdfTest {
 protected:
  void SetUp() override {
    PdfTest::SetUp();
    const auto vendor = home_.root() / "vendor";
    fs::create_directories(vendor / "qpdf");
    fs::create_directories(vendor / "pdfium");
    fs::create_symlink(fs::canonical(fs::path(QUORLA_BINARY_DIR) / "vendor/pdfium/libpdfium.so"),
                       vendor / "pdfium/libpdfium.so");
    write_file(vendor / "qpdf/qpdf", fmt::format(R"sh(#!/bin/sh
for a in "$@"; do
  printf 'ARG %s\n' "$a" >> {log}
  case "$a" in @*) f="${{a#@}}"; printf 'MODE %s\n' "$(stat -c %a "$f")" >> {log}; sed 's/^/LINE /' "$f" >> {log}; echo >> {log};; esac
done
case "$3" in --fake-exit=*) printf 'line one\ninvalid password here\n' >&2; exit "${{3#--fake-exit=}}";; esac
case "$*" in *--object-streams=generate*) [ -n "$FAKE_SLOW" ] && sleep 3;; esac
case "$*" in *--split-pages=1*) if [ -n "$FAKE_SPLIT_ONE" ]; then for a in "$@"; do last="$a"; done; : > "$(dirname "$last")/p-01.pdf"; exit 0; fi;; esac
exec /usr/bin/qpdf "$@"
)sh",
                                                   fmt::arg("log", q(log()))));
    fs::permissions(vendor / "qpdf/qpdf", fs::perms::owner_all);
    home_.set("QUORLA_VENDOR", vendor);
  }
  fs::path log() const { return home_.root() / "qpdf.log"; }

  // Runs `body` in a child (the vendor folder is found once per process) and gives what it returned.
  std::string in_child(const std::function<std::string()>& body) {
    const auto out = home_.root() / "child.txt";
    int code = run_in_child([&] {
      write_file(out, body());
      return 0;
    });
    EXPECT_EQ(code, 0);
    return read_file(out);
  }
};

TEST_F(FakeQpdf, LongArgumentsAndSecretsTravelInPrivateFilesThatAreDeleted) {
  const std::string at4000(4000, 'x'), at4001(4001, 'y');
  std::string answer = in_child([&] {
    auto r = run_qpdf({{"--fake-exit=0"}, {at4000}, {at4001}, {"--password=-p @q", true, std::nullopt}},
                      null_job_context());
    return r.ok() ? std::string("ok") : r.error();
  });
  EXPECT_EQ(answer, "ok");
  const std::string recorded = read_file(log());
  EXPECT_NE(recorded.find("ARG " + at4000 + "\n"), std::string::npos);
  EXPECT_EQ(recorded.find("ARG " + at4001), std::string::npos);
  EXPECT_NE(recorded.find("LINE " + at4001 + "\n"), std::string::npos);
  EXPECT_NE(recorded.find("LINE --password=-p @q\n"), std::string::npos);
  EXPECT_EQ(recorded.find("ARG --password"), std::string::npos);
  EXPECT_NE(recorded.find("MODE 600"), std::string::npos);
  EXPECT_EQ(names_in(temp_root()), std::vector<std::string>{});
}

TEST_F(FakeQpdf, FailuresCarryTheTail) {
  std::string answer = in_child([&] { return run_qpdf({{"--fake-exit=2"}}, null_job_context()).error(); });
  EXPECT_EQ(answer, "This PDF has a password.\nline one\ninvalid password here");
  answer = in_child([&] { return run_qpdf({{"--fake-exit=2"}, {"--password=a\nb", true, std::nullopt}}, null_job_context()).error(); });
  EXPECT_EQ(answer, "That password could not be used.");
  write_file(dir() / "bad.pdf", "not a pdf");
  answer = in_child([&] { return run_qpdf({{"--check"}, {(dir() / "bad.pdf").string()}}, null_job_context()).error(); });
  EXPECT_TRUE(answer.starts_with("This PDF could not be read.\nqpdf exit 2: ")) << answer;
}

TEST_F(FakeQpdf, NoPasswordEverReachesQpdfsCommandLine) {
  const auto plain = dir() / "plain.pdf";
  write_pdf(plain, numbered_pages(2));
  // Each holds a space, which no path of the test (random folder names included) can, so finding one in an
  // argument means the password itself leaked.
  for (const std::string pw : {"a b", "@x y", "-x y"}) {
    const auto locked = dir() / "locked.pdf";
    fs::remove(locked);
    // RC4 with these passwords (qpdf's job file takes any), so the output is encrypted anew.
    const nlohmann::json job = {{"inputFile", plain.string()}, {"outputFile", locked.string()}, {"allowWeakCrypto", ""},
                                {"encrypt", {{"userPassword", pw}, {"ownerPassword", "own" + pw}, {"128bit", {{"useAes", "n"}}}}}};
    write_file(home_.tmp() / "job.json", job.dump());
    ASSERT_EQ(run_command_line(fmt::format("/usr/bin/qpdf --job-json-file={} 2>&1", q(home_.tmp() / "job.json"))).status, 0);
    fs::remove(log());
    std::string answer = in_child([&] {
      auto r = run_pdf_tool({"Metadata", {locked}, {{"password", pw}, {"set", {{"Title", "T"}}}}, std::nullopt},
                            null_job_context());
      return r.ok() ? r->filename().string() : r.error();
    });
    EXPECT_EQ(answer, "locked clean.pdf") << pw;
    const std::string recorded = read_file(log());
    EXPECT_NE(recorded.find("LINE --password=" + pw), std::string::npos) << pw << recorded;
    for (std::string_view rest = recorded; !rest.empty();) {
      auto nl = rest.find('\n');
      auto line = rest.substr(0, nl);
      if (line.starts_with("ARG ")) {
        EXPECT_EQ(line.find(pw), std::string::npos) << line;
      }
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    fs::remove(dir() / "locked clean.pdf");
  }
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(FakeQpdf, CancelDuringTheFinalPassLeavesNothing) {
  const auto pdf = dir() / "x.pdf";
  write_pdf(pdf, numbered_pages(2));
  home_.set("FAKE_SLOW", std::string("1"));
  std::string answer = in_child([&] {
    auto flag = make_cancel_flag();
    JobContext sink{{[&](float f) {
                        if (f >= 0.6f) flag->store(true);  // the saved copy is written: the final pass runs next
                      },
                      flag}};
    auto r = run_pdf_tool({"Remove metadata", {pdf}, nullptr, std::nullopt}, sink);
    return r.ok() ? std::string("placed") : r.error();
  });
  EXPECT_EQ(answer, "Cancelled.");
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"x.pdf"});
  EXPECT_EQ(names_in(temp_root()), std::vector<std::string>{});
}

TEST_F(FakeQpdf, ASplitThatWritesTooFewFilesSaysSoAndLeavesNothing) {
  const auto pdf = dir() / "report.pdf";
  write_pdf(pdf, numbered_pages(3));
  home_.set("FAKE_SPLIT_ONE", std::string("1"));
  std::string answer = in_child([&] {
    auto r = run_pdf_tool({"Split pages", {pdf}, nullptr, std::nullopt}, null_job_context());
    return r.ok() ? std::string("placed") : r.error();
  });
  EXPECT_EQ(answer, "The pages could not be split.\nqpdf wrote 1 files for 3 pages");
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"report.pdf"});
}

}  // namespace
}  // namespace quorla

// An office installation of the test's own: a folder laid out like LibreOffice's (program/soffice,
// program/soffice.bin, share/.registry/<component>.xcd) put first on PATH. Its soffice.bin is a
// shell script that records every start, leaves a folder lu<pid>.tmp in its $TMPDIR as the real
// one does, writes its TMPDIR, data and address-space limits (ulimit -d, -v) to env.log, and then does what
// FAKE_OFFICE_MODE says:
//   convert        writes a small PDF for the input into --outdir
//   copy           copies the PDF named by FAKE_OFFICE_PDF there instead (a real PDF of the test's)
//   restart-once   exits 81 unless its profile was started before (then converts)
//   hang           writes a partial PDF, starts a child that sleeps, records the child, and sleeps
//   slow           sleeps FAKE_OFFICE_SLEEP seconds, then converts
//   load-error     says on standard error that the source could not be loaded; exits 0
//   password-error the same, naming a password
//   nothing        writes nothing, exits 0
//   grow           becomes a program that takes memory 4 MiB at a time until it is refused, holds it
//                  half a second, says it could not save the PDF and exits 0 (as LibreOffice does at
//                  its address-space limit)
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace quorla::testing {

class FakeOffice {
 public:
  FakeOffice(TestHome& home, const std::vector<std::string>& components = {"writer", "impress", "calc"})
      : home_(home), root_(home.root() / "office") {
    namespace fs = std::filesystem;
    fs::create_directories(root_ / "program");
    fs::create_directories(root_ / "share" / ".registry");
    for (const auto& c : components) write_file(root_ / "share" / ".registry" / (c + ".xcd"), "<oor:data/>");
    write_file(root_ / "program" / "soffice", "#!/bin/sh\nexit 0\n");
    write_file(root_ / "program" / "soffice.bin", kScript);
    ::chmod((root_ / "program" / "soffice").c_str(), 0755);
    ::chmod((root_ / "program" / "soffice.bin").c_str(), 0755);
    home.set("PATH", (root_ / "program").string() + ":/usr/bin:/bin");
    home.set("FAKE_OFFICE_LOG", log().string());
    mode("convert");
  }

  void mode(const std::string& m) { home_.set("FAKE_OFFICE_MODE", m); }
  // Every conversion gives a copy of `pdf`.
  void answer_with(const std::filesystem::path& pdf) {
    home_.set("FAKE_OFFICE_PDF", pdf.string());
    mode("copy");
  }
  std::filesystem::path log() const { return root_ / "starts.log"; }
  std::filesystem::path child_pid_file() const { return root_ / "child.pid"; }
  // "TMPDIR=... data=... as=..." of every start, one line each.
  std::filesystem::path env_log() const { return root_ / "env.log"; }
  std::filesystem::path server() const { return root_ / "program" / "soffice.bin"; }
  // How many times soffice.bin started.
  int starts() const {
    std::string text = read_file(log());
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
  }
  std::string last_start() const {
    std::string text = read_file(log());
    if (text.empty()) return {};
    auto end = text.size() - 1, begin = text.rfind('\n', end - 1);
    return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1));
  }

 private:
  static constexpr const char* kScript = R"SH(#!/bin/bash
echo "$*" >> "$FAKE_OFFICE_LOG"
logs=$(dirname "$FAKE_OFFICE_LOG")
echo "TMPDIR=$TMPDIR data=$(ulimit -d) as=$(ulimit -v)" >> "$logs/env.log"
mkdir -p "${TMPDIR:-$logs}/lu$$.tmp" && touch "${TMPDIR:-$logs}/lu$$.tmp/state"
outdir= input= profile=
while [ $# -gt 0 ]; do
  case $1 in
    --outdir) outdir=$2; shift ;;
    -env:UserInstallation=file://*) profile=${1#-env:UserInstallation=file://} ;;
    *) input=$1 ;;
  esac
  shift
done
name=$(basename "$input"); pdf="$outdir/${name%.*}.pdf"
convert() { printf '%%PDF-1.4\n%% fake\n' > "$pdf"; echo "convert $input -> $pdf"; }
case $FAKE_OFFICE_MODE in
  convert) convert ;;
  copy) cp "$FAKE_OFFICE_PDF" "$pdf" ;;
  restart-once)
    if [ -e "$profile/user/started" ]; then convert; else mkdir -p "$profile/user"; touch "$profile/user/started"; exit 81; fi ;;
  hang)
    printf '%%PDF-1.4 partial' > "$pdf"
    sleep 30 & echo $! > "$(dirname "$FAKE_OFFICE_LOG")/child.pid"
    wait ;;
  slow) sleep "${FAKE_OFFICE_SLEEP:-1}"; convert ;;
  load-error) echo "Error: source file could not be loaded" >&2 ;;
  password-error) echo "Wrong password: the document is encrypted" >&2; echo "Error: source file could not be loaded" >&2 ;;
  nothing) echo "javaldx: could not find a Java Runtime Environment" >&2 ;;
  grow)
    exec /usr/bin/python3 -c '
import sys, time
held = []
try:
    while True: held.append(bytearray(4 << 20))
except MemoryError: pass
time.sleep(0.5)
sys.stderr.write("Error: Please verify input parameters... (SfxBaseModel::impl_store failed: 0xc10)\n")' ;;
esac
exit 0
)SH";
  TestHome& home_;
  std::filesystem::path root_;
};

}  // namespace quorla::testing

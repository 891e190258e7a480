// Bounded work on documents and sheets, through the developer driver, with the peak memory of
// every process of the run (the program, the typesetting helper, LibreOffice), polled from /proc:
// - a normal large document (a 100-page DOCX made by python-docx) to PDF, TXT and MD, ours (no
//   office) beside LibreOffice's `soffice --headless --convert-to` of the same file;
// - the hostile files of the bounds issue, each made here small on disk (or as large as the case
//   is), with their answer, time and peaks: each must end within 60 s, the program under 1 GiB and
//   every helper under 2 GiB.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../bench_run.h"

namespace fs = std::filesystem;

namespace {

struct TreeRun {
  int code = -1;
  double seconds = 0;
  std::map<std::string, double> peak_mb;  // by process name: the largest VmHWM seen
  std::string out;                        // the last line of standard output
};

// The parent of `pid` and its name, from /proc.
bool stat_of(pid_t pid, pid_t& parent, std::string& name) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text;
  if (!std::getline(in, text)) return false;
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) return false;
  name = text.substr(open + 1, close - open - 1);
  parent = static_cast<pid_t>(std::atol(text.c_str() + close + 4));
  return true;
}

double hwm_mb(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// Runs `argv` with standard output kept; every 20 ms the peak of each process below it.
TreeRun run_tree(const std::vector<std::string>& argv, const fs::path& out_file) {
  const auto start = std::chrono::steady_clock::now();
  quorla::bench::RunOptions options;
  options.out = out_file.c_str();
  options.own_group = true;
  const pid_t pid = quorla::bench::start_child(argv, options);
  TreeRun run;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    std::map<pid_t, std::pair<pid_t, std::string>> procs;
    if (DIR* d = ::opendir("/proc")) {
      while (dirent* e = ::readdir(d)) {
        const pid_t p = static_cast<pid_t>(std::atol(e->d_name));
        pid_t parent;
        std::string name;
        if (p > 0 && stat_of(p, parent, name)) procs[p] = {parent, name};
      }
      ::closedir(d);
    }
    for (const auto& [p, info] : procs) {
      bool below = p == pid;
      for (pid_t up = info.first; !below && up > 1;) {
        if (up == pid) below = true;
        auto it = procs.find(up);
        up = it == procs.end() ? 0 : it->second.first;
      }
      if (!below) continue;
      double& peak = run.peak_mb[info.second];
      peak = std::max(peak, hwm_mb(p));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);  // whatever the run left (a detached office process) goes with it
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream in(out_file);
  for (std::string line; std::getline(in, line);) run.out = line;
  return run;
}

double peak_of(const TreeRun& r, const std::string& name) {
  auto it = r.peak_mb.find(name);
  return it == r.peak_mb.end() ? 0 : it->second;
}

// The helpers by name, largest first, as "node 812, soffice.bin 230".
std::string helpers_of(const TreeRun& r) {
  std::string out;
  for (const auto& [name, mb] : r.peak_mb) {
    // The program itself, the driver's shell and the moment before the exec.
    if (name == "quorla-convert" || name == "bash" || name == "sh" || name.rfind("bench", 0) == 0) continue;
    out += fmt::format("{}{} {:.0f}", out.empty() ? "" : ", ", name, mb);
  }
  return out.empty() ? "-" : out;
}

// The answer's message, or "Saved".
std::string answer_of(const TreeRun& r) {
  const auto at = r.out.find("\"message\":\"");
  if (at == std::string::npos) return r.out.substr(0, 60);
  const auto end = r.out.find('"', at + 11);
  return r.out.substr(at + 11, end - at - 11);
}

int shell(const std::string& command) { return std::system(command.c_str()); }

constexpr const char* kMakeReport = R"(
import random, sys
from docx import Document
random.seed(7)
words = "quarterly figures show that revenue rose while costs fell across every region and the board expects growth to continue through the next year".split()
def sentence(n=18):
    return ' '.join(random.choice(words) for _ in range(n)).capitalize() + '.'
d = Document()
d.add_heading('Annual report', 0)
for ch in range(1, 37):
    d.add_heading('Chapter %d' % ch, 1)
    for sec in range(1, 4):
        d.add_heading('Section %d.%d' % (ch, sec), 2)
        for _ in range(5):
            p = d.add_paragraph(sentence() + ' ' + sentence() + ' ')
            p.add_run(sentence()).bold = True
            p.add_run(' ' + sentence()).italic = True
        for _ in range(3): d.add_paragraph(sentence(10), style='List Bullet')
        for _ in range(3): d.add_paragraph(sentence(10), style='List Number')
    t = d.add_table(rows=1, cols=4)
    t.style = 'Table Grid'
    for i, h in enumerate(['Region', 'Q1', 'Q2', 'Q3']): t.rows[0].cells[i].text = h
    for r in range(12):
        cells = t.add_row().cells
        cells[0].text = random.choice(words)
        for i in range(1, 4): cells[i].text = str(random.randint(100, 999))
d.save(sys.argv[1])
)";

// The hostile files: a workbook of 1.6 KB claiming A1:XFD1048576, one with a value at XFD in each
// of 200,000 rows, a DOCX whose document.xml inflates to 1 GiB, a 50 MB one-paragraph HTML page, a
// CSV of one 100 MB line and one of a 100 MB field, 500 nested tables, an RTF of 200,000 open
// groups, a workbook of 1,048,576 rows, one whose sheet part inflates to 1.4 GB (64 million cells).
constexpr const char* kMakeHostile = R"(
import zipfile, sys, os
os.chdir(sys.argv[1])
def xlsx(path, write_sheet):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr('_rels/.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr('xl/workbook.xml', '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Data" sheetId="1" r:id="r1"/></sheets></workbook>')
        z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
        with z.open('xl/worksheets/sheet1.xml', 'w', force_zip64=True) as f:
            f.write(b'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><dimension ref="A1:XFD1048576"/><sheetData>')
            write_sheet(f)
            f.write(b'</sheetData></worksheet>')
xlsx('range.xlsx', lambda f: f.write(b'<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row>'))
def rows(f, cell):
    for start in range(1, 1048577, 10000):
        f.write(b''.join(cell(r) for r in range(start, min(start + 10000, 1048577))))
xlsx('far.xlsx', lambda f: rows(f, lambda r: b'<row r="%d"><c r="XFD%d"><v>1</v></c></row>' % (r, r) if r <= 200000 else b''))
xlsx('rows.xlsx', lambda f: rows(f, lambda r: b'<row r="%d"><c r="A%d"><v>%d</v></c></row>' % (r, r, r)))
def cells(f):
    row = b''.join(b'<c><v>%d</v></c>' % (1000000 + 7919 * c) for c in range(64)) + b'</row>'
    for start in range(1, 1000001, 10000):
        f.write(b''.join(b'<row r="%d">' % r + row for r in range(start, start + 10000)))
xlsx('cells.xlsx', cells)
W = b'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
def docx(path, body):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        with z.open('word/document.xml', 'w', force_zip64=True) as f:
            f.write(b'<w:document ' + W + b'><w:body>')
            body(f)
            f.write(b'</w:body></w:document>')
def big(f):
    chunk = (b'<w:p><w:r><w:t>' + b'lorem ipsum dolor sit amet ' * 36 + b'</w:t></w:r></w:p>') * 1000
    for _ in range((1 << 30) // len(chunk) + 1): f.write(chunk)
docx('document.docx', big)
open_t = b'<w:tbl><w:tblPr><w:tblW w:w="5000" w:type="pct"/></w:tblPr><w:tblGrid><w:gridCol w:w="4000"/><w:gridCol w:w="4000"/></w:tblGrid><w:tr><w:tc><w:p><w:r><w:t>x</w:t></w:r></w:p>'
close_t = b'<w:p/></w:tc><w:tc><w:p><w:r><w:t>y</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>'
docx('nested.docx', lambda f: f.write(open_t * 500 + b'<w:p><w:r><w:t>deep</w:t></w:r></w:p>' + close_t * 500))
open('groups.rtf', 'wb').write(b'{\\rtf1\\ansi ' + b'{' * 200000 + b'text')
with open('line.html', 'wb') as f:
    f.write(b'<html><body><p>')
    for _ in range(50 * 1024 * 1024 // 27000): f.write(b'lorem ipsum dolor sit amet ' * 1000)
    f.write(b'</p></body></html>')
with open('line.csv', 'wb') as f:
    for _ in range(100 * 1024 * 1024 // 170000): f.write(b'alpha,beta,gamma,' * 10000)
    f.write(b'end\n')
with open('field.csv', 'wb') as f:
    f.write(b'"' + b'x' * (100 << 20) + b'"\n')
)";

}  // namespace

int main() {
  const fs::path work = fs::temp_directory_path() / fmt::format("quorla-bench-doc-bounds-{}", ::getpid());
  fs::create_directories(work / "out");
  const std::string driver = std::string(QUORLA_SOURCE_DIR) + "/tools/quorla-convert";
  ::setenv("QUORLA_BUILD_DIR", QUORLA_BINARY_DIR, 1);
  {
    std::ofstream(work / "report.py") << kMakeReport;
    std::ofstream(work / "hostile.py") << kMakeHostile;
  }
  if (shell(fmt::format("/usr/bin/python3 '{0}/report.py' '{0}/report.docx'", work.string())) != 0) return 1;
  const fs::path out_file = work / "stdout.txt";
  const auto clean_out = [&] {
    fs::remove_all(work / "out");
    fs::create_directories(work / "out");
  };

  std::printf("load average before: %s\n", quorla::bench::load_average().c_str());
  std::printf("A 100-page DOCX (python-docx), ours without office beside LibreOffice, in one run:\n");
  std::printf("%-6s %9s %12s %12s %12s %12s\n", "target", "quorla s", "program MiB", "helper MiB", "soffice s", "soffice MiB");
  const std::pair<const char*, const char*> targets[] = {{"PDF", "pdf"}, {"TXT", "txt:Text"}, {"MD", "txt:Text"}};
  for (const auto& [label, lo_target] : targets) {
    clean_out();
    const TreeRun ours = run_tree({driver, "--no-office", "--save-to", (work / "out").string(), label,
                                   (work / "report.docx").string()},
                                  out_file);
    const fs::path profile = work / fmt::format("profile-{}", label);
    const TreeRun theirs = run_tree({"soffice", "--headless", "-env:UserInstallation=file://" + profile.string(),
                                     "--convert-to", lo_target, "--outdir", (work / "out").string(),
                                     (work / "report.docx").string()},
                                    out_file);
    fs::remove_all(profile);
    std::printf("%-6s %9.2f %12.0f %12.0f %12.2f %12.0f   (%s)\n", label, ours.seconds, peak_of(ours, "quorla-convert"),
                peak_of(ours, "node"), theirs.seconds, peak_of(theirs, "soffice.bin"), answer_of(ours).c_str());
  }

  if (shell(fmt::format("/usr/bin/python3 '{0}/hostile.py' '{0}'", work.string())) != 0) return 1;
  struct Hostile {
    const char* label;
    const char* file;
    bool office;  // with LibreOffice where it is installed
  };
  const Hostile cases[] = {
      {"CSV", "range.xlsx", false},  {"TSV", "range.xlsx", false},   {"ODS", "range.xlsx", false},
      {"XLSX", "range.xlsx", false}, {"CSV", "far.xlsx", false},     {"XLSX", "far.xlsx", false},
      {"TXT", "document.docx", false}, {"PDF", "document.docx", true}, {"PDF", "line.html", false},
      {"PDF", "line.csv", false},    {"PDF", "field.csv", false},    {"PDF", "nested.docx", true},
      {"PDF", "groups.rtf", true},   {"PDF", "rows.xlsx", true},     {"CSV", "cells.xlsx", false},
      {"PDF", "cells.xlsx", true},
  };
  std::printf("\nHostile files (limits: 60 s, the program under 1024 MiB, each helper under 2048 MiB):\n");
  std::printf("%-5s %-14s %8s %12s  %-28s %s\n", "label", "file", "s", "program MiB", "helpers MiB", "answer");
  for (const auto& c : cases) {
    clean_out();
    std::vector<std::string> argv = {driver, "--save-to", (work / "out").string()};
    if (!c.office) argv.push_back("--no-office");
    argv.push_back(c.label);
    argv.push_back((work / c.file).string());
    const TreeRun r = run_tree(argv, out_file);
    std::printf("%-5s %-14s %8.1f %12.0f  %-28s %s\n", c.label, c.file, r.seconds, peak_of(r, "quorla-convert"),
                helpers_of(r).c_str(), answer_of(r).c_str());
  }
  std::printf("(peaks: the largest VmHWM of each process of the run, polled every 20 ms)\n");
  std::printf("load average after: %s\n", quorla::bench::load_average().c_str());
  fs::remove_all(work);
  return 0;
}

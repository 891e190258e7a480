// Data conversion benchmarks, each against the tool a user would otherwise run, in one run:
//   bench_data [srt|sheets|workbooks|far|walk|extract|zip|zip-many] [MiB, or rows for sheets and workbooks]
// srt: a 50 MB SRT to WebVTT through the developer driver against `ffmpeg -i in.srt out.vtt`.
// walk: walking and hashing a deflated zip (tools/quorla-archive) against `unzip -tq`.
// extract: Extract of that zip through the driver against `unzip -q`.
// zip: the zip of a selection (a folder of that size) against `zip -rq`.
// zip-many: the Zip action on a folder of 200 documents and pictures (39 MB) against `7zz a -tzip -mx=5`.
// sheets: a 1,000,000 x 10 CSV to XLSX and to ODS through the driver against `soffice --convert-to`.
// workbooks: workbooks of 1,048,576 x 10 made by our own CSV -> XLSX and CSV -> ODS, read back to CSV
//   and written to ODS and XLSX, against `ssconvert`; the same at 300,000 rows against `soffice
//   --convert-to`; and our XLSX -> CSV peak memory at 1/16, 1/4 and all of the rows.
// far: 200,000 values all in column XFD beside 200,000 in column A, to XLSX, ODS and CSV, against
//   `soffice --convert-to`.
// Each side runs three times, alternating; the medians of wall time and of peak memory (the
// child's maximum resident set) are printed with their ratios.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "../bench_run.h"
#include "data/zip_selection.h"

namespace fs = std::filesystem;

namespace {

using quorla::bench::measure;
using quorla::bench::median;
using quorla::bench::run;

// Runs both sides `runs` times, alternating, and prints the medians. `before` clears outputs.
void compare(const std::string& title, const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
             const std::function<void()>& before, int runs = 3) {
  std::vector<double> ot, om, tt, tm;
  for (int i = 0; i < runs; ++i) {
    before();
    auto o = measure(ours);
    before();
    auto t = measure(theirs);
    if (o.code != 0 || t.code != 0) {
      fmt::print("{}: a run failed (ours {}, theirs {})\n", title, o.code, t.code);
      return;
    }
    ot.push_back(o.seconds), om.push_back(o.peak_mb), tt.push_back(t.seconds), tm.push_back(t.peak_mb);
  }
  fmt::print("{}\n  ours   {:.2f} s  {:.0f} MB\n  theirs {:.2f} s  {:.0f} MB\n  ratio  {:.2f} (time)  {:.2f} (memory)\n",
             title, median(ot), median(om), median(tt), median(tm), median(ot) / median(tt), median(om) / median(tm));
}

std::string driver() { return std::string(QUORLA_BINARY_DIR) + "/bin/quorla-convert"; }

void bench_srt(const fs::path& work) {
  fs::path src = work / "big.srt";
  {
    std::ofstream out(src, std::ios::binary);
    std::string cue;
    for (std::uint64_t i = 0; out.tellp() < 50'000'000; ++i) {
      std::uint64_t t = i * 1500;
      cue = fmt::format("{}\r\n{:02}:{:02}:{:02},{:03} --> {:02}:{:02}:{:02},{:03}\r\n<i>Line {} of the</i> subtitle\r\n"
                        "and a second line & more\r\n\r\n",
                        i + 1, t / 3600000, t / 60000 % 60, t / 1000 % 60, t % 1000, (t + 1400) / 3600000,
                        (t + 1400) / 60000 % 60, (t + 1400) / 1000 % 60, (t + 1400) % 1000, i);
      out << cue;
    }
  }
  fmt::print("input: {} ({:.1f} MB)\n", src.string(), static_cast<double>(fs::file_size(src)) / 1e6);
  fs::path ffout = work / "ff.vtt";
  compare("SRT -> VTT (50 MB)", {driver(), "VTT", src.string()},
          {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", src.string(), ffout.string()}, [&] {
            std::error_code ec;
            fs::remove(work / "big.vtt", ec);
            fs::remove(ffout, ec);
          });
}

// A folder of compressible and incompressible files adding up to `mib` MiB, and its deflated zip.
void make_payload(const fs::path& work, int mib) {
  fs::create_directories(work / "payload");
  std::string chunk(1 << 20, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (int f = 0; f < mib / 16; ++f) {
    std::ofstream out(work / "payload" / fmt::format("part{:03}.bin", f), std::ios::binary);
    for (int m = 0; m < 16; ++m) {
      // Odd files: text-like and compressible; even files: random bytes that deflate cannot shrink.
      for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (i % 8 == 0) x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        chunk[i] = (f % 2) ? static_cast<char>('a' + (i * 7 + m + i / 997) % 23) : static_cast<char>((x >> (8 * (i % 8))) & 0xFF);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  run({"sh", "-c", "cd '" + work.string() + "' && zip -q -r big.zip payload"});
}

void bench_archives(const fs::path& work, const std::string& which, int mib) {
  make_payload(work, mib);
  fmt::print("input: {} MiB in {} files; zip {:.0f} MiB\n", mib, mib / 16,
             static_cast<double>(fs::file_size(work / "big.zip")) / 1048576.0);
  const std::string zip = (work / "big.zip").string();
  auto clear = [&] {
    std::error_code ec;
    for (const char* n : {"big", "unzipped", "payload.zip", "their.zip"}) fs::remove_all(work / n, ec);
  };
  if (which == "all" || which == "walk")
    compare("walk and hash the zip", {std::string(QUORLA_SOURCE_DIR) + "/tools/quorla-archive", zip}, {"unzip", "-tq", zip}, clear);
  if (which == "all" || which == "extract")
    compare("Extract the zip", {driver(), "--section", "tools", "Extract", zip},
            {"unzip", "-q", zip, "-d", (work / "unzipped").string()}, clear);
  if (which == "all" || which == "zip")
    compare("zip a folder", {std::string(QUORLA_BINARY_DIR) + "/bin/bench_data", "zip-selection", (work / "payload").string()},
            {"sh", "-c", "cd '" + work.string() + "' && zip -rq their.zip payload"}, clear);
}

// A folder like a project's shared files: 200 of them, about 39 MB, a mix of documents (text, HTML,
// CSV, XML, uncompressed bitmaps) and pictures (JPEG and PNG photos cut from one noisy gradient).
void make_mixed_folder(const fs::path& folder) {
  fs::create_directories(folder / "pictures");
  fs::create_directories(folder / "documents");
  const fs::path scratch = folder.parent_path() / "picture-scratch";
  fs::create_directories(scratch);
  auto v = [&](const char* name) { return (scratch / name).string(); };
  if (run({"vips", "xyz", v("xy.v"), "2400", "1800"}) != 0 || run({"vips", "extract_band", v("xy.v"), v("x.v"), "0"}) != 0 ||
      run({"vips", "linear", v("x.v"), v("r.v"), "0.1", "0", "--uchar"}) != 0 ||
      run({"vips", "extract_band", v("xy.v"), v("y.v"), "1"}) != 0 ||
      run({"vips", "linear", v("y.v"), v("g.v"), "0.13", "0", "--uchar"}) != 0 ||
      run({"vips", "gaussnoise", v("n.v"), "2400", "1800", "--sigma", "20"}) != 0 ||
      run({"vips", "cast", v("n.v"), v("b.v"), "uchar"}) != 0 ||
      run({"vips", "bandjoin", v("r.v") + " " + v("g.v") + " " + v("b.v"), v("rgb.v")}) != 0) {
    fmt::print("could not make the pictures\n");
    std::exit(1);
  }
  // 70 JPEGs of 640 x 480 to 1440 x 1080, 20 PNGs and 10 BMPs of 320 x 240 to 480 x 360.
  for (int i = 0; i < 100; ++i) {
    const int w = i < 70 ? 640 + (i * 37) % 800 : 320 + (i * 13) % 160, h = w * 3 / 4;
    const char* ext = i < 70 ? "jpg[Q=90]" : i < 90 ? "png" : "bmp";
    const std::string out = (folder / "pictures" / fmt::format("photo {:03}.{}", i + 1, ext)).string();
    if (run({"vips", "crop", v("rgb.v"), out, std::to_string((i * 53) % (2400 - w)), std::to_string((i * 31) % (1800 - h)),
             std::to_string(w), std::to_string(h)}) != 0) {
      fmt::print("could not cut picture {}\n", i + 1);
      std::exit(1);
    }
  }
  fs::remove_all(scratch);
  // 100 documents of 20 KB to about 200 KB of words, in five kinds.
  const char* words[] = {"report", "figures", "show", "that", "revenue", "rose", "while", "costs", "fell", "across",
                         "every", "region", "and", "the", "board", "expects", "growth", "to", "continue", "next"};
  const char* kinds[] = {"txt", "html", "csv", "xml", "md"};
  std::uint32_t seed = 11;
  for (int i = 0; i < 100; ++i) {
    const char* kind = kinds[i % 5];
    const std::size_t size = 20000 + static_cast<std::size_t>(i) * 1400;
    std::string text = std::string(kind) == "html" ? "<html><body>\n" : std::string(kind) == "xml" ? "<doc>\n" : "";
    for (int line = 0; text.size() < size; ++line) {
      std::string l;
      for (int k = 0; k < 12; ++k) {
        seed = seed * 1103515245u + 12345u;
        l += std::string(k ? (std::string(kind) == "csv" ? "," : " ") : "") + words[(seed >> 16) % 20];
      }
      if (std::string(kind) == "html") text += "<p>" + l + "</p>\n";
      else if (std::string(kind) == "xml") text += fmt::format("<row n=\"{}\">{}</row>\n", line, l);
      else if (std::string(kind) == "md" && line % 20 == 0) text += fmt::format("\n## Section {}\n\n{}\n", line / 20, l);
      else text += l + "\n";
    }
    std::ofstream(folder / "documents" / fmt::format("notes {:03}.{}", i + 1, kind), std::ios::binary) << text;
  }
}

// The Zip action on that folder through the driver against 7-Zip writing a zip at its default
// level (deflate, all cores); then the zip is checked by unzip and by python3's zipfile.
void bench_zip_many(const fs::path& work) {
  const fs::path folder = work / "shared files";
  make_mixed_folder(folder);
  std::uintmax_t bytes = 0, files = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) bytes += e.file_size(), ++files;
  fmt::print("input: {} files, {:.1f} MB\n", files, static_cast<double>(bytes) / 1e6);
  const fs::path ours = work / "shared files.zip", theirs = work / "7z.zip";
  auto clear = [&] {
    std::error_code ec;
    fs::remove(ours, ec);
    fs::remove(theirs, ec);
  };
  const std::vector<std::string> zip_ours = {driver(), "--section", "actions", "Zip", folder.string()};
  const std::vector<std::string> zip_theirs = {"7zz", "a", "-tzip", "-mx=5", theirs.string(), folder.string()};
  compare("Zip of 200 files", zip_ours, zip_theirs, clear, 5);
  if (run(zip_ours) != 0 || run(zip_theirs) != 0) {
    fmt::print("  a run failed\n");
    return;
  }
  const bool sound =
      run({"unzip", "-tq", ours.string()}) == 0 &&
      run({"/usr/bin/python3", "-c", "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); sys.exit(z.testzip() is not None)",
           ours.string()}) == 0;
  fmt::print("  sizes  ours {} bytes, 7z {} bytes; unzip -t and zipfile: {}\n", fs::file_size(ours), fs::file_size(theirs),
             sound ? "sound" : "FAILED");
}

// A 1,000,000 x 10 CSV (texts, integers, decimals, dates) to XLSX and to ODS through the driver
// against LibreOffice's `soffice --headless --convert-to` (its own profile folder, once per side:
// LibreOffice takes minutes on a sheet of this size).
void bench_sheets(const fs::path& work, int rows) {
  const fs::path src = work / "table.csv";
  {
    std::ofstream out(src, std::ios::binary);
    out << "name,count,price,when,city,code,ratio,flag,note,total\n";
    for (int i = 0; i < rows; ++i)
      out << fmt::format("item {},{},{}.{:02},2024-{:02}-{:02},City {},C{:05},0.{:03},{},a short note {},{}\n", i, i % 9973,
                         i % 1000, i % 100, i % 12 + 1, i % 28 + 1, i % 50, i % 99991, i % 997, i % 2 ? "TRUE" : "FALSE",
                         i % 313, i * 3);
  }
  fmt::print("input: {} rows x 10 ({:.0f} MB)\n", rows, static_cast<double>(fs::file_size(src)) / 1e6);
  const std::string profile = "-env:UserInstallation=file://" + (work / "lo-profile").string();
  for (const char* ext : {"xlsx", "ods"}) {
    auto clear = [&] {
      std::error_code ec;
      fs::remove(work / fmt::format("table.{}", ext), ec);
      fs::remove_all(work / "lo", ec);
    };
    std::string label = ext;
    for (char& c : label) c = static_cast<char>(c - 'a' + 'A');
    compare(fmt::format("CSV -> {} ({} rows x 10)", label, rows), {driver(), label, src.string()},
            {"soffice", profile, "--headless", "--convert-to", ext, "--outdir", (work / "lo").string(), src.string()},
            clear, 1);
  }
}

// A CSV of `rows` x 10 of the sheets case's columns (a header row counted among them).
void write_table_csv(const fs::path& src, int rows) {
  std::ofstream out(src, std::ios::binary);
  out << "name,count,price,when,city,code,ratio,flag,note,total\n";
  for (int i = 0; i + 1 < rows; ++i)
    out << fmt::format("item {},{},{}.{:02},2024-{:02}-{:02},City {},C{:05},0.{:03},{},a short note {},{}\n", i, i % 9973,
                       i % 1000, i % 100, i % 12 + 1, i % 28 + 1, i % 50, i % 99991, i % 997, i % 2 ? "TRUE" : "FALSE",
                       i % 313, i * 3);
}

// `table.xlsx` and `table.ods` of `rows` x 10 in `folder`, made by our own CSV road.
void make_workbooks(const fs::path& folder, int rows) {
  fs::create_directories(folder);
  const fs::path csv = folder / "table.csv";
  write_table_csv(csv, rows);
  quorla::bench::seconds_of({driver(), "XLSX", csv.string()});
  quorla::bench::seconds_of({driver(), "ODS", csv.string()});
  fs::remove(csv);
}

// Reading workbooks: each road of ours through the driver against the peer on the same file, one run
// each (the peers take minutes at these sizes).
constexpr int kPeerSeconds = 900;
void bench_workbooks(const fs::path& work, int rows, int lo_rows) {
  fmt::print("load {}\n", quorla::bench::load_average());
  const fs::path big = work / "big", small = work / "small";
  make_workbooks(big, rows);
  make_workbooks(small, lo_rows);
  fmt::print("input: {} rows x 10: xlsx {:.0f} MB, ods {:.0f} MB; {} rows: xlsx {:.0f} MB, ods {:.0f} MB\n", rows,
             static_cast<double>(fs::file_size(big / "table.xlsx")) / 1e6,
             static_cast<double>(fs::file_size(big / "table.ods")) / 1e6, lo_rows,
             static_cast<double>(fs::file_size(small / "table.xlsx")) / 1e6,
             static_cast<double>(fs::file_size(small / "table.ods")) / 1e6);
  struct Road {
    const char* from;
    const char* to;
  };
  const Road roads[] = {{"xlsx", "csv"}, {"ods", "csv"}, {"xlsx", "ods"}, {"xlsx", "xlsx"}};
  const std::string profile = "-env:UserInstallation=file://" + (work / "lo-profile").string();
  for (const auto& [folder, count, peer] :
       {std::tuple{big, rows, "ssconvert"}, std::tuple{small, lo_rows, "soffice"}}) {
    for (const Road& road : roads) {
      const fs::path src = folder / fmt::format("table.{}", road.from);
      const fs::path out = folder / "out";
      auto clear = [&] {
        std::error_code ec;
        fs::remove_all(out, ec);
        fs::create_directories(out);
        // Our output beside its source: table.csv, table.ods (the ODS source is read before it is
        // written again) or table (2).xlsx.
        if (std::string(road.to) != "xlsx") fs::remove(folder / fmt::format("table.{}", road.to), ec);
        fs::remove(folder / "table (2).xlsx", ec);
      };
      std::string label = road.to;
      for (char& c : label) c = static_cast<char>(c - 'a' + 'A');
      std::vector<std::string> theirs =
          std::string(peer) == "ssconvert"
              ? std::vector<std::string>{"ssconvert", src.string(), (out / fmt::format("table.{}", road.to)).string()}
              : std::vector<std::string>{"soffice", profile, "--headless", "--convert-to", road.to, "--outdir",
                                         out.string(), src.string()};
      // The peer is stopped after kPeerSeconds (ssconvert writes ODS for tens of minutes).
      theirs.insert(theirs.begin(), {"timeout", std::to_string(kPeerSeconds)});
      const std::string title = fmt::format("{} -> {} ({} rows x 10) against {}", road.from, label, count, peer);
      clear();
      const auto o = measure({driver(), label, src.string()});
      clear();
      const auto t = measure(theirs);
      if (o.code != 0 || (t.code != 0 && t.code != 124)) {
        fmt::print("{}: a run failed (ours {}, theirs {})\n", title, o.code, t.code);
        continue;
      }
      if (t.code == 124) {
        fmt::print("{}\n  ours   {:.2f} s  {:.0f} MB\n  theirs stopped after {} s\n  ratio  below {:.2f} (time)\n", title,
                   o.seconds, o.peak_mb, kPeerSeconds, o.seconds / kPeerSeconds);
        continue;
      }
      fmt::print("{}\n  ours   {:.2f} s  {:.0f} MB\n  theirs {:.2f} s  {:.0f} MB\n  ratio  {:.2f} (time)  {:.2f} (memory)\n",
                 title, o.seconds, o.peak_mb, t.seconds, t.peak_mb, o.seconds / t.seconds, o.peak_mb / t.peak_mb);
    }
  }
  // Memory against rows: XLSX -> CSV of a 16th, a quarter and all of the rows.
  for (int part : {16, 4, 1}) {
    const fs::path folder = work / fmt::format("rows{}", part);
    make_workbooks(folder, rows / part);
    auto m = measure({driver(), "CSV", (folder / "table.xlsx").string()});
    fmt::print("xlsx -> CSV, {} rows: {:.2f} s, {:.0f} MB{}\n", rows / part, m.seconds, m.peak_mb,
               m.code == 0 ? "" : " (failed)");
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

// Far-apart values: 200,000 values all in column XFD (a 1.5 MB XLSX) beside an ordinary sheet of
// 200,000 values in column A, each to XLSX, ODS and CSV through the driver against `soffice
// --convert-to` (three runs a side, alternating). Our CSV of the far sheet is refused by the written
// budget (timed alone: LibreOffice writes the 16,384 fields of every row, gigabytes, for minutes).
void bench_far(const fs::path& work) {
  fmt::print("load {}\n", quorla::bench::load_average());
  fs::create_directories(work / "far");
  const std::string script = R"(
import sys, zipfile
def workbook(name, column):
    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr('[Content_Types].xml', '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>')
        z.writestr('_rels/.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr('xl/workbook.xml', '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Data" sheetId="1" r:id="r1"/></sheets></workbook>')
        z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
        z.writestr('xl/worksheets/sheet1.xml', '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>' + ''.join('<row r="%d"><c r="%s%d"><v>%d</v></c></row>' % (r, column, r, r) for r in range(1, 200001)) + '</sheetData></worksheet>')
workbook(sys.argv[1] + '/xfd200k.xlsx', 'XFD')
workbook(sys.argv[1] + '/a200k.xlsx', 'A')
)";
  run({"/usr/bin/python3", "-c", script, (work / "far").string()});
  const std::string profile = "-env:UserInstallation=file://" + (work / "lo-profile").string();
  const fs::path out = work / "far" / "out", theirs_out = work / "far" / "lo";
  auto clear = [&] {
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::remove_all(theirs_out, ec);
    fs::create_directories(out);
  };
  for (const char* name : {"xfd200k", "a200k"}) {
    const fs::path src = work / "far" / fmt::format("{}.xlsx", name);
    for (const char* to : {"xlsx", "ods", "csv"}) {
      std::string label = to;
      for (char& c : label) c = static_cast<char>(c - 'a' + 'A');
      const std::vector<std::string> ours = {driver(), "--save-to", out.string(), label, src.string()};
      if (std::string(name) == "xfd200k" && label == "CSV") {
        clear();
        const auto o = measure(ours);
        fmt::print("{} -> CSV (refused: {})\n  ours   {:.2f} s  {:.0f} MB\n", name, o.code != 0, o.seconds, o.peak_mb);
        continue;
      }
      compare(fmt::format("{} -> {} against soffice", name, label), ours,
              {"soffice", profile, "--headless", "--convert-to", to, "--outdir", theirs_out.string(), src.string()},
              clear);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string which = argc > 1 ? argv[1] : "all";
  if (which == "zip-selection" && argc > 2) {
    // The child of the "zip" case: our zip_selection on one folder.
    auto r = quorla::zip_selection({fs::path(argv[2])}, quorla::null_job_context());
    return r.ok() ? 0 : 1;
  }
  const int mib = argc > 2 ? std::atoi(argv[2]) : 1024;
  std::string tmpl = (fs::temp_directory_path() / "quorla-bench-data-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  fs::path work = tmpl;
  if (which == "all" || which == "srt") bench_srt(work);
  if (which == "all" || which == "sheets") bench_sheets(work, argc > 2 ? std::atoi(argv[2]) : 1000000);
  if (which == "all" || which == "far") bench_far(work);
  if (which == "all" || which == "workbooks")
    bench_workbooks(work, argc > 2 ? std::atoi(argv[2]) : 1048576, argc > 3 ? std::atoi(argv[3]) : 300000);
  if (which == "all" || which == "walk" || which == "extract" || which == "zip") bench_archives(work, which, mib);
  if (which == "all" || which == "zip-many") bench_zip_many(work);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}

// Data conversion benchmarks, each against the tool a user would otherwise run, in one run:
//   bench_data [srt|sheets|walk|extract|zip] [MiB, or rows for sheets]
// srt: a 50 MB SRT to WebVTT through the developer driver against `ffmpeg -i in.srt out.vtt`.
// walk: walking and hashing a deflated zip (tools/quorla-archive) against `unzip -tq`.
// extract: Extract of that zip through the driver against `unzip -q`.
// zip: the zip of a selection (a folder of that size) against `zip -rq`.
// sheets: a 1,000,000 x 10 CSV to XLSX and to ODS through the driver against `soffice --convert-to`.
// Each side runs three times, alternating; the medians of wall time and of peak memory (the
// child's maximum resident set) are printed with their ratios.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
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
  if (which == "all" || which == "walk" || which == "extract" || which == "zip") bench_archives(work, which, mib);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}

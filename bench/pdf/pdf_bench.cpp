// PDF family benchmark: each PDF job through the developer driver (the whole
// road: job system, pdfium or qpdf, writing, placement) beside the tool a user
// would otherwise run on the same file, alternating, three runs each. Prints
// the medians and their ratio.
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <zlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Standard error goes to `err` when given (the driver's log records), else
// nowhere.
int run(const std::vector<std::string> &argv, const char *err = "/dev/null") {
  // Text still buffered here would be copied into the child, whose freopen of stdout flushes it,
  // so the lines already printed would come out twice.
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The pointers borrow from the strings in argv, which stay alive in the child until execvp
    // replaces it. The list must end with a null pointer.
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::freopen("/dev/null", "w", stdout);
    // Mode "w" empties `err` on each run, so after a run the log holds that run's records and no
    // older ones. job_seconds depends on this.
    std::freopen(err, "w", stderr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A command that could not be started gives 127 from the child's _exit, and one ended by a
  // signal gives -1, so callers need only test for non-zero.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The time covers fork, start-up, work and exit of the command. A failing command ends the whole
// benchmark, since the time of a failed run would spoil the median without a sign.
double seconds_of(const std::vector<std::string> &argv, const char *err = "/dev/null") {
  const auto start = std::chrono::steady_clock::now();
  if (run(argv, err) != 0) {
    std::fprintf(stderr, "bench_pdf: %s failed\n", fmt::format("{}", fmt::join(argv, " ")).c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Taken by value because sorting reorders it. It needs at least one element: {5, 2, 9} sorts to
// {2, 5, 9} and gives index 1, so 5. An even count gives the upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A whole PDF file from object bodies (object i + 1 is objects[i], the catalog is object 1).
std::string pdf_file(const std::vector<std::string>& objects) {
  // The cross-reference table lists byte positions, so each offset is noted just before its object
  // is appended. This header is 9 bytes long, so object 1 starts at offset 9. Bodies may hold
  // binary data, since nothing here depends on their content.
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  // Must be taken after the last object and before the table, because startxref has to point at
  // the word "xref".
  std::size_t xref = out.size();
  // Entry 0 heads the free list and is no real object, hence the size + 1 here and in /Size. Table
  // entries must be exactly 20 bytes, which is why there is a space before the newline.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (auto o : offsets) out += fmt::format("{:010} 00000 n \n", o);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

// `pages` Letter pages of body text in Helvetica with a coloured heading bar,
// like a report.
std::string report_pdf(int pages) {
  // Object 2, the page tree, stays empty until the end because it lists page numbers not yet
  // known. The font is object 3, which the page dictionaries name directly.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  const char *words[] = {"quarterly", "figures", "show",   "that",  "revenue", "rose", "while",
                         "costs",     "fell",    "across", "every", "region",  "and",  "the",
                         "board",     "expects", "growth", "to",    "continue"};
  // A fixed seed makes the same report on each call, so runs can be compared. The unsigned
  // arithmetic wraps by design.
  unsigned seed = 7;
  for (int p = 0; p < pages; ++p) {
    std::string content = fmt::format(
        "0.2 0.4 0.8 rg 60 720 492 30 re f 1 1 1 rg BT /F1 18 Tf "
        "72 728 Td (Section {}) Tj ET 0 0 0 rg\n",
        p + 1);
    // Baselines run from 690 down to 690 - 43 * 14 = 88, so 44 lines fit above the bottom of the
    // 792-point page.
    for (int line = 0; line < 44; ++line) {
      std::string text;
      // Words are added until the line has at least 88 characters. The longest word and its space
      // take 10, so a line has 88 to 97.
      while (text.size() < 88) {
        seed = seed * 1103515245 + 12345;
        // The high bits are used because the low bits of this kind of generator repeat after few
        // steps. 19 is the number of entries in `words` and must change with it.
        text += words[(seed >> 16) % 19];
        text += ' ';
      }
      content += fmt::format("BT /F1 10 Tf 72 {} Td ({}) Tj ET\n", 690 - line * 14, text);
    }
    // The reference is made before the page is pushed, so its number is size + 1, and the content
    // stream pushed after it is size + 2. With three objects present, the first page is object 4
    // and its content object 5.
    kids += fmt::format("{} 0 R ", objects.size() + 1);
    objects.push_back(
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << "
                    "/Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
                    objects.size() + 2));
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));
  }
  // Filled in now that the page numbers are known. Object 2 sits at index 1.
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
  return pdf_file(objects);
}

// Reads in binary so JPEG and PDF bytes arrive unchanged. A file that cannot be opened gives an
// empty string, not an error.
std::string read(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One 2000 x 1500 photo per page (each its own JPEG, cut from a larger noisy
// gradient), shown at 540 x 405 points with a caption, like a photo album
// exported at full camera size. `width` x `height` photos instead when given.
std::string photo_pdf(const fs::path &work, int pages, int width = 2000, int height = 1500) {
  // The vips steps build one large picture in `work`: a horizontal ramp for red, a vertical ramp
  // for green and noise for blue. Pages are then cut from it. The steps feed one another, so the
  // chain stops at the first failure.
  auto v = [&](const char *name) { return (work / name).string(); };
  // The extra 400 columns and 300 rows leave room for the shifted crops below, whose largest
  // offsets are 39 * 9 = 351 and 39 * 7 = 273. Larger steps there need a larger margin here.
  const std::string wide = std::to_string(width + 400), high = std::to_string(height + 300);
  if (run({"vips", "xyz", v("xy.v"), wide, high}) != 0 ||
      run({"vips", "extract_band", v("xy.v"), v("x.v"), "0"}) != 0 ||
      run({"vips", "linear", v("x.v"), v("r.v"), std::to_string(240.0 / (width + 400)), "0", "--uchar"}) != 0 ||
      run({"vips", "extract_band", v("xy.v"), v("y.v"), "1"}) != 0 ||
      run({"vips", "linear", v("y.v"), v("g.v"), std::to_string(234.0 / (height + 300)), "0", "--uchar"}) != 0 ||
      run({"vips", "gaussnoise", v("n.v"), wide, high, "--sigma", "25"}) != 0 ||
      run({"vips", "cast", v("n.v"), v("b.v"), "uchar"}) != 0 ||
      run({"vips", "bandjoin", v("r.v") + " " + v("g.v") + " " + v("b.v"), v("rgb.v")}) != 0) {
    std::fprintf(stderr, "bench_pdf: could not make the photos\n");
    std::exit(1);
  }
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (int p = 0; p < pages; ++p) {
    const std::string jpg = (work / fmt::format("p{}.jpg", p)).string();
    // The crop moves 9 right and 7 down per page and starts over after 40 pages, so page 40 shows
    // the same cut as page 0. Up to 40 pages, no two photos share a position.
    if (run({"vips", "crop", v("rgb.v"), jpg + "[Q=90]", std::to_string(p % 40 * 9), std::to_string(p % 40 * 7),
             std::to_string(width), std::to_string(height)}) != 0) {
      std::fprintf(stderr, "bench_pdf: could not cut photo %d\n", p);
      std::exit(1);
    }
    // The JPEG is held in memory from here on, so a later call may reuse the same folder and
    // overwrite the file.
    const std::string data = read(jpg);
    // The order for a page is image, content, page dictionary. With three objects present these
    // become 4, 5 and 6, and by the time the page is built objects.size() is the number of the
    // content stream.
    const std::size_t image = objects.size() + 1;
    objects.push_back(
        fmt::format("<< /Type /XObject /Subtype /Image /Width "
                    "{} /Height {} /ColorSpace /DeviceRGB "
                    "/BitsPerComponent 8 /Filter /DCTDecode "
                    "/Length {} >>\nstream\n{}\nendstream",
                    width, height, data.size(), data));
    // 540 x 405 has the 4:3 shape of both the 2000 x 1500 and the 6000 x 4500 photos. Photos of
    // another shape would be stretched. The picture spans x from 36 to 576 and y from 300 to 705,
    // and the caption sits below it.
    const std::string content = fmt::format(
        "q 540 0 0 405 36 300 cm /Im Do Q BT /F1 14 Tf 36 260 Td "
        "(Photo {}) Tj ET",
        p + 1);
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
    kids += fmt::format("{} 0 R ", objects.size() + 1);
    objects.push_back(
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                    "/Resources << /Font << /F1 3 0 R >> /XObject << /Im {} 0 R >> >> >>",
                    objects.size(), image));
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
  return pdf_file(objects);
}

// Replaces a file that is already there. The folder must exist. The bytes go out in binary,
// because any change in length would make the PDF offsets wrong.
void write(const fs::path &p, const std::string &bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// The page count qpdf gives for a PDF ("?" when it cannot).
std::string page_count(const fs::path &pdf) {
  // The path goes to a shell inside single quotes, which keeps spaces together, as in "manual
  // compressed.pdf".
  std::string out;
  if (std::FILE *p = ::popen(fmt::format("qpdf --show-npages '{}' 2>/dev/null", pdf.string()).c_str(), "r")) {
    char buf[64];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // Empty output covers both a pipe that could not be opened and a qpdf that printed no number.
  return out.empty() ? "?" : out;
}

// A long manual as HTML (chapters, sections, paragraphs with bold, italic and code words, lists,
// code blocks and small tables), for LibreOffice to set as a text-heavy PDF of about 460 pages.
std::string manual_html(int chapters) {
  const char *words[] = {"the",  "of",   "and",  "to",    "in",   "a",    "is",    "that", "for",   "it",
                         "as",   "was",  "with", "be",    "by",   "on",   "not",   "this", "are",   "or",
                         "from", "at",   "which", "but",  "have", "an",   "they",  "when", "there", "more"};
  const char *terms[] = {"compile", "module", "buffer", "stream", "index",  "parser", "kernel", "thread",
                         "socket",  "vector", "matrix", "handle", "archive", "codec", "widget", "layout"};
  unsigned seed = 7;
  // Gives a number from 0 to n - 1 and moves the shared seed on. Each call changes all later text,
  // so adding or dropping one draw alters the rest of the manual and with it the page count.
  auto next = [&](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  auto sentence = [&] {
    std::string s;
    // A sentence has 8 to 22 words.
    const unsigned n = 8 + next(15);
    for (unsigned i = 0; i < n; ++i) {
      // Bold, italic and code each come up for one word in twenty on average. The word itself is
      // drawn from the common list four times in five, else from the technical terms.
      const unsigned kind = next(20);
      const std::string w = next(5) ? words[next(30)] : terms[next(16)];
      s += i ? " " : "";
      if (kind == 0) s += "<b>" + w + "</b>";
      else if (kind == 1) s += "<i>" + w + "</i>";
      else if (kind == 2) s += fmt::format("<code>{}_{}()</code>", terms[next(16)], next(100));
      else s += w;
    }
    // When the first word is wrapped in a tag, the first character is "<", which toupper leaves
    // alone, so that sentence starts in lower case. The cast is needed because toupper is
    // undefined for negative char values.
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s + ".";
  };
  std::string out = "<html><head><meta charset=\"utf-8\"><title>Manual</title></head><body>\n";
  for (int c = 1; c <= chapters; ++c) {
    out += fmt::format("<h1>Chapter {}: the {} {}</h1>\n", c, terms[next(16)], terms[next(16)]);
    for (int s = 1; s <= 6; ++s) {
      out += fmt::format("<h2>{}.{} {}</h2>\n", c, s, terms[next(16)]);
      // The count is drawn once in the loop's first clause, not on each pass: 3 to 6 paragraphs of
      // 3 to 7 sentences.
      for (unsigned p = 0, n = 3 + next(4); p < n; ++p) {
        out += "<p>";
        for (unsigned k = 0, m = 3 + next(5); k < m; ++k) out += sentence() + " ";
        out += "</p>\n";
      }
      // On average three sections in ten get a list, two in ten a code block and three in twenty a
      // table. The draws are separate, so one section can have all of them or none.
      if (next(10) < 3) {
        out += "<ul>";
        for (int i = 0; i < 4; ++i) out += "<li>" + sentence() + "</li>";
        out += "</ul>\n";
      }
      if (next(10) < 2) {
        out += "<pre>";
        for (int i = 0; i < 6; ++i) out += fmt::format("  {}({}, {});\n", terms[next(16)], words[next(30)], i);
        out += "</pre>\n";
      }
      if (next(20) < 3) {
        out += "<table border=\"1\">";
        for (int r = 0; r < 6; ++r) {
          out += "<tr>";
          for (int k = 0; k < 4; ++k) out += fmt::format("<td>{} {}</td>", terms[next(16)], next(1000));
          out += "</tr>";
        }
        out += "</table>\n";
      }
    }
  }
  return out + "</body></html>\n";
}

// One comparison for compare: both command lines, program name first, and the path our driver is
// expected to write. The caller has to predict that path. It may name a file or a folder.
struct Pair {
  std::string name;
  std::vector<std::string> ours;
  std::vector<std::string> theirs;
  fs::path clean;  // removed before each run of ours
};

// The "ms" of the driver's "job" log record: the job's own time, without the
// driver's start-up.
double job_seconds(const fs::path &log) {
  // The first "job" record that has an "ms" figure is used. A record reading "ms":1250 gives 1.25
  // seconds.
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"ev\":\"job\"") == std::string::npos) continue;
    auto at = line.find("\"ms\":");
    // 5 is the length of the key with its quotes and colon, so strtod starts at the number and
    // stops at the first character after it.
    if (at != std::string::npos) return std::strtod(line.c_str() + at + 5, nullptr) / 1000.0;
  }
  // A log without such a record, or one that cannot be opened, counts as zero seconds.
  return 0;
}

// All three are wall times in seconds, so main can divide a page count by them to get pages per
// second.
struct Medians {
  double ours = 0, job = 0, theirs = 0;
};

// The two sides take turns, so a change in the machine's load falls on both. The log has to be
// read before the next run of ours empties it.
Medians compare(const Pair &p, const fs::path &log) {
  std::vector<double> ours, jobs, theirs;
  for (int i = 0; i < 3; ++i) {
    // The error_code form keeps the first pass, when there is nothing to remove, from throwing.
    // Clearing the old output gives each run of ours the same starting state.
    std::error_code ec;
    fs::remove_all(p.clean, ec);
    ours.push_back(seconds_of(p.ours, log.c_str()));
    jobs.push_back(job_seconds(log));
    // The other tool's errors go to /dev/null, so its run leaves our log untouched. Its output
    // file stays and is overwritten by the next run.
    theirs.push_back(seconds_of(p.theirs));
  }
  // The medians are taken separately, so the job time and the driver time may come from different
  // runs. A ratio under 1 means ours was faster: 2 s against 4 s prints 0.50.
  double a = median(ours), j = median(jobs), b = median(theirs);
  std::printf(
      "%-22s driver %7.2f s (job %7.2f s)   other %7.2f s   ratio %.2f "
      "(job %.2f)\n",
      p.name.c_str(), a, j, b, a / b, j / b);
  return {a, j, b};
}

// --- Pages that ask much of the renderer -------------------------------------------------------

struct Outcome {
  double seconds = 0;
  // Stays 0 when no figure could be read, as after a run stopped at the limit.
  long peak_kb = 0;
  int status = 0;  // exit status; -1 when stopped at the time limit
  std::string said;  // our driver's result line: its message and detail
};

// One run with its wall time and peak memory (the command's own, as /usr/bin/time reads it: the
// bench's fixtures would count in a child forked from here), stopped after `limit` seconds.
Outcome measured(const std::vector<std::string> &command, double limit, const fs::path &out = "/dev/null") {
  // main points TMPDIR into its own temporary folder before this is reached, so the file goes away
  // with that folder. The name is fixed, so two measurements must not run at once.
  const fs::path peak_file = fs::temp_directory_path() / "bench-pdf-peak.txt";
  // %M is the peak resident memory in kilobytes, and -o writes it to a file so that it does not
  // mix with the command's own error output.
  std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", peak_file.string()};
  argv.insert(argv.end(), command.begin(), command.end());
  std::error_code ec;
  // Without this, a run killed before the figure is written would be credited with the peak of the
  // run before it.
  fs::remove(peak_file, ec);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  // The child becomes leader of its own process group. The kill below addresses the whole group,
  // so it reaches the measured command and its children and not just /usr/bin/time.
  if (pid == 0) {
    ::setpgid(0, 0);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // Opened after fork, so the bench's own standard output is unaffected. Mode "w" empties the
    // file, so `out` holds one run's result.
    std::freopen(out.c_str(), "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  Outcome o;
  int status = 0;
  bool stopped = false;
  // Looks every 20 ms instead of blocking, because a blocking wait could not enforce the limit.
  // The measured time can therefore be about 20 ms too long.
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limit && !stopped) {
      ::kill(-pid, SIGKILL);
      // The loop does not end here: the killed child must still be reaped by waitpid. The flag
      // keeps the signal from being sent again and later marks the result as stopped.
      stopped = true;
    }
    ::usleep(20'000);
  }
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // "Command exited with non-zero status 1" comes first when it failed: the figure is last.
  std::string peak = read(peak_file);
  while (!peak.empty() && peak.back() == '\n') peak.pop_back();
  // Starts after the last newline. From "Command exited with non-zero status 1" followed by a line
  // "20480" it reads 20480, and an empty file gives 0.
  o.peak_kb = std::atol(peak.c_str() + (peak.rfind('\n') == std::string::npos ? 0 : peak.rfind('\n') + 1));
  // /usr/bin/time passes on the exit status of the command it ran. -2 means that time itself ended
  // by a signal without the limit being reached.
  o.status = stopped ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  if (out != "/dev/null") {
    // The driver's result: {"detail":"...","ev":"result","message":"...",...}
    const std::string text = read(out);
    // Looks from the end, so the last record with this key wins over earlier output. An absent key
    // gives an empty string.
    auto field = [&](const char *key) {
      auto at = text.rfind(fmt::format("\"{}\":\"", key));
      if (at == std::string::npos) return std::string();
      // Skips the key and the four characters around it: two quotes, a colon and the opening quote
      // of the value. For "message" that is 11 characters. The value then runs to the next quote.
      at += std::strlen(key) + 4;
      return text.substr(at, text.find('"', at) - at);
    };
    o.said = field("message");
    // A message that starts with "Saved" is enough by itself. Other answers get the detail added,
    // so the table shows the reason.
    if (!o.said.starts_with("Saved")) o.said += " " + field("detail");
  }
  return o;
}

// `size` goes in as the room available, the worst case for this length, and comes back as the
// length used. The resize cuts off the unused end, which would otherwise be counted in /Length.
std::string deflated(const std::string &data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.data()), data.size(), 9);
  out.resize(size);
  return out;
}

// Builds a stream object around `data`. /Length is the size as stored, after deflating, and leaves
// out the newline before "endstream". `entries` are further dictionary entries and may be empty.
std::string stream(const std::string &entries, const std::string &data, bool deflate = true) {
  const std::string bytes = deflate ? deflated(data) : data;
  return fmt::format("<< {}{} /Length {} >>\nstream\n{}\nendstream", entries, deflate ? " /Filter /FlateDecode" : "",
                     bytes.size(), bytes);
}

// One small stroke per step, 600 to a row, then one unit up. Step 601 gives "1 1 m 4 3 l S".
// Positions repeat after 600 * 780 = 468,000 strokes.
std::string short_lines(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += fmt::format("{} {} m {} {} l S\n", i % 600, i / 600 % 780, i % 600 + 3, i / 600 % 780 + 2);
  return out;
}

// The box covers the whole Letter page, so nothing the forms draw on the page is clipped by it.
const char *kFormDict = "/Type /XObject /Subtype /Form /BBox [0 0 612 792]";

// One Letter page drawing `content` with `resources`, the objects after it from object 5 on.
std::string one_page(const std::string &extra, const std::string &content, const std::vector<std::string> &rest) {
  // Objects 1 to 4 are catalog, page tree, page and content, so rest[0] is object 5. Callers write
  // that number into `extra`, the resource entries of the page, and a change in the order here
  // breaks them.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + extra + " /Contents 4 0 R >>",
                                      stream("", content)};
  objects.insert(objects.end(), rest.begin(), rest.end());
  return pdf_file(objects);
}

// A small file with a lot of drawing: 1,000 uses of a form of 100,000 strokes make 100 million
// strokes. The shifts by i % 5 and i % 7 give 35 different positions.
std::string repeated_form() {
  std::string content;
  for (int i = 0; i < 1000; ++i) content += fmt::format("q 1 0 0 1 {} {} cm /F Do Q\n", i % 5, i % 7);
  return one_page("/Resources << /XObject << /F 5 0 R >> >>", content, {stream(kFormDict, short_lines(100'000))});
}

// Each form but the last draws the next one twice, so the work doubles per level. The last of the
// 20 is drawn 2^19 = 524,288 times, which at 100 strokes makes about 52 million from a tiny file.
std::string nested_forms() {
  std::vector<std::string> forms;
  // Form d is object 5 + d and refers to object 6 + d. The form at d = 19 refers to no other,
  // which ends the chain.
  for (int d = 0; d < 20; ++d)
    forms.push_back(d == 19 ? stream(kFormDict, short_lines(100))
                            : stream(fmt::format("{} /Resources << /XObject << /G {} 0 R >> >>", kFormDict, 6 + d),
                                     "/G Do q 1 0 0 1 1 1 cm /G Do Q"));
  return one_page("/Resources << /XObject << /F 5 0 R >> >>", "/F Do", forms);
}

// `n` widgets sharing the look `look` (object 5); with `fields` they are the fields of the file's
// form; `extra` (object 7) is one more object they may share.
std::string widgets(int n, const std::string &look, const std::function<std::string(int)> &widget, bool fields,
                    const std::string &extra = "null") {
  // Fixed places: 1 catalog, 2 page tree, 3 page, 4 empty content, 5 the look, 6 Helvetica, 7
  // `extra`. Widgets start at 8. The callbacks name objects 5 and 7 by number, so this order must
  // stay. Objects 1 and 3 wait for the list of widgets.
  std::vector<std::string> objects = {"", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "", stream("", ""),
                                      look, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", extra};
  std::string refs;
  for (int i = 0; i < n; ++i) {
    refs += fmt::format("{} 0 R ", objects.size() + 1);
    objects.push_back(widget(i));
  }
  // The same references serve as form fields here and as page annotations below, so one object is
  // both the field and its box on the page.
  objects[0] = fields ? fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] /DA (/Helv 9 Tf 0 g) "
                                    "/DR << /Font << /Helv 6 0 R >> >> >> >>",
                                    refs)
                      : "<< /Type /Catalog /Pages 2 0 R >>";
  objects[2] = fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [{}] /Contents 4 0 R >>", refs);
  return pdf_file(objects);
}

// A grid of 100 squares to a row, 6 points apart across and 7 up. Square 205 lies at x 30, y 14.
std::string squares(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += fmt::format("{} {} 5 5 re f\n", i % 100 * 6, i / 100 * 7);
  return out;
}

// A topographic map as cairo writes it (through librsvg): contour lines of 25 points, parcels and
// labels.
bool write_map(const fs::path &svg, const fs::path &pdf) {
  std::string out = "<svg xmlns='http://www.w3.org/2000/svg' width='612' height='792'>\n";
  unsigned seed = 7;
  // The assignment comes first, then the shift, then the mask, so the result is 16 bits from the
  // upper part of the seed: 0 to 65,535.
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8 & 0xFFFF; };
  // 40,000 lines of 25 points make one million points in all.
  for (int i = 0; i < 40'000; ++i) {
    out += "<polyline fill='none' stroke='#8a6' stroke-width='0.2' points='";
    double x = next() % 612, y = next() % 792;
    for (int k = 0; k < 25; ++k) {
      out += fmt::format("{:.1f},{:.1f} ", x, y);
      // The cast to int matters: next() % 9 is unsigned, and subtracting 4 from a smaller value
      // would wrap to a huge number. Each step moves the line by -3.2 to 3.2 in either direction.
      x += (static_cast<int>(next() % 9) - 4) * 0.8;
      y += (static_cast<int>(next() % 9) - 4) * 0.8;
    }
    out += "'/>\n";
  }
  for (int i = 0; i < 3'000; ++i)
    out += fmt::format("<rect x='{}' y='{}' width='9' height='7' fill='#eed' stroke='#555' stroke-width='0.3'/>\n",
                       next() % 600, next() % 780);
  for (int i = 0; i < 5'000; ++i)
    out += fmt::format("<text x='{}' y='{}' font-family='DejaVu Sans' font-size='3'>Ridge {}</text>\n", next() % 600,
                       next() % 780, i);
  write(svg, out + "</svg>\n");
  // The SVG has to be written in full before rsvg-convert reads it. False means the tool is absent
  // or failed, and the caller then stops.
  return run({"rsvg-convert", "-f", "pdf", "-o", pdf.string(), svg.string()}) == 0;
}

// A 30-page letter whose letterhead (a crest of 3,000 strokes and the firm's name) is one form
// drawn on every page.
std::string letterhead_letter() {
  // Object 3 is the font and object 4 the letterhead, both used by all 30 pages, so a renderer
  // that keeps a drawn form can reuse it.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                      stream(fmt::format("{} /Resources << /Font << /F1 3 0 R >> >>", kFormDict),
                                             short_lines(3'000) + "BT /F1 20 Tf 72 740 Td (Northwind & Partners) Tj ET")};
  std::string kids;
  for (int p = 0; p < 30; ++p) {
    // TL sets the line spacing to 14, and the quote operator at the end of each line moves down
    // before it shows the text. The 40 lines run from 666 down to 120.
    std::string body = "/L Do BT /F1 11 Tf 72 680 Td 14 TL\n";
    for (int l = 0; l < 40; ++l) body += fmt::format("(Page {} line {}: the partners write to confirm the terms agreed.) '\n", p + 1, l);
    objects.push_back(stream("", body + "ET"));
    // The content stream is already pushed, so the page takes the next number and objects.size()
    // is the content. The first page is object 6 with content 5.
    kids += fmt::format("{} 0 R ", objects.size() + 1);
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                                  "/XObject << /L 4 0 R >> >> /Contents {} 0 R >>",
                                  objects.size()));
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count 30 >>", kids);
  return pdf_file(objects);
}

// A scanned book: 20 Letter pages, each a 300 dpi grey JPEG of a page of text (vips).
bool write_scanned_book(const fs::path &work, const fs::path &pdf) {
  const fs::path text = work / "scan-text.png", page = work / "scan.jpg";
  std::string words;
  for (int l = 0; l < 45; ++l) words += "It was the best of times, it was the worst of times, it was the age of\n";
  // The text is set once at 300 dpi, within 2200 pixels. The next step places it at 150, 150 on a
  // sheet of 2550 x 3300, which is 8.5 x 11 inches at that resolution.
  if (run({"vips", "text", text.string(), words, "--dpi", "300", "--width", "2200"}) != 0) return false;
  if (run({"vips", "embed", text.string(), (work / "scan-page.png").string(), "150", "150", "2550", "3300", "--extend",
           "background", "--background", "0"}) != 0)
    return false;
  // vips text draws light letters on black, and the added margin is black too. Inverting gives
  // dark print on white paper.
  if (run({"vips", "invert", (work / "scan-page.png").string(), (page.string() + "[Q=85]")}) != 0) return false;
  const std::string jpeg = read(page);
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  // The JPEG bytes are the same for each page but are stored as separate objects, so the file has
  // 20 pictures to decode, like a real scan, instead of one shared picture.
  for (int p = 0; p < 20; ++p) {
    const std::size_t image = objects.size() + 1;
    objects.push_back(fmt::format("<< /Type /XObject /Subtype /Image /Width 2550 /Height 3300 /ColorSpace /DeviceGray "
                                  "/BitsPerComponent 8 /Filter /DCTDecode /Length {} >>\nstream\n{}\nendstream",
                                  jpeg.size(), jpeg));
    // Left uncompressed because it is too short to gain from deflating. The page's numbers follow
    // from `image`: content image + 1, page image + 2, so 3, 4 and 5 for the first page.
    objects.push_back(stream("", "q 612 0 0 792 0 0 cm /Im Do Q", false));
    kids += fmt::format("{} 0 R ", objects.size() + 1);
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im {} 0 R "
                                  ">> >> /Contents {} 0 R >>",
                                  image, image + 1));
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count 20 >>", kids);
  write(pdf, pdf_file(objects));
  return true;
}

// One Coons patch shading of `n` patches, each over most of a Letter page with black and white
// corners a little apart, and a line of text.
std::string coons_page(int n) {
  // A patch takes 37 bytes: one flag, 12 points of two bytes and four corner colours of three.
  // 20,000 patches are 740,000 bytes before deflating.
  std::string data;
  for (int i = 0; i < n; ++i) {
    // All coordinates must fit in a byte, and /Decode maps 0 to 255 onto the page. For j = 15 the
    // corners are 15, 0 and 255, 240. The shift repeats every 16 patches, so neighbours overlap
    // almost entirely.
    const int j = i % 16, x0 = j, y0 = 15 - j, x1 = 240 + j, y1 = 255 - j;
    // The 12 points go once around the edge: up the left side, along the top, down the right and
    // back along the bottom. Control points lie 80 units in from the corners. Another order would
    // twist the patch.
    const int pts[12][2] = {{x0, y0}, {x0, y0 + 80}, {x0, y1 - 80}, {x0, y1}, {x0 + 80, y1}, {x1 - 80, y1},
                            {x1, y1}, {x1, y1 - 80}, {x1, y0 + 80}, {x1, y0}, {x1 - 80, y0}, {x0 + 80, y0}};
    // Flag 0 starts a patch that gives all its own points and colours. Other flags take an edge
    // from the patch before and would need a shorter record.
    data.push_back(0);
    for (const auto &p : pts) data.push_back(static_cast<char>(p[0])), data.push_back(static_cast<char>(p[1]));
    // The corners alternate black, white, black, white, so the colour changes along all four
    // sides.
    for (int c = 0; c < 4; ++c) data += std::string(3, c % 2 ? '\xFF' : '\0');
  }
  return one_page("/Resources << /Shading << /Sh0 5 0 R >> /Font << /F1 6 0 R >> >>",
                  "/Sh0 sh BT /F1 14 Tf 72 740 Td 1 0 0 rg (Coons patches) Tj ET",
                  {stream("/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
                          "/Decode [0 612 0 792 0 1 0 1 0 1]",
                          data),
                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

// A page of one grey JPEG 2000 picture of side x side pixels, its codestream a few dozen bytes
// (every packet empty: mid grey), and a line of text.
std::string jpx_page(std::uint32_t side) {
  std::string c;
  // Numbers in a JPEG 2000 codestream are stored high byte first, whatever the machine's order.
  // u32 builds on this by writing the upper half before the lower.
  auto u16 = [&](unsigned v) { c.push_back(static_cast<char>(v >> 8)), c.push_back(static_cast<char>(v & 0xFF)); };
  auto u32 = [&](std::uint32_t v) { u16(v >> 16), u16(v & 0xFFFF); };
  u16(0xFF4F);
  // The length 41 counts itself and what follows, but not the marker: 2 + 2 + 8 * 4 + 2 + 3 with
  // the three bytes of the next line. The side is given as picture size and again as tile size, so
  // the whole picture is one tile.
  u16(0xFF51), u16(41), u16(0), u32(side), u32(side), u32(0), u32(0), u32(side), u32(side), u32(0), u32(0), u16(1);
  c += std::string("\x07\x01\x01", 3);
  // The explicit lengths are needed because the bytes contain zeros. Without them the string would
  // end at the first zero and the segment lengths would no longer fit.
  u16(0xFF52), u16(12), c += std::string("\0\0", 2), u16(1), c += std::string("\0\x05\x04\x04\0\x01", 6);
  u16(0xFF5C), u16(19), c += std::string(17, '\x40');
  // The 20 is the length of the tile part from this marker to the end of its data: 12 bytes of
  // header, 2 of the next marker and the 6 zero bytes. A change in that data must change this
  // number as well.
  u16(0xFF90), u16(10), u16(0), u32(20), c.push_back(0), c.push_back(1);
  u16(0xFF93), c += std::string(6, '\0'), u16(0xFFD9);
  // At side 23,000 the picture has 529 million pixels, so about 529 MB at one byte each, from a
  // file of well under a few kilobytes.
  return one_page("/Resources << /XObject << /Im0 5 0 R >> /Font << /F1 6 0 R >> >>",
                  "q 612 0 0 792 0 0 cm /Im0 Do Q BT /F1 14 Tf 72 740 Td (A JPEG 2000 picture) Tj ET",
                  {fmt::format("<< /Type /XObject /Subtype /Image /Width {0} /Height {0} /ColorSpace /DeviceGray "
                               "/BitsPerComponent 8 /Filter /JPXDecode /Length {1} >>\nstream\n{2}\nendstream",
                               side, c.size(), c),
                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

// Three characters at 12 points in a Type 3 font whose glyphs are 8,000 stripes each.
std::string type3_page() {
  std::string glyph = "1000 0 d0\n";
  // Integer division spreads the stripes over the 10,000 units of the glyph, so stripe 3 starts at
  // 3. The font matrix brings that height down to 12 points, 50 pixels at 300 dpi, so about 160
  // stripes fall into one row of pixels.
  for (int i = 0; i < 8'000; ++i) glyph += fmt::format("0 {} 10000 1 re f\n", i * 10'000 / 8'000);
  return one_page("/Resources << /Font << /T3 5 0 R >> >>", "BT /T3 12 Tf 72 700 Td (abc) Tj ET",
                  {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10000 10000] /FontMatrix [0.0001 0 0 0.0001 0 0] "
                   "/CharProcs << /a 6 0 R /b 6 0 R /c 6 0 R >> /Encoding << /Type /Encoding /Differences [97 /a /b /c] >> "
                   "/FirstChar 97 /LastChar 99 /Widths [1000 1000 1000] >>",
                   stream("", glyph)});
}

// 10,000 check boxes naming no state, sharing one appearance dictionary of 5,000 states.
std::string stateless_boxes() {
  // All 5,000 names lead to the same look, object 5, so the dictionary is long while the drawing
  // is simple.
  std::string states;
  for (int s = 0; s < 5'000; ++s) states += fmt::format("/S{} 5 0 R ", s);
  // The dictionary goes in as `extra`, object 7, which the boxes name under /N. None of them has
  // an /AS entry, so a reader has to deal with the missing choice 10,000 times.
  return widgets(10'000, stream("/Type /XObject /Subtype /Form /BBox [0 0 6 6]", "0 0 1 rg 1 1 4 4 re f"),
                 [](int i) {
                   const int x = i % 100 * 6, y = i / 100 % 130 * 6;
                   return fmt::format("<< /Type /Annot /Subtype /Widget /FT /Btn /T (c{}) /Rect [{} {} {} {}] /AP << /N 7 0 R >> >>",
                                      i, x, y, x + 6, y + 6);
                 },
                 true, "<< " + states + ">>");
}

// The crafted pages that need no tool to make, by name.
std::vector<std::pair<std::string, std::string>> crafted_pages() {
  // Both "bounds" and "write-bounds" take their files from here, so what is written out is the
  // same as what is measured. All are built in memory at once.
  return {{"coons20k.pdf", coons_page(20'000)}, {"coons2k.pdf", coons_page(2'000)}, {"jpx23k.pdf", jpx_page(23'000)},
          {"type3-small.pdf", type3_page()},    {"boxes5000states.pdf", stateless_boxes()}};
}

// Makes the files first, then runs our driver and the poppler tool on each, once for PNG and once
// for text. A failure or a stop at the limit is a result here and goes into the table, unlike in
// compare, where it ends the program.
void bounds(const fs::path &root, const std::string &driver) {
  const fs::path dir = root / "bounds";
  fs::create_directories(dir);
  struct File {
    std::string name;
    std::string pdf;  // empty: written by a tool below
  };
  std::vector<File> files = {
      {"formrep1000.pdf", repeated_form()},
      {"nested20.pdf", nested_forms()},
      {"widgets10k.pdf", widgets(10'000, stream(kFormDict, squares(1'000)),
                                 [](int i) {
                                   // Each button covers the whole page and draws the shared 1,000
                                   // squares, so 10,000 of them ask for 10 million fills.
                                   return fmt::format("<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (w{}) /Rect [0 "
                                                      "0 612 792] /AP << /N 5 0 R >> >>",
                                                      i);
                                 },
                                 true)},
      {"checkbox100k.pdf", widgets(100'000, stream("/Type /XObject /Subtype /Form /BBox [0 0 6 6]", "0 0 1 rg 1 1 4 4 re f"),
                                   [](int i) {
                                     // 100 boxes to a row and 130 rows, then the places repeat
                                     // from the bottom. The top row starts at 129 * 6 = 774, so
                                     // the boxes stay within the page even with 100,000 of them.
                                     const int x = i % 100 * 6, y = i / 100 % 130 * 6;
                                     return fmt::format("<< /Type /Annot /Subtype /Widget /FT /Btn /T (c{}) /AS /Off /Rect [{} "
                                                        "{} {} {}] /AP << /N << /Yes 5 0 R /Off 5 0 R >> >> >>",
                                                        i, x, y, x + 6, y + 6);
                                   },
                                   true)},
      // Honest pages: 2,000 filled-in text fields on one page, the map, the letter, the book.
      {"fields2000.pdf", widgets(2'000, stream("/Type /XObject /Subtype /Form /BBox [0 0 60 9] /Resources << /Font << /Helv 6 0 R >> >>",
                                               "/Tx BMC BT /Helv 6 Tf 1 2 Td (Ada Lovelace) Tj ET EMC"),
                                 [](int i) {
                                   // Ten fields to a row, and rows 3 points apart though a field
                                   // is 9 high, so rows overlap. Field 25 sits at x 300, y 6. The
                                   // 200 rows end at 597, below the wrap at 780.
                                   const int x = i % 10 * 60, y = i / 10 * 3 % 780;
                                   return fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T (f{}) /V (Ada Lovelace) "
                                                      "/DA (/Helv 6 Tf 0 g) /Rect [{} {} {} {}] /AP << /N 5 0 R >> >>",
                                                      i, x, y, x + 60, y + 9);
                                 },
                                 true)},
      {"map.pdf", ""},
      {"letterhead.pdf", letterhead_letter()},
      {"scanned-book.pdf", ""},
  };
  // The temporary list lives as long as the loop, so the large page strings can be moved out of it
  // instead of copied.
  for (auto &[name, pdf] : crafted_pages()) files.push_back({name, std::move(pdf)});
  for (const auto &f : files)
    if (!f.pdf.empty()) write(dir / f.name, f.pdf);
  // These two write their PDFs straight into `dir`. Their working files go to `root`, apart from
  // the files being measured.
  if (!write_map(root / "map.svg", dir / "map.pdf") || !write_scanned_book(root, dir / "scanned-book.pdf")) {
    std::fprintf(stderr, "bench_pdf: the map or the scanned book could not be made\n");
    std::exit(1);
  }
  std::printf("%-18s %9s | %-6s %8s %8s | %-9s %8s %8s | answer\n", "file", "bytes", "ours", "s", "MB", "peer", "s", "MB");
  for (const auto &f : files) {
    const fs::path pdf = dir / f.name;
    for (const char *label : {"PNG", "TXT"}) {
      const std::string stem = pdf.stem().string();
      std::error_code ec;
      // An earlier result may be a folder or a single file, so both forms are cleared before each
      // run, whichever label is next.
      fs::remove_all(dir / stem, ec);
      fs::remove(dir / (stem + ".png"), ec);
      fs::remove(dir / (stem + ".txt"), ec);
      // Ours may take 600 seconds and the other tool 60. Keeping our output in a file lets
      // measured pull out the driver's answer for the last column.
      const Outcome ours = measured({driver, label, pdf.string()}, 600, root / "said.json");
      fs::remove_all(root / "peer", ec);
      fs::create_directories(root / "peer");
      const bool png = std::string(label) == "PNG";
      const Outcome peer = measured(png ? std::vector<std::string>{"pdftoppm", "-r", "300", "-png", pdf.string(),
                                                                    (root / "peer" / "p").string()}
                                        : std::vector<std::string>{"pdftotext", "-enc", "UTF-8", pdf.string(),
                                                                    (root / "peer" / "p.txt").string()},
                                    60);
      auto secs = [](const Outcome &o) {
        // A stopped run has no true time. "> 60" holds for both limits, since 600 is over 60 too.
        return o.status == -1 ? std::string("> 60") : fmt::format("{:.2f}", o.seconds);
      };
      // Kilobytes become megabytes: 204,800 prints as 200. A stopped run shows a dash because the
      // killed time command left no figure.
      auto mb = [](const Outcome &o) { return o.status == -1 ? std::string("-") : fmt::format("{:.0f}", o.peak_kb / 1024.0); };
      std::printf("%-18s %9ju | %-6s %8s %8s | %-9s %8s %8s | %s\n", f.name.c_str(),
                  static_cast<std::uintmax_t>(fs::file_size(pdf)), label, secs(ours).c_str(), mb(ours).c_str(),
                  png ? "pdftoppm" : "pdftotext", secs(peer).c_str(), mb(peer).c_str(), ours.said.c_str());
    }
  }
}

}  // namespace

// Which comparisons run: all, or those named on the command line (png, txt,
// blank, compress, compress-text, merge, split, bounds).
std::vector<std::string> g_only;
// An empty list means that everything runs. Names must match exactly, and an unknown name selects
// nothing and gives no message.
bool wanted(const char *name) {
  return g_only.empty() || std::find(g_only.begin(), g_only.end(), name) != g_only.end();
}

// The two write modes return early and need neither the driver nor the private environment.
// Otherwise a temporary folder is set up first, then the chosen comparisons run one after another,
// sharing the report and the log, and the folder is removed at the end.
int main(int argc, char **argv) {
  // write-bounds [DIR]: the crafted pages of "bounds", written to DIR (the current folder) and no more.
  if (argc >= 2 && std::string(argv[1]) == "write-bounds") {
    const fs::path dir = argc >= 3 ? fs::path(argv[2]) : fs::current_path();
    fs::create_directories(dir);
    for (const auto &[name, pdf] : crafted_pages()) {
      write(dir / name, pdf);
      std::printf("%s\n", (dir / name).c_str());
    }
    return 0;
  }
  // write-pages [DIR]: the files the page drawing is timed on beside the build before (README), written
  // to DIR (the current folder) and no more: 100 photo pages, 8 pages of one 6000 x 4500 photo each, one
  // photo page, and the 50-page report.
  if (argc >= 2 && std::string(argv[1]) == "write-pages") {
    const fs::path dir = argc >= 3 ? fs::path(argv[2]) : fs::current_path();
    fs::create_directories(dir / "photos");
    // The three photo files use the same working folder one after another. That works because
    // photo_pdf returns a complete PDF in memory before the next call overwrites its pictures.
    write(dir / "photos100.pdf", photo_pdf(dir / "photos", 100));
    write(dir / "photo1.pdf", photo_pdf(dir / "photos", 1));
    write(dir / "large8.pdf", photo_pdf(dir / "photos", 8, 6000, 4500));
    write(dir / "report.pdf", report_pdf(50));
    std::error_code ec;
    fs::remove_all(dir / "photos", ec);
    for (const char *name : {"photos100.pdf", "photo1.pdf", "large8.pdf", "report.pdf"})
      std::printf("%s\n", (dir / name).c_str());
    return 0;
  }
  for (int i = 1; i < argc; ++i) g_only.push_back(argv[i]);
  // mkdtemp replaces the six X in place, so this must be a writable array and not a pointer to a
  // literal.
  char tmpl[] = "/tmp/quorla-bench-pdf-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path docs = root / "docs";
  fs::create_directories(docs);
  // Must exist before TMPDIR is used: temp_directory_path, which measured calls, throws when the
  // path is not a folder.
  fs::create_directories(root / "tmp");
  fs::create_directories(root / "other");
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  const std::string driver = std::string(QUORLA_SOURCE_DIR) + "/tools/quorla-convert";
  ::setenv("QUORLA_BUILD_DIR", QUORLA_BINARY_DIR, 1);

  const fs::path report = docs / "report.pdf";
  // Written whatever was chosen, since both "png" and "txt" read it.
  write(report, report_pdf(50));
  std::printf("50-page report, %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(report)));
  if (wanted("png")) {
    const Medians m = compare({"PDF -> PNG 300 dpi",
                               {driver, "PNG", report.string()},
                               {"pdftoppm", "-r", "300", "-png", report.string(), (root / "other" / "page").string()},
                               docs / "report"},
                              root / "log");
    // 50 is the page count of the report above and must change with it. A median of 5 s gives 10
    // pages per second.
    std::printf("pages per second at 300 dpi: quorla %.2f (job %.2f), pdftoppm %.2f\n", 50 / m.ours, 50 / m.job,
                50 / m.theirs);
  }
  if (wanted("blank")) {
    // Pages that draw nothing: each is the white picture of its size, made once.
    const fs::path blank = docs / "blank.pdf";
    // Object 3 is one empty content stream shared by all 100 pages, which become objects 4 to 103.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "", "<< /Length 0 >>\nstream\n\nendstream"};
    std::string kids;
    for (int i = 0; i < 100; ++i) {
      kids += fmt::format("{} 0 R ", objects.size() + 1);
      objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Contents 3 0 R >>");
    }
    objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count 100 >>", kids);
    write(blank, pdf_file(objects));
    const Medians m = compare({"PDF -> PNG 100 blank",
                               {driver, "PNG", blank.string()},
                               {"pdftoppm", "-r", "300", "-png", blank.string(), (root / "other" / "blank").string()},
                               docs / "blank"},
                              root / "log");
    std::printf("blank pages per second at 300 dpi: quorla %.1f (job %.1f), pdftoppm %.1f\n", 100 / m.ours,
                100 / m.job, 100 / m.theirs);
  }
  if (wanted("txt"))
    compare({"PDF -> TXT",
             {driver, "TXT", report.string()},
             {"pdftotext", "-enc", "UTF-8", report.string(), (root / "other" / "report.txt").string()},
             docs / "report.txt"},
            root / "log");

  if (wanted("compress")) {
    const fs::path album = docs / "album.pdf";
    fs::create_directories(root / "photos");
    // 40 is the largest count for which all photos are cut at different places, so no picture in
    // the album repeats another.
    write(album, photo_pdf(root / "photos", 40));
    const fs::path gs_out = root / "other" / "album.pdf";
    compare({"Compress (40 photos)",
             {driver, "--section", "tools", "Compress", album.string()},
             {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/ebook",
              "-sOutputFile=" + gs_out.string(), album.string()},
             docs / "album compressed.pdf"},
            root / "log");
    // The sizes are those of the last runs: compare clears our output before a run, not after it,
    // so the file is still there.
    std::printf("sizes: source %ju bytes, quorla %ju bytes, gs /ebook %ju bytes\n",
                static_cast<std::uintmax_t>(fs::file_size(album)),
                static_cast<std::uintmax_t>(fs::file_size(docs / "album compressed.pdf")),
                static_cast<std::uintmax_t>(fs::file_size(gs_out)));
  }

  // Compress of a text-heavy PDF: a long manual set by LibreOffice (embedded font subsets, no
  // pictures) against qpdf's own packing and recompression, which is all that can shrink it.
  if (wanted("compress-text")) {
    const fs::path html = root / "text" / "manual.html";
    fs::create_directories(html.parent_path());
    // 140 chapters of 6 sections make 840 sections.
    write(html, manual_html(140));
    // The profile in `root` keeps this apart from the user's LibreOffice settings and from an
    // instance that is already open. The output takes the name of the source, so manual.html
    // becomes manual.pdf.
    if (run({"soffice", "-env:UserInstallation=file://" + (root / "lo-profile").string(), "--headless",
             "--infilter=HTML (StarWriter)", "--convert-to", "pdf:writer_pdf_Export", "--outdir", docs.string(),
             html.string()}) != 0) {
      std::fprintf(stderr, "bench_pdf: LibreOffice could not set the manual\n");
      std::exit(1);
    }
    const fs::path manual = docs / "manual.pdf";
    const fs::path qpdf_out = root / "other" / "manual.pdf";
    compare({"Compress (text)",
             {driver, "--section", "tools", "Compress", manual.string()},
             {"qpdf", "--object-streams=generate", "--recompress-flate", "--compression-level=9", manual.string(),
              qpdf_out.string()},
             docs / "manual compressed.pdf"},
            root / "log");
    const fs::path ours = docs / "manual compressed.pdf";
    const fs::path text_a = root / "text" / "a.txt", text_b = root / "text" / "b.txt";
    // The steps run in order and stop at the first failure, so "DIFFER" can also mean that a tool
    // failed or that qpdf --check gave a warning, not just that the texts are unequal.
    const bool checked = run({"qpdf", "--check", ours.string()}) == 0 &&
                         run({"pdftotext", "-enc", "UTF-8", manual.string(), text_a.string()}) == 0 &&
                         run({"pdftotext", "-enc", "UTF-8", ours.string(), text_b.string()}) == 0 &&
                         read(text_a) == read(text_b);
    std::printf("sizes: source %ju bytes (%s pages), quorla %ju bytes, qpdf %ju bytes; qpdf --check and the text: %s\n",
                static_cast<std::uintmax_t>(fs::file_size(manual)), page_count(manual).c_str(),
                static_cast<std::uintmax_t>(fs::file_size(ours)), static_cast<std::uintmax_t>(fs::file_size(qpdf_out)),
                checked ? "same" : "DIFFER");
  }

  // Merge: 100 three-page files; split: a 500-page file.
  if (wanted("merge")) {
    // Both command lines grow in the same loop, so the two sides merge the same files in the same
    // order.
    std::vector<std::string> merge_ours = {driver, "--section", "tools", "Merge"};
    std::vector<std::string> merge_theirs = {"qpdf", "--empty", "--pages"};
    fs::create_directories(root / "many");
    for (int i = 0; i < 100; ++i) {
      const fs::path f = root / "many" / fmt::format("part{:03}.pdf", i);
      write(f, report_pdf(3));
      merge_ours.push_back(f.string());
      merge_theirs.push_back(f.string());
      // qpdf wants a page range after each file, and 1-z means from the first page to the last.
      // The "--" after the loop ends the list, so the next argument is taken as the output.
      merge_theirs.push_back("1-z");
    }
    merge_theirs.push_back("--");
    merge_theirs.push_back((root / "other" / "merged.pdf").string());
    // The merged file is named after the first input, part000, which is why that is the path to
    // clear.
    compare({"Merge (100 files)", merge_ours, merge_theirs, root / "many" / "part000 merged.pdf"}, root / "log");
  }
  if (wanted("split")) {
    const fs::path big = docs / "big.pdf";
    write(big, report_pdf(500));
    // The folder is made here because qpdf writes its numbered pages into it and does not create
    // it.
    fs::create_directories(root / "other" / "split");
    compare({"Split pages (500)",
             {driver, "--section", "tools", "Split pages", big.string()},
             {"qpdf", "--split-pages", big.string(), (root / "other" / "split" / "p.pdf").string()},
             docs / "big pages"},
            root / "log");
  }

  if (wanted("bounds")) bounds(root, driver);

  // With an error_code, a file that cannot be removed neither throws nor changes the exit status
  // after all results are printed.
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

// One Office-to-PDF conversion: the checks that need no office program, the process-wide turn,
// then soffice.bin --headless --convert-to pdf in a private profile, a private output folder and a
// private temporary folder (TMPDIR: LibreOffice leaves its lu*.tmp folders there whenever it is
// stopped), all three inside one scratch folder that is removed after the run, watched every 100 ms
// for the job's cancel and the time limit. Like every helper it runs within the memory ceiling, its
// address space too. The result is judged by the file it left, never by its exit code (LibreOffice
// exits 0 when it could not load the document).
//
// A fresh profile costs LibreOffice a restart (exit 81) and most of a second; so the first profile
// that has been through that start is kept as a seed in the state folder, and later conversions
// start from a copy of it. Each conversion's own profile is removed afterwards all the same.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/os_error.h"
#include "base/path_text.h"
#include "base/paths.h"
#include "base/thread.h"
#include "core/budgets.h"
#include "core/office/office.h"
#include "core/office/office_apps.h"
#include "core/output.h"
#include "core/process.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

// Exit code of a LibreOffice that set up a new profile and wants to be started again.
constexpr int kRestartExit = 81;
constexpr auto kPoll = std::chrono::milliseconds(100);
// The seed is copied whole; anything larger than this is not a profile we made.
constexpr std::size_t kSeedMaxEntries = 4000;
constexpr std::uintmax_t kSeedMaxBytes = 64u << 20;

// Macros off, links never updated on load, remote pictures of untrusted documents blocked, no
// recovery data or autosave.
constexpr const char* kRegistryModifications = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="DisableMacrosExecution" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Writer/Content/Update"><prop oor:name="Link" oor:op="fuse"><value>2</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Content/Update"><prop oor:name="Link" oor:op="fuse"><value>1</value></prop></item>
<item oor:path="/org.openoffice.Office.Recovery/RecoveryInfo"><prop oor:name="Enabled" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Recovery/AutoSave"><prop oor:name="Enabled" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)";

std::timed_mutex g_run_lock;  // one conversion at a time in the process
std::mutex g_clock_mu;
OfficeClock g_clock;

OfficeClock current_clock() {
  std::lock_guard lock(g_clock_mu);
  return g_clock;
}

std::chrono::steady_clock::time_point now_by(const OfficeClock& clock) {
  return clock.now ? clock.now() : std::chrono::steady_clock::now();
}

bool is_set(const CancelFlag& flag) { return flag && flag->load(); }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string extension_of(const fs::path& p) {
  const std::string name = p.filename().string();
  auto [stem, ext] = split_extension(name);
  return ext ? lower_ascii(*ext) : std::string();
}

// The absolute form handed to the office program.
Result<fs::path> office_path(const fs::path& p) {
  if (p.empty()) return fail("Office could not use this path.\n: cannot make an empty path absolute");
  std::error_code ec;
  fs::path full = fs::absolute(p, ec);
  if (ec) return fail(fmt::format("Office could not use this path.\n{}: {}", p.string(), ec.message()));
  return full.lexically_normal();
}

// An Office Open XML document stored in a compound file is an encrypted package.
bool is_encrypted_package(const fs::path& input, const std::string& ext) {
  static constexpr std::string_view kOpenXml[] = {"docx", "docm", "dotx", "dotm", "pptx", "pptm",
                                                  "potx", "ppsx", "xlsx", "xlsm", "xltx", "xltm"};
  if (std::find(std::begin(kOpenXml), std::end(kOpenXml), ext) == std::end(kOpenXml)) return false;
  int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[8];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  static constexpr unsigned char kCompoundFile[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  return n == 8 && std::memcmp(head, kCompoundFile, 8) == 0;
}

// A file: URL of an absolute path, every byte outside the unreserved set escaped.
std::string file_url(const fs::path& p) {
  std::string url = "file://";
  for (unsigned char c : p.string()) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += fmt::format("%{:02X}", c);
    }
  }
  return url;
}

struct ScratchFolder {
  fs::path path;
  ~ScratchFolder() {
    if (!path.empty()) remove_folder_quietly(path);
  }
};

fs::path seed_folder() { return state_dir() / "office-profile"; }

// Copies folders and regular files only (a link is never followed), within the seed's budget.
bool copy_profile(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::create_directory(to, ec) || ec) return false;
  std::size_t entries = 0;
  std::uintmax_t bytes = 0;
  for (auto it = fs::recursive_directory_iterator(from, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (++entries > kSeedMaxEntries) return false;
    const fs::path target = to / fs::relative(it->path(), from, ec);
    if (ec) return false;
    const auto status = it->symlink_status(ec);
    if (ec) return false;
    if (fs::is_directory(status)) {
      fs::create_directory(target, ec);
    } else if (fs::is_regular_file(status)) {
      bytes += it->file_size(ec);
      if (ec || bytes > kSeedMaxBytes) return false;
      fs::copy_file(it->path(), target, fs::copy_options::none, ec);
    } else if (fs::is_symlink(status)) {
      it.disable_recursion_pending();
    }
    if (ec) return false;
  }
  return !ec;
}

// The profile starts as a copy of the seed, or else as a folder holding only our settings.
void prepare_profile(const fs::path& profile) {
  std::error_code ec;
  if (fs::is_directory(seed_folder() / "user", ec) && copy_profile(seed_folder(), profile)) return;
  remove_folder_quietly(profile);
  fs::create_directories(profile / "user", ec);
  int fd = ::open((profile / "user" / "registrymodifications.xcu").c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    [[maybe_unused]] ssize_t n = ::write(fd, kRegistryModifications, std::strlen(kRegistryModifications));
    ::close(fd);
  }
}

// A profile that has just been through LibreOffice's first start becomes the seed, replacing an
// older one (a changed LibreOffice restarts on an old seed too).
void keep_as_seed(const fs::path& profile) {
  const fs::path seed = seed_folder();
  std::error_code ec;
  fs::create_directories(seed.parent_path(), ec);
  const fs::path fresh = seed.parent_path() / fmt::format(".office-profile-{}-new", ::getpid());
  const fs::path old = seed.parent_path() / fmt::format(".office-profile-{}-old", ::getpid());
  remove_folder_quietly(fresh);
  if (!copy_profile(profile, fresh)) {
    remove_folder_quietly(fresh);
    return;
  }
  remove_folder_quietly(old);
  fs::rename(seed, old, ec);
  fs::rename(fresh, seed, ec);
  remove_folder_quietly(fresh);
  remove_folder_quietly(old);
}

// The one non-empty PDF the program left in the output folder.
std::optional<fs::path> single_pdf(const fs::path& outdir) {
  std::optional<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(outdir, ec)) {
    if (lower_ascii(e.path().extension().string()) != ".pdf") continue;
    if (!e.is_regular_file(ec) || e.file_size(ec) == 0) continue;
    if (found) return std::nullopt;
    found = e.path();
  }
  return found;
}

enum class Stop { none, cancelled, timed_out };

struct OfficeRun {
  Result<ConverterOutput> output;
  Stop stop;
  std::uint64_t peak = 0;  // the most address space the program was seen to hold
};

// The address space a process has held at most (VmPeak), 0 when it cannot be read.
std::uint64_t address_space_peak(pid_t pid) {
  int fd = ::open(fmt::format("/proc/{}/status", pid).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  const char* at = std::strstr(text, "VmPeak:");
  if (!at) return 0;
  return std::strtoull(at + 7, nullptr, 10) * 1024;
}

// Runs the program within the helpers' memory ceiling, its address space held there too (its data
// alone would let its pictures and libraries take it past the ceiling), with the job's cancel and
// the deadline watched every 100 ms on a thread of its own; either one kills the program's whole
// process group. The watcher also notes the program's peak address space, by which a program that
// failed at the ceiling is told from one that failed otherwise.
OfficeRun run_watched(const fs::path& server, const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const CancelFlag& cancel, const OfficeClock& clock, std::chrono::steady_clock::time_point deadline) {
  CancelFlag kill = make_cancel_flag();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Stop stop = Stop::none;
  pid_t pid = -1;
  std::uint64_t peak = 0;
  auto watcher = spawn_thread("quorla-office", kDefaultStack, [&] {
    std::unique_lock lock(mu);
    while (!done) {
      if (pid > 0) peak = std::max(peak, address_space_peak(pid));
      if (is_set(cancel)) stop = Stop::cancelled;
      else if (now_by(clock) >= deadline) stop = Stop::timed_out;
      if (stop != Stop::none) {
        kill->store(true);
        return;
      }
      cv.wait_for(lock, kPoll);
    }
  });
  if (!watcher) return {fail(watcher.error()), Stop::none};
  HelperHold hold;
  hold.address_space = helper_memory_ceiling();
  hold.started = [&](pid_t started) {
    std::lock_guard lock(mu);
    pid = started;
  };
  auto output = run_converter_process(server, args, kill, {}, env, hold);
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  watcher->join();
  return {std::move(output), stop, peak};
}

// Within this of the ceiling, a program that left no PDF is taken to have failed for want of memory.
constexpr std::uint64_t kNearCeiling = 64u << 20;

// What the program's standard error says about a run that left no PDF.
std::string failure_text(std::string_view name, const ConverterOutput& out) {
  std::string tail = stderr_tail(out);
  const std::string lowered = lower_ascii(out.stderr_text);
  if (tail.empty()) tail = fmt::format("no PDF came out (exit code {})", out.exit_code.value_or(-1));
  if (lowered.find("could not be loaded") != std::string::npos) {
    if (lowered.find("password") != std::string::npos || lowered.find("encrypt") != std::string::npos) {
      return "This file has a password.\n" + tail;
    }
    return fmt::format("{} could not open this file safely.\n{}", name, tail);
  }
  return fmt::format("{} could not make the PDF.\n{}", name, tail);
}

}  // namespace

std::string office_stop_text(OfficeApp app, OfficeStop stop) {
  const std::string_view name = office_app_info(app).name;
  if (stop == OfficeStop::time) return fmt::format("{} took too long and was stopped.", name);
  return fmt::format("{} needed more memory than a conversion may take.", name);
}

std::string office_stop_note(std::string_view failure, std::string_view made) {
  const std::string_view first = failure.substr(0, failure.find('\n'));
  for (OfficeApp app : {OfficeApp::Word, OfficeApp::PowerPoint, OfficeApp::Excel}) {
    if (first == office_stop_text(app, OfficeStop::time))
      return fmt::format("LibreOffice took too long, so Quorla made {} itself.", made);
    if (first == office_stop_text(app, OfficeStop::memory))
      return fmt::format("LibreOffice needed more memory than a conversion may take, so Quorla made {} itself.", made);
  }
  return {};
}

void set_office_clock(OfficeClock clock) {
  std::lock_guard lock(g_clock_mu);
  g_clock = std::move(clock);
}

Status office_convert_to_pdf(OfficeApp app, const fs::path& input, const fs::path& output, const CancelFlag& cancel,
                             OfficeOpening opening) {
  const OfficeAppInfo& info = office_app_info(app);
  const auto server = find_office_server(app);
  if (!server) return fail(fmt::format("{} is not installed.", info.name));
  auto in = office_path(input);
  if (!in) return in.take_error();
  auto out = office_path(output);
  if (!out) return out.take_error();
  struct stat st {};
  if (::stat(in->c_str(), &st) != 0) {
    return fail(fmt::format("{} could not open this file safely.\nThe file is missing: {}", info.name, in->string()));
  }
  const std::string ext = extension_of(*in);
  if (opening != OfficeOpening::default_password && is_encrypted_package(*in, ext))
    return fail("This file has a password.");
  if (::lstat(out->c_str(), &st) == 0) {
    return fail(fmt::format("{} could not make the PDF.\nThe output already exists: {}", info.name, out->string()));
  }
  const auto filter = office_input_filter(app, ext);
  if (!filter) {
    return fail(fmt::format("{} could not open this file safely.\n{} does not open .{} files", info.name, info.name, ext));
  }

  // Conversions take turns; a cancelled job stops waiting for its turn at once.
  std::unique_lock turn(g_run_lock, std::defer_lock);
  while (!turn.try_lock_for(kPoll)) {
    if (is_set(cancel)) return fail(kCancelledText);
  }
  if (is_set(cancel)) return fail(kCancelledText);

  auto scratch_path = make_temp_folder();
  if (!scratch_path) return scratch_path.take_error();
  ScratchFolder scratch{*scratch_path};
  const fs::path profile = scratch.path / "profile", outdir = scratch.path / "out", tmp = scratch.path / "tmp";
  std::error_code ec;
  fs::create_directory(outdir, ec);
  fs::create_directory(tmp, ec);
  prepare_profile(profile);
  const std::vector<std::string> env = {"TMPDIR=" + tmp.string()};

  std::string convert_to = fmt::format("pdf:{}", info.export_filter);
  if (!info.export_options.empty()) convert_to += fmt::format(":{}", info.export_options);
  const std::vector<std::string> args = {
      "--headless",  "--norestore", "--nologo", "--nodefault", "--nolockcheck",
      "-env:UserInstallation=" + file_url(profile),
      fmt::format("--infilter={}", *filter),
      "--convert-to", convert_to, "--outdir", outdir.string(), in->string()};

  const OfficeClock clock = current_clock();
  const auto deadline = now_by(clock) + clock.limit;
  for (int attempt = 0;; ++attempt) {
    auto run = run_watched(*server, args, env, cancel, clock, deadline);
    if (run.stop == Stop::cancelled) return fail(kCancelledText);
    if (run.stop == Stop::timed_out) return fail(office_stop_text(app, OfficeStop::time));
    if (!run.output) {
      return fail(fmt::format("{} could not start.\n{}", info.name, message_detail(run.output.error())));
    }
    if (auto pdf = single_pdf(outdir)) {
      const int e = move_file_across(*pdf, *out);
      if (e == 0) return {};
      if (e == EEXIST) {
        return fail(fmt::format("{} could not make the PDF.\nThe output already exists: {}", info.name, out->string()));
      }
      return fail(fmt::format("{} could not make the PDF.\n{}: {}", info.name, out->string(), os_error_text(e)));
    }
    if (run.output->exit_code == kRestartExit && attempt == 0) {
      keep_as_seed(profile);
      continue;
    }
    const std::uint64_t ceiling = helper_memory_ceiling();
    if (ceiling != 0 && run.peak + kNearCeiling >= ceiling) {
      return fail(fmt::format("{}\n{}", office_stop_text(app, OfficeStop::memory), failure_text(info.name, *run.output)));
    }
    return fail(failure_text(info.name, *run.output));
  }
}

}  // namespace quorla

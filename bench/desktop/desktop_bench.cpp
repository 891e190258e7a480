// The desktop program as a user meets it, under a virtual display: how long a trigger key takes to
// put a painted menu on the screen (20 openings, the first right after start-up), how much memory
// the program and its web processes hold idle, with a window open and after it closed, and how
// much CPU it burns while nothing happens: with nothing open (and its drag poller alone), with the
// settings or the guide window open, and with a tool window open, focused and not (20 s each). A
// stock GTK window with one WebKit view and a still page, focused, is measured beside them as the
// floor.
//
//   bench_desktop [--shared] [--cpu | --menu | --tool] [PROGRAM...]
//                                 (default: this build's bin/quorla; several programs run one after the
//                                 other in one run, for a before/after table; --shared also runs each
//                                 with one web process for all pages, QUORLA_WEB_PROCESS=shared, to
//                                 compare the two models; --cpu skips the menu openings and measures
//                                 only memory and idle CPU; --menu measures only the openings, --tool
//                                 only the tool window's CPU, a minute or two each)
//
// The CPU figures are the program's process tree in percent of one core; the X server's share (it
// receives every repainted pixel) is printed beside them, and each process's own share below.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

// Drives each program with synthetic pointer and key input, reads what happened from the JSON log
// the program writes, and takes memory and CPU from /proc. main restarts itself under xvfb-run
// when there is no display, calls measure for one program after the other, and prints the tables
// once all runs are over. In measure a Home must exist before the Running beside it, because Home
// sets the environment that spawned processes inherit. Progress is awaited by polling for log
// records or window titles with eventually; fixed pauses then let things settle before memory_of
// or cpu_at_rest takes its sample.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const fs::path kBin = fs::path(QUORLA_BINARY_DIR) / "bin";
const fs::path kVendor = fs::path(QUORLA_BINARY_DIR) / "vendor";
// Must lie inside the drag source's window, which measure asks for at 100,100 with size 240,200,
// so x from 100 to 340 and y from 100 to 300.
constexpr int kSourceX = 200, kSourceY = 200;
// Far enough from the screen edges for the 150 pixel circle that open_crop_window aims at.
constexpr int kMenuX = 800, kMenuY = 520;
constexpr int kOpenings = 20;

// A file that is missing or has just gone gives an empty string rather than an error. The walks
// over /proc count on this, since a process may end between being listed and being read.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Takes argv by value because posix_spawn wants writable char pointers, which point into these
// strings until the call returns. There is no PATH search, so argv[0] has to be a path. Returns -1
// on failure; otherwise the caller has to reap the child.
pid_t spawn(std::vector<std::string> argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Blocks until xdotool has finished, including every "sleep" chained into the arguments, so the
// input has been sent when this returns. A failure is reported and the run goes on.
void xdotool(const std::string& args) {
  std::string cmd = "xdotool " + args;
  if (std::system(cmd.c_str()) != 0) fmt::print(stderr, "failed: {}\n", cmd);
}

// Checks at once and then about every 20 ms. The limit bounds the waiting, not the time one call
// of ok takes.
bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return ok();
}

// ---- the process tree: memory and CPU ------------------------------------------------------------

std::map<pid_t, pid_t> parents() {
  // Maps each pid to its parent's pid. It stays empty if /proc can't be opened, and tree then
  // returns the root alone.
  std::map<pid_t, pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    pid_t pid = std::atoi(e->d_name);
    // atoi gives 0 for entries such as "self" or "meminfo", which leaves only the numbered process
    // directories.
    if (pid <= 0) continue;
    std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
    // The command name stands in parentheses and may itself hold spaces or a ')', so the split is
    // at the last one. From "42 (a) b) S 7" the rest is "S 7": state S, parent 7.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    out[pid] = ppid;
  }
  ::closedir(d);
  return out;
}

std::vector<pid_t> tree(pid_t root) {
  auto pp = parents();
  // Result and work queue in one: children found are appended and later searched for children of
  // their own. With 11 under 10 and 12 under 11, root 10 gives 10, 11, 12. Indexing is needed
  // because push_back may move the elements. The root is listed even if it has ended.
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (auto& [pid, ppid] : pp)
      if (ppid == out[i]) out.push_back(pid);
  return out;
}

// RSS counts a shared page in full for each process that maps it, so its sum over the tree counts
// such pages repeatedly. PSS divides the page among its users and can be summed.
struct Memory {
  double rss = 0, pss = 0;  // MiB
  int processes = 0;
  std::string detail;  // "name rss/pss" of each process
};

std::string process_name(pid_t pid) {
  std::string name = read_file(fmt::format("/proc/{}/comm", pid));
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name;
}

Memory memory_of(pid_t root) {
  Memory m;
  for (pid_t pid : tree(root)) {
    // The totals before this process; subtracting them afterwards gives its own share for the
    // detail text.
    double rss = m.rss, pss = m.pss;
    std::istringstream in(read_file(fmt::format("/proc/{}/smaps_rollup", pid)));
    std::string key;
    long kb = 0;
    std::string line;
    // Set once an Rss line was read. A process that ended meanwhile, or whose rollup can't be
    // read, is then neither counted nor listed.
    bool any = false;
    while (std::getline(in, line)) {
      std::istringstream l(line);
      // The header line of smaps_rollup starts with an address range followed by permissions, so
      // reading a number fails there and the line is skipped.
      if (!(l >> key >> kb)) continue;
      // The kernel reports kB: 51200 becomes 50 MiB.
      if (key == "Rss:") m.rss += kb / 1024.0, any = true;
      if (key == "Pss:") m.pss += kb / 1024.0;
    }
    m.processes += any;
    if (any) m.detail += fmt::format("{}{} {:.0f}/{:.0f}", m.detail.empty() ? "" : ", ", process_name(pid),
                                     m.rss - rss, m.pss - pss);
  }
  return m;
}

// CPU seconds used since the process started, all its threads included but not its children. A
// process that is gone gives 0.
double cpu_of_process(pid_t pid) {
  std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  // The list starts at the state, which is field 3 of the stat line, so f[11] and f[12] are fields
  // 14 and 15, user and system time in clock ticks. At 100 ticks a second, 250 and 50 make 3
  // seconds.
  std::vector<std::string> f{std::istream_iterator<std::string>(rest), {}};
  if (f.size() <= 12) return 0;
  return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));  // utime, stime
}

// The X server of this display (xvfb-run starts it beside us, not as our child).
pid_t x_server() {
  // Looks for the Xvfb process that has this display among its arguments. Without a match the
  // result is -1, and cpu_at_rest leaves the server's share at 0.
  const char* display = std::getenv("DISPLAY");
  if (!display) return -1;
  DIR* d = ::opendir("/proc");
  if (!d) return -1;
  pid_t found = -1;
  while (dirent* e = ::readdir(d)) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0 || process_name(pid) != "Xvfb") continue;
    std::string cmdline = read_file(fmt::format("/proc/{}/cmdline", pid));
    // The arguments in cmdline are separated by NUL bytes, so splitting there lets the display be
    // compared with whole arguments: ":9" doesn't match ":99".
    std::istringstream args(cmdline);
    std::string arg;
    while (std::getline(args, arg, '\0'))
      if (arg == display) found = pid;
  }
  ::closedir(d);
  return found;
}

struct Cpu {
  double tree = 0;    // percent of one core: the program and its web processes
  double server = 0;  // the X server's, over the same time
  // Already contained in tree, since the program's own CPU time covers its threads.
  double poller = 0;  // the drag poller thread alone
  std::string detail; // each process's share
};

// Sets how fine the figures can be: at 100 ticks a second, one tick over 20 s is 0.05 percent.
constexpr auto kCpuTime = 20s;

// The CPU time of the program's thread named `name`, in seconds.
double cpu_of_thread(pid_t pid, const std::string& name) {
  // Adds up all threads that bear the name. With no such thread, or with the process gone, the
  // result is 0.
  double total = 0;
  DIR* d = ::opendir(fmt::format("/proc/{}/task", pid).c_str());
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    pid_t tid = std::atoi(e->d_name);
    if (tid <= 0) continue;
    // The kernel keeps at most 15 characters of a thread name, so a longer name passed in would
    // never match; "quorla-poller" has 13.
    std::string comm = read_file(fmt::format("/proc/{}/task/{}/comm", pid, tid));
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm != name) continue;
    std::string stat = read_file(fmt::format("/proc/{}/task/{}/stat", pid, tid));
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::vector<std::string> f{std::istream_iterator<std::string>(rest), {}};
    if (f.size() > 12) total += (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  ::closedir(d);
  return total;
}

// Percent of one core over 20 s of wall time.
Cpu cpu_at_rest(pid_t root) {
  // One sample: CPU seconds so far by pid. The tree is walked anew each time, so the two samples
  // may hold different processes.
  auto take = [&] {
    std::map<pid_t, double> at;
    for (pid_t pid : tree(root)) at[pid] = cpu_of_process(pid);
    return at;
  };
  pid_t xs = x_server();
  auto a = take();
  double xa = xs > 0 ? cpu_of_process(xs) : 0, pa = cpu_of_thread(root, "quorla-poller");
  auto t0 = Clock::now();
  std::this_thread::sleep_for(kCpuTime);
  auto b = take();
  double xb = xs > 0 ? cpu_of_process(xs) : 0, pb = cpu_of_thread(root, "quorla-poller");
  // Turns CPU seconds into percent of one core, using the time that really passed rather than the
  // nominal 20 s. Over exactly 20 s the factor is 5, so 0.4 s of CPU gives 2 percent.
  double percent = 100.0 / std::chrono::duration<double>(Clock::now() - t0).count();
  Cpu c;
  for (auto& [pid, end] : b) {
    auto start = a.find(pid);
    if (start == a.end()) continue;  // live at both ends only
    double used = (end - start->second) * percent;
    c.tree += used;
    c.detail += fmt::format("{}{} {:.1f}", c.detail.empty() ? "" : ", ", process_name(pid), used);
  }
  c.server = (xb - xa) * percent;
  c.poller = (pb - pa) * percent;
  // The server is named only if it was found, so a missing entry can be told from a measured 0.0.
  if (xs > 0) c.detail += fmt::format(", X server {:.1f}", c.server);
  return c;
}

// ---- X11: closing a window as its close button would ---------------------------------------------

std::optional<Window> find_named(Display* d, Window w, const std::string& name) {
  // Depth-first search that returns the first window whose title equals the name exactly. It has
  // to descend because a window manager may put a program's window inside a frame of its own.
  char* got = nullptr;
  if (XFetchName(d, w, &got) && got) {
    bool same = name == got;
    XFree(got);
    if (same) return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  // Fails for a window that was destroyed during the walk. The error handler set in main keeps
  // Xlib from ending the benchmark over it.
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < n && !found; ++i) found = find_named(d, kids[i], name);
  if (kids) XFree(kids);
  return found;
}

// Returns whether the window was found and asked to close, not whether it has closed; callers wait
// for that with window_named_exists.
bool close_window_named(const std::string& name) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  auto w = find_named(d, DefaultRootWindow(d), name);
  if (w) {
    XEvent e{};
    // A WM_DELETE_WINDOW message leaves the closing to the program, which then goes through its
    // own close handling and keeps running if it chooses to.
    e.xclient.type = ClientMessage;
    e.xclient.window = *w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window.
    XSendEvent(d, *w, False, NoEventMask, &e);
    // Pushes the request out and waits until the server has handled it, before the connection is
    // closed.
    XSync(d, False);
  }
  XCloseDisplay(d);
  return w.has_value();
}

// Gives the keyboard focus to a window of the benchmark's own, as when the user goes to another
// program: the windows of the one measured lose it.
void focus_elsewhere() {
  // Kept open on purpose: the server destroys a client's windows when its connection closes, and
  // the focus would leave this window with it. Later runs use the same window again.
  static Display* d = XOpenDisplay(nullptr);
  static Window mine = 0;
  if (!d) return;
  if (!mine) {
    XSetWindowAttributes attrs{};
    // Keeps a window manager from framing, moving or focusing the window by its own rules.
    attrs.override_redirect = True;
    // In the lower right corner, reaching to 1840,1040 on the 1920x1080 screen, away from the
    // drag's path.
    mine = XCreateWindow(d, DefaultRootWindow(d), 1800, 1000, 40, 40, 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect, &attrs);
    XMapRaised(d, mine);
    // XSetInputFocus is an error on a window that isn't viewable, so the mapping has to be through
    // first.
    XSync(d, False);
    std::this_thread::sleep_for(100ms);
  }
  XSetInputFocus(d, mine, RevertToParent, CurrentTime);
  XSync(d, False);
}

// Sets the focus directly at the server, without going through a window manager. If no window has
// the title, the focus stays where it is.
void focus_window_named(const std::string& name) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  if (auto w = find_named(d, DefaultRootWindow(d), name)) {
    XSetInputFocus(d, *w, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  XCloseDisplay(d);
}

bool window_named_exists(const std::string& name) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  bool found = find_named(d, DefaultRootWindow(d), name).has_value();
  XCloseDisplay(d);
  return found;
}

// ---- one private home and one running program ----------------------------------------------------

// Taken once: every Home points TMPDIR into itself.
const fs::path kTempBase = fs::temp_directory_path();

// A fresh directory tree that stands in for the user's home. The constructor changes this
// process's environment, so it affects whatever is spawned afterwards, and the destructor doesn't
// set it back. Use one at a time: a second Home would redirect the children of the first.
struct Home {
  fs::path root;
  Home() {
    // mkdtemp writes the unique name over the X's, so it needs a writable string.
    std::string tmpl = (kTempBase / "quorla-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    fs::create_directories(root / "run");
    // The runtime directory has to be accessible to its owner only, as the XDG base directory
    // rules demand.
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(root / "tmp");
    fs::create_directories(config());
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "home/.local/state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    // The same class name that measure passes to the drag source; the two have to stay equal.
    std::ofstream(config() / "file-managers.txt") << "QuorlaTestFiles\n";
  }
  ~Home() {
    // With an error code remove_all reports trouble instead of throwing, which must not happen in
    // a destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path config() const { return root / "home/.config/Quorla"; }
  fs::path log() const { return root / "home/.local/state/Quorla/quorla.log"; }
  // Reads and parses the whole log again on each call, so a polling caller sees new records as
  // they arrive.
  std::vector<json> records() const {
    std::vector<json> out;
    std::istringstream in(read_file(log()));
    std::string line;
    while (std::getline(in, line)) {
      // Parsing without exceptions: a last line that is only half written is dropped now and
      // picked up by a later call.
      auto j = json::parse(line, nullptr, false);
      if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
  }
  // The index "from" counts all records, not only those of this kind. Callers take
  // records().size() before they act and pass it here, so that records of earlier openings don't
  // satisfy the wait.
  std::vector<json> of(const std::string& ev, std::size_t from = 0) const {
    auto all = records();
    std::vector<json> out;
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].value("ev", "") == ev) out.push_back(all[i]);
    return out;
  }
};

struct Running {
  pid_t pid = -1;
  // Only starts the process; the caller has to wait until it is ready.
  explicit Running(const fs::path& program) { pid = spawn({program.string()}); }
  ~Running() { stop(); }
  void stop() {
    // Covers a failed spawn and a second stop. It matters because kill with pid -1 would signal
    // every process the user is allowed to signal.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Gives the program 300 times 20 ms, about 6 s, to end by itself before it is killed. waitpid
    // also reaps it, so no zombie stays behind.
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// Where one opening's time went, from the log's own clock ("t", ms): trigger -> show (window
// placed) -> enter (the drag reached it, "menu:show" sent) -> painted.
struct Steps {
  // Three intervals in a row, in ms, which add up to the time from "trigger" to "painted".
  double to_show = 0, to_enter = 0, to_painted = 0;
  // The page's own share of to_painted, from the showing's arrival: drawn, first and second frame.
  double drawn = -1, first_frame = -1, second_frame = -1;
};

// Results of one program. Phases that the chosen mode skips, or that weren't reached, keep their
// zeros. There may be fewer steps than latencies, since a Steps entry needs all four log records.
struct Figures {
  std::vector<double> latencies;  // ms, in opening order
  std::vector<Steps> steps;
  int missed = 0;
  Memory fresh_idle, after_menus, settings_open, settings_closed, guide_open, guide_closed;
  Cpu settings_cpu, guide_cpu, idle_cpu, tool_focused_cpu, tool_unfocused_cpu;
  bool tool_opened = false;
};

// Only builds the command text, so that a caller can append its keys and have the whole gesture
// run in one xdotool process, without start-up gaps in between. The button is still down at the
// end, and the caller has to release it.
std::string drag_to_menu() {
  std::string s = fmt::format("mousemove {} {} sleep 0.1 mousedown 1 sleep 0.15", kSourceX, kSourceY);
  // Twelve small moves, since a drag is recognised by motion with the button held. The first goes
  // to 250,226 (600/12 and 320/12, rounded down), the last exactly to the menu point.
  for (int i = 1; i <= 12; ++i)
    s += fmt::format(" mousemove {} {} sleep 0.04", kSourceX + (kMenuX - kSourceX) * i / 12,
                     kSourceY + (kMenuY - kSourceY) * i / 12);
  return s + " sleep 0.15";
}

// One opening: a file drag to the menu's place, Shift tapped, the pointer nudged as a hand does;
// the menu's own "painted" record gives the time from the tap.
std::optional<double> open_menu_once(const Home& home, std::vector<Steps>& steps) {
  // Marks where this opening begins in the log; all lookups below start here.
  std::size_t from = home.records().size();
  xdotool(drag_to_menu() + " keydown shift sleep 0.05 keyup shift");
  for (int i = 0; i < 10; ++i) xdotool(fmt::format("mousemove {} {} sleep 0.02", kMenuX + (i % 2 ? 3 : -3), kMenuY));
  std::optional<double> ms;
  eventually([&] {
    auto painted = home.of("painted", from);
    // Only a numeric value counts. A "painted" record without one keeps the wait going until the
    // time limit, and the opening is then reported as missed.
    if (!painted.empty() && painted[0]["ms_since_tap"].is_number()) ms = painted[0]["ms_since_tap"].get<double>();
    return ms.has_value();
  }, 5s);
  auto t_of = [&](const char* ev) -> std::optional<double> {
    auto list = home.of(ev, from);
    if (list.empty() || !list[0]["t"].is_number()) return std::nullopt;
    return list[0]["t"].get<double>();
  };
  auto trigger = t_of("trigger"), show = t_of("show"), enter = t_of("enter"), painted = t_of("painted");
  // All or nothing, so that the medians of the three steps come from the same openings.
  if (ms && trigger && show && enter && painted) {
    // For records at t = 1000, 1012, 1030 and 1075 this gives 12, 18 and 45 ms.
    Steps st{*show - *trigger, *enter - *show, *painted - *enter};
    auto page = home.of("painted", from)[0].value("page", json::object());
    if (page.is_object()) {
      st.drawn = page.value("drawn", -1.0);
      st.first_frame = page.value("first_frame", -1.0);
      st.second_frame = page.value("second_frame", -1.0);
    }
    steps.push_back(st);
  }
  // The button is still held from drag_to_menu. Escape comes before the release so that the drag
  // is cancelled and not dropped.
  xdotool("key Escape sleep 0.05 mouseup 1");
  // The next opening has to start with the menu gone. If no "hide" comes within 3 s, the run goes
  // on anyway.
  eventually([&] { return !home.of("hide", from).empty(); }, 3s);
  std::this_thread::sleep_for(300ms);
  return ms;
}

// Both records are needed. Searching from the start of the log is right here, because each Home
// begins without one.
bool ready(const Home& home) { return !home.of("window").empty() && !home.of("register").empty(); }

// A drop on "Crop" in the tools section (Ctrl opens it) opens the photo's tool window.
bool open_crop_window(const Home& home) {
  std::size_t from = home.records().size();
  xdotool(drag_to_menu() + " keydown ctrl sleep 0.05 keyup ctrl");
  for (int i = 0; i < 4; ++i) xdotool(fmt::format("mousemove {} {} sleep 0.02", kMenuX + (i % 2 ? 3 : -3), kMenuY));
  std::optional<json> enter, show;
  eventually([&] {
    auto e = home.of("enter", from), s = home.of("show", from);
    // Both are set together, so checking enter alone is enough before show is used below.
    if (!e.empty() && e[0].contains("items") && !s.empty()) enter = e[0], show = s[0];
    return enter.has_value();
  }, 5s);
  if (!enter) return false;
  // The position in this array decides the place on the circle, so the drop follows the order the
  // program logged.
  const json tools = (*enter)["items"]["tools"];
  std::size_t at = 0;
  while (at < tools.size() && tools[at] != "Crop") ++at;
  if (at == tools.size()) return false;
  // Items are spread evenly, the first at the top and the rest clockwise; y is subtracted because
  // it grows downwards on the screen. With 8 tools and "Crop" at index 2 the angle is a quarter
  // turn, and the target is 150 pixels right of the centre.
  double a = 2 * M_PI * at / tools.size();
  int x = int(std::lround((*show)["cx"].get<int>() + 150 * std::sin(a)));
  int y = int(std::lround((*show)["cy"].get<int>() - 150 * std::cos(a)));
  std::string path;
  // Moves from the menu point to the target in six steps; the last lands exactly on it.
  for (int i = 1; i <= 6; ++i)
    path += fmt::format(" mousemove {} {} sleep 0.04", kMenuX + (x - kMenuX) * i / 6, kMenuY + (y - kMenuY) * i / 6);
  xdotool(path + " sleep 0.3 mouseup 1");
  // The drop alone is no proof: success means that the program logged "editor_open".
  return eventually([&] { return !home.of("editor_open", from).empty(); }, 15s);
}

enum class Only { all, cpu, menu, tool };

Figures measure(const fs::path& program, Only only) {
  // The tool mode also needs just a single opening before its own measurement.
  const bool cpu_only = only == Only::cpu || only == Only::tool;
  Figures f;
  {
    // Declared before the program so that it is destroyed after it: the directory is removed once
    // the program has stopped, on the early returns too.
    Home home;
    // Written before the start so that the program finds it. The second part of this function
    // leaves it out, and there the guide opens.
    std::ofstream(home.config() / "settings.json") << R"({"guide_done": true, "last_section": "convert"})";
    fs::path png = home.root / "tmp/photo.png";
    // The file's name comes back in the title "Crop photo.png", by which the tool window is found
    // later.
    std::string make = fmt::format("'{}' black '{}' 640 480 --bands 3", (kVendor / "vips/vips").string(), png.string());
    if (std::system(make.c_str()) != 0) fmt::print(stderr, "failed: {}\n", make);
    Running quorla(program);
    if (!eventually([&] { return ready(home); }, 60s)) {
      fmt::print("{}: never became ready\n", program.string());
      return f;
    }
    // Started after the program is ready and kept for all drags. Each way out below has to kill
    // and reap it.
    pid_t source = spawn({(kBin / "quorla_drag_source").string(), "--report", (home.root / "tmp/source.jsonl").string(), "--class", "QuorlaTestFiles", "--at", "100,100",
                          "--size", "240,200", "--actions", "copy,move", png.string()});
    std::this_thread::sleep_for(1500ms);
    for (int i = 0; i < (cpu_only ? 1 : kOpenings); ++i) {
      auto ms = open_menu_once(home, f.steps);
      if (ms) f.latencies.push_back(*ms);
      else ++f.missed;
      if (i == 0 && only != Only::menu) {
        // Settled idle, measured after the first opening so that opening is the first after start-up.
        std::this_thread::sleep_for(3s);
        // Memory first, then the 20 s of CPU, both while no menu is open.
        f.fresh_idle = memory_of(quorla.pid);
        f.idle_cpu = cpu_at_rest(quorla.pid);
      }
    }
    if (only == Only::menu) {
      ::kill(source, SIGKILL);
      ::waitpid(source, nullptr, 0);
      return f;
    }
    // A tool window: focused as it opens, then with the focus gone to another program.
    f.tool_opened = open_crop_window(home);
    if (f.tool_opened) {
      std::this_thread::sleep_for(3s);
      f.tool_focused_cpu = cpu_at_rest(quorla.pid);
      focus_elsewhere();
      // Lets the work caused by the focus change die down, so that it isn't counted as CPU at
      // rest.
      std::this_thread::sleep_for(2s);
      f.tool_unfocused_cpu = cpu_at_rest(quorla.pid);
      close_window_named("Crop photo.png");
      eventually([&] { return !window_named_exists("Crop photo.png"); }, 5s);
    }
    ::kill(source, SIGKILL);
    ::waitpid(source, nullptr, 0);
    // Leaving the block early still stops the program and removes its home.
    if (only == Only::tool) return f;
    std::this_thread::sleep_for(2s);
    f.after_menus = memory_of(quorla.pid);

    // A second start opens the settings window.
    pid_t second = spawn({program.string()});
    ::waitpid(second, nullptr, 0);
    // The second process has already ended here, so the figures below are those of the first,
    // quorla.pid.
    eventually([&] { return !home.of("settings_window").empty(); }, 10s);
    std::this_thread::sleep_for(2s);
    focus_window_named("Quorla settings");
    std::this_thread::sleep_for(1s);
    f.settings_open = memory_of(quorla.pid);
    f.settings_cpu = cpu_at_rest(quorla.pid);
    close_window_named("Quorla settings");
    eventually([&] { return !window_named_exists("Quorla settings"); }, 5s);
    // Time for the window's processes to end and free their memory before the "closed" figure is
    // taken.
    std::this_thread::sleep_for(5s);
    f.settings_closed = memory_of(quorla.pid);
  }
  {
    // A new home with no settings.json in it.
    Home home;  // the guide opens by itself at the first start
    Running quorla(program);
    eventually([&] { return !home.of("guide_window").empty(); }, 60s);
    std::this_thread::sleep_for(2s);
    focus_window_named("Welcome to Quorla");
    std::this_thread::sleep_for(1s);
    f.guide_open = memory_of(quorla.pid);
    f.guide_cpu = cpu_at_rest(quorla.pid);
    close_window_named("Welcome to Quorla");
    eventually([&] { return !window_named_exists("Welcome to Quorla"); }, 5s);
    std::this_thread::sleep_for(5s);
    f.guide_closed = memory_of(quorla.pid);
  }
  return f;
}

// The floor: a stock GTK window with one WebKit view and a still page, focused.
Cpu stock_window_at_rest() {
  // Needed here as well: the environment still points into the last Home, whose directory has been
  // deleted.
  Home home;
  Running stock(kBin / "bench_stock_webview");
  // Waits for the title, not for a log record as with the measured programs.
  eventually([&] { return window_named_exists("Stock WebKit window"); }, 20s);
  std::this_thread::sleep_for(3s);
  focus_window_named("Stock WebKit window");
  std::this_thread::sleep_for(1s);
  return cpu_at_rest(stock.pid);
}

// Sorts its own copy, so the caller's opening order is kept. For an even count it takes the upper
// of the two middle values: 10, 20, 30, 40 gives 30. An empty list gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Run {
  fs::path program;
  bool shared = false;
  std::string name() const { return program.string() + (shared ? " (one web process)" : ""); }
};

}  // namespace

int main(int argc, char** argv) {
  // xvfb-run sets DISPLAY for the command it starts, so the restarted benchmark passes this test
  // and goes on below.
  if (!std::getenv("DISPLAY")) {
    // The option -a picks a free display number. The screen has to be large enough for the fixed
    // coordinates used above.
    std::vector<const char*> args{"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -nolisten tcp"};
    // The real path of this binary, because argv[0] may be relative or a bare name found through
    // PATH.
    std::string self = fs::canonical("/proc/self/exe").string();
    args.push_back(self.c_str());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("xvfb-run", const_cast<char**>(args.data()));
    // Reached only when execvp failed, since on success it doesn't return.
    std::fprintf(stderr, "no display and no xvfb-run\n");
    return 1;
  }
  // Windows come and go while the tree is walked: an error about one that went is no failure.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* keep = XOpenDisplay(nullptr);  // the server resets when its last client leaves
  std::vector<fs::path> paths;
  bool with_shared = false;
  Only only = Only::all;
  // If several modes are given, the last one wins. Whatever isn't a known option is taken as a
  // program to measure.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--shared") with_shared = true;
    else if (std::string(argv[i]) == "--cpu") only = Only::cpu;
    else if (std::string(argv[i]) == "--menu") only = Only::menu;
    else if (std::string(argv[i]) == "--tool") only = Only::tool;
    else paths.emplace_back(argv[i]);
  }
  if (paths.empty()) paths.push_back(kBin / "quorla");
  // Each program's shared run follows directly after its plain one, so the two are neighbours in
  // every table.
  std::vector<Run> programs;
  for (auto& p : paths) {
    programs.push_back({p, false});
    if (with_shared) programs.push_back({p, true});
  }

  std::vector<Figures> all;
  for (auto& run : programs) {
    // Set before measure because the program inherits it when spawned. The plain run removes it
    // explicitly, in case an earlier run or the calling shell had set it.
    if (run.shared) ::setenv("QUORLA_WEB_PROCESS", "shared", 1);
    else ::unsetenv("QUORLA_WEB_PROCESS");
    // Results go in the order of programs; the tables below pair the two lists by index.
    all.push_back(measure(run.program, only));
  }
  ::unsetenv("QUORLA_WEB_PROCESS");
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3) fmt::print("\nLoad average at the end: {:.1f} {:.1f} {:.1f} ({} cores)\n", load[0], load[1], load[2], std::thread::hardware_concurrency());

  if (only == Only::all || only == Only::menu) {
    fmt::print("\nMenu latency, Shift tap to \"painted\", {} openings (targets: median <= 100 ms, first <= 250 ms)\n\n",
               kOpenings);
    fmt::print("| program | first | median | min | max | missed |\n|---|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < all.size(); ++i) {
      auto& l = all[i].latencies;
      // A program without a single timed opening gets dashes. min_element and max_element below
      // need a list that isn't empty.
      if (l.empty()) {
        fmt::print("| {} | - | - | - | - | {} |\n", programs[i].name(), all[i].missed);
        continue;
      }
      fmt::print("| {} | {:.0f} ms | {:.0f} ms | {:.0f} ms | {:.0f} ms | {} |\n", programs[i].name(), l.front(),
                 median(l), *std::min_element(l.begin(), l.end()), *std::max_element(l.begin(), l.end()),
                 all[i].missed);
    }
    fmt::print("\nWhere the time goes, medians from the log's clock: trigger -> window placed -> drag entered -> painted\n\n");
    fmt::print("| program | to placed | to entered | to painted |\n|---|---|---|---|\n");
    for (std::size_t i = 0; i < all.size(); ++i) {
      std::vector<double> a, b, c;
      // Each column gets its own median, so the three needn't add up to the median of the whole.
      for (auto& st : all[i].steps) a.push_back(st.to_show), b.push_back(st.to_enter), c.push_back(st.to_painted);
      fmt::print("| {} | {:.0f} ms | {:.0f} ms | {:.0f} ms |\n", programs[i].name(), median(a), median(b), median(c));
    }
    fmt::print("\nThe first opening after start-up alone\n\n| program | to placed | to entered | to painted | drawn | first frame | second frame |\n|---|---|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].steps.empty()) continue;
      const Steps& st = all[i].steps.front();
      fmt::print("| {} | {:.0f} ms | {:.0f} ms | {:.0f} ms | {:.0f} ms | {:.0f} ms | {:.0f} ms |\n", programs[i].name(),
                 st.to_show, st.to_enter, st.to_painted, st.drawn, st.first_frame, st.second_frame);
    }
    fmt::print("\nThe page's share of \"to painted\", medians from the showing's arrival in the page: drawn -> first frame -> second frame\n\n");
    fmt::print("| program | drawn | first frame | second frame | delivery and reply |\n|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < all.size(); ++i) {
      std::vector<double> d, f1, f2, rest;
      for (auto& st : all[i].steps) {
        // Openings whose page sent no frame times would bring the -1 placeholders into the
        // medians.
        if (st.second_frame < 0) continue;
        d.push_back(st.drawn), f1.push_back(st.first_frame), f2.push_back(st.second_frame);
        // What the page's own clock doesn't cover: with 45 ms to painted and the second frame at
        // 30 ms, 15 ms remain.
        rest.push_back(st.to_painted - st.second_frame);
      }
      if (d.empty()) {
        fmt::print("| {} | - | - | - | - |\n", programs[i].name());
        continue;
      }
      fmt::print("| {} | {:.0f} ms | {:.0f} ms | {:.0f} ms | {:.0f} ms |\n", programs[i].name(), median(d), median(f1),
                 median(f2), median(rest));
    }
  }
  if (only == Only::menu) {
    if (keep) XCloseDisplay(keep);
    return 0;
  }
  if (only == Only::tool) {
    fmt::print("\nTool window CPU at rest, percent of one core over {} s: the program and its web processes (the X "
               "server)\n\n| program | focused | not focused |\n|---|---|---|\n", kCpuTime.count());
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Figures& f = all[i];
      // Without an opened tool window the figures are only their initial zeros, so dashes are
      // printed.
      if (!f.tool_opened) {
        fmt::print("| {} | - | - |\n", programs[i].name());
        continue;
      }
      fmt::print("| {} | {:.1f} % ({:.1f} %) | {:.1f} % ({:.1f} %) |\n", programs[i].name(), f.tool_focused_cpu.tree,
                 f.tool_focused_cpu.server, f.tool_unfocused_cpu.tree, f.tool_unfocused_cpu.server);
      fmt::print("  focused: {}\n  not focused: {}\n", f.tool_focused_cpu.detail, f.tool_unfocused_cpu.detail);
    }
    if (keep) XCloseDisplay(keep);
    return 0;
  }
  fmt::print("\nMemory of the program and its web processes, RSS / PSS in MiB (processes)\n\n");
  fmt::print("| program | idle, fresh | after 20 menus | settings open | settings closed | guide open | guide closed |\n");
  fmt::print("|---|---|---|---|---|---|---|\n");
  // For example "210 / 145 (4)": RSS, PSS and the number of processes counted.
  auto cell = [](const Memory& m) { return fmt::format("{:.0f} / {:.0f} ({})", m.rss, m.pss, m.processes); };
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto& f = all[i];
    fmt::print("| {} | {} | {} | {} | {} | {} | {} |\n", programs[i].name(), cell(f.fresh_idle),
               cell(f.after_menus), cell(f.settings_open), cell(f.settings_closed), cell(f.guide_open),
               cell(f.guide_closed));
  }
  fmt::print("\nBy process, RSS/PSS in MiB\n\n");
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto& f = all[i];
    fmt::print("{}\n", programs[i].name());
    // The first entry spells out its type, from which the type of the whole list is deduced. The
    // pointers avoid copying the samples.
    for (auto [what, m] : {std::pair<const char*, const Memory*>{"idle, fresh", &f.fresh_idle}, {"after 20 menus", &f.after_menus},
                           {"settings open", &f.settings_open}, {"settings closed", &f.settings_closed},
                           {"guide open", &f.guide_open}, {"guide closed", &f.guide_closed}})
      fmt::print("  {}: {}\n", what, m->detail);
  }
  // Measured once, after all programs, as a single reference for every row.
  Cpu floor = stock_window_at_rest();
  fmt::print("\nCPU at rest, percent of one core over {} s: the program and its web processes (the X server)\n\n"
             "| program | nothing open | its drag poller | settings, focused | guide, focused | tool window, focused | "
             "tool window, not focused |\n|---|---|---|---|---|---|---|\n", kCpuTime.count());
  auto cpu_cell = [](const Cpu& c) { return fmt::format("{:.1f} % ({:.1f} %)", c.tree, c.server); };
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto& f = all[i];
    // The poller gets two decimals, since one clock tick already amounts to a few hundredths of a
    // percent.
    fmt::print("| {} | {} | {:.2f} % | {} | {} | {} | {} |\n", programs[i].name(), cpu_cell(f.idle_cpu), f.idle_cpu.poller,
               cpu_cell(f.settings_cpu), cpu_cell(f.guide_cpu), f.tool_opened ? cpu_cell(f.tool_focused_cpu) : "-",
               f.tool_opened ? cpu_cell(f.tool_unfocused_cpu) : "-");
  }
  // Stands in the focused tool window's column, because it too is a single focused window.
  fmt::print("| stock GTK window with a WebKit view, focused (the floor) | - | - | - | - | {} | - |\n", cpu_cell(floor));
  fmt::print("\nBy process, percent of one core\n\n");
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto& f = all[i];
    fmt::print("{}\n", programs[i].name());
    for (auto [what, c] : {std::pair<const char*, const Cpu*>{"nothing open", &f.idle_cpu}, {"settings open", &f.settings_cpu},
                           {"guide open", &f.guide_cpu}, {"tool window, focused", &f.tool_focused_cpu},
                           {"tool window, not focused", &f.tool_unfocused_cpu}})
      fmt::print("  {}: {}\n", what, c->detail);
  }
  fmt::print("stock window\n  focused: {}\n", floor.detail);
  if (keep) XCloseDisplay(keep);
  return 0;
}

#include "desktop/x11_input.h"

#include <fmt/format.h>

#include <array>
#include <climits>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

#include "desktop/x11_display.h"
// Xlib after our own headers: it defines Status, None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#undef Status

namespace quorla {

namespace {

constexpr unsigned long kNoWindow = 0;
// How deep the search for an application window goes below a top-level window.
constexpr int kMaxDepth = 16;
constexpr std::size_t kMaxSearched = 512;

struct ClassHint {
  bool present = false;
  std::string instance, klass;
};

}  // namespace

struct X11Input::Impl {
  Display* dpy = nullptr;
  Window root = kNoWindow;
  Atom xdnd_selection = kNoWindow;
  Atom net_wm_pid = kNoWindow;
  // Keycodes of each key we watch; a key with no keycode on this keyboard reads as up.
  std::array<KeyCode, 2> shift{}, ctrl{};
  KeyCode space = 0, escape = 0;
  // XInput 2's opcode when the raw button events on the root are selected; -1 without them.
  int raw_buttons = -1;

  ~Impl() { x11::close_private_display(dpy); }

  static bool key_down(const char keys[32], KeyCode code) {
    return code != 0 && (static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1;
  }

  ClassHint class_hint(Window w) {
    ClassHint out;
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(dpy, w, &hint) == 0) return out;
    out.present = true;
    if (hint.res_name) out.instance = hint.res_name;
    if (hint.res_class) out.klass = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return out;
  }

  pid_t window_pid(Window w) {
    Atom type = kNoWindow;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(dpy, w, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        type == XA_CARDINAL && format == 32 && count == 1 && data) {
      // Xlib hands 32-bit items back as longs.
      unsigned long value = *reinterpret_cast<unsigned long*>(data);
      if (value <= static_cast<unsigned long>(INT_MAX)) pid = static_cast<pid_t>(value);
    }
    if (data) XFree(data);
    return pid;
  }

  // A window manager frames the client: when the pointer path never met a window with WM_CLASS
  // (the point is on the frame itself), look for the client anywhere inside the top-level window.
  Window search_client(Window top) {
    std::deque<Window> queue{top};
    std::size_t seen = 0;
    while (!queue.empty() && seen < kMaxSearched) {
      Window w = queue.front();
      queue.pop_front();
      ++seen;
      if (class_hint(w).present) return w;
      Window root_ret = kNoWindow, parent = kNoWindow;
      Window* children = nullptr;
      unsigned int n = 0;
      if (XQueryTree(dpy, w, &root_ret, &parent, &children, &n) == 0) continue;
      for (unsigned int i = 0; i < n; ++i) queue.push_back(children[i]);
      if (children) XFree(children);
    }
    return kNoWindow;
  }
};

X11Input::X11Input(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Input::X11Input(X11Input&&) noexcept = default;
X11Input& X11Input::operator=(X11Input&&) noexcept = default;
X11Input::~X11Input() = default;

Result<X11Input> X11Input::open() {
  auto impl = std::make_unique<Impl>();
  impl->dpy = x11::open_private_display();
  if (!impl->dpy) return fail("Something went wrong.\ncould not open the display");
  Display* d = impl->dpy;
  impl->root = DefaultRootWindow(d);
  impl->xdnd_selection = XInternAtom(d, "XdndSelection", False);
  impl->net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  impl->shift = {XKeysymToKeycode(d, XK_Shift_L), XKeysymToKeycode(d, XK_Shift_R)};
  impl->ctrl = {XKeysymToKeycode(d, XK_Control_L), XKeysymToKeycode(d, XK_Control_R)};
  impl->space = XKeysymToKeycode(d, XK_space);
  impl->escape = XKeysymToKeycode(d, XK_Escape);
  // Every press and release of any button, seen during grabs too: without one since the last look
  // the buttons are as they were.
  int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
  if (XQueryExtension(d, "XInputExtension", &opcode, &event, &error) && XIQueryVersion(d, &major, &minor) == Success) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    if (XISelectEvents(d, impl->root, &mask, 1) == Success) impl->raw_buttons = opcode;
    XSync(d, False);
  }
  return X11Input(std::move(impl));
}

bool X11Input::buttons_unchanged() {
  Impl& m = *impl_;
  if (m.raw_buttons < 0) return false;
  bool changed = false;
  while (XPending(m.dpy) > 0) {
    XEvent ev;
    XNextEvent(m.dpy, &ev);
    XGenericEventCookie* cookie = &ev.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != m.raw_buttons) continue;
    if (!XGetEventData(m.dpy, cookie)) continue;
    changed = changed || cookie->evtype == XI_RawButtonPress || cookie->evtype == XI_RawButtonRelease;
    XFreeEventData(m.dpy, cookie);
  }
  return !changed;
}

void X11Input::nudge_pointer() {
  Display* d = impl_->dpy;
  // Relative moves: wherever the hand has taken the pointer meanwhile, it ends where it was.
  XWarpPointer(d, kNoWindow, kNoWindow, 0, 0, 0, 0, 1, 0);
  XWarpPointer(d, kNoWindow, kNoWindow, 0, 0, 0, 0, -1, 0);
  XFlush(d);
}

InputSample X11Input::sample() {
  InputSample s = pointer();
  read_keys(s);
  return s;
}

InputSample X11Input::pointer() {
  Impl& m = *impl_;
  InputSample s;
  Window root_ret = kNoWindow, child = kNoWindow;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (XQueryPointer(m.dpy, m.root, &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) {
    s.x = rx;
    s.y = ry;
    s.primary_down = (mask & Button1Mask) != 0;
  }
  return s;
}

void X11Input::read_keys(InputSample& s) {
  Impl& m = *impl_;
  char keys[32] = {};
  XQueryKeymap(m.dpy, keys);
  s.shift = Impl::key_down(keys, m.shift[0]) || Impl::key_down(keys, m.shift[1]);
  s.ctrl = Impl::key_down(keys, m.ctrl[0]) || Impl::key_down(keys, m.ctrl[1]);
  s.space = Impl::key_down(keys, m.space);
  s.escape = Impl::key_down(keys, m.escape);
}

WindowFacts X11Input::window_at(int x, int y) {
  Impl& m = *impl_;
  WindowFacts facts;
  Window top = kNoWindow, found = kNoWindow, w = m.root;
  // Down the stack at the point: each step is the topmost mapped child that contains it.
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    Window child = kNoWindow;
    int cx = 0, cy = 0;
    if (!XTranslateCoordinates(m.dpy, m.root, w, x, y, &cx, &cy, &child) || child == kNoWindow) break;
    w = child;
    if (top == kNoWindow) top = child;
    if (m.class_hint(w).present) {
      found = w;
      break;
    }
  }
  if (found == kNoWindow && top != kNoWindow) found = m.search_client(top);
  if (found == kNoWindow) return facts;
  ClassHint hint = m.class_hint(found);
  facts.window = found;
  facts.wm_class = hint.klass;
  facts.wm_instance = hint.instance;
  facts.pid = m.window_pid(found);
  if (facts.pid == 0 && top != found) facts.pid = m.window_pid(top);
  if (facts.pid != 0) facts.process = process_name_of(facts.pid);
  return facts;
}

std::optional<unsigned long> X11Input::drag_owner() {
  Window owner = XGetSelectionOwner(impl_->dpy, impl_->xdnd_selection);
  if (owner == kNoWindow) return std::nullopt;
  return owner;
}

std::string X11Input::window_class(unsigned long window) {
  if (window == kNoWindow) return {};
  return impl_->class_hint(window).klass;
}

std::string process_name_of(pid_t pid) {
  if (pid <= 0) return {};
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
  if (!ec && !exe.empty()) {
    std::string name = exe.filename().string();
    // A program whose file was replaced while it runs reads "name (deleted)".
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
    if (!name.empty()) return name;
  }
  std::ifstream comm(fmt::format("/proc/{}/comm", pid));
  std::string name;
  if (comm && std::getline(comm, name) && !name.empty()) return name;
  return fmt::format("pid:{}", pid);
}

}  // namespace quorla

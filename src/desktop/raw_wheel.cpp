#include "desktop/raw_wheel.h"

#include <string_view>

#include "desktop/x11_display.h"
// Xlib after our own headers: it defines Status, None and Bool as macros.
#include <X11/extensions/XInput2.h>
#undef Status

namespace quorla {

namespace {

// As a 2.0 client we are sent the wheel buttons that the server emulates from smooth-scrolling
// devices, so every device reads as notches.
constexpr int kXiMajor = 2;
constexpr int kXiMinor = 0;

bool is_wheel_button(int button) { return button >= 4 && button <= 7; }

}  // namespace

struct RawWheel::Impl {
  Display* dpy = nullptr;
  Window root = 0;
  int xi_opcode = 0;
  int xtest_pointer = -1;  // the device id of the XTEST slave pointer; -1 when there is none
  bool listening = false;
  unsigned char mapping[256] = {};
  int mapped = 0;

  ~Impl() { x11::close_private_display(dpy); }

  void find_xtest_pointer() {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(dpy, XIAllDevices, &count);
    if (!devices) return;
    constexpr std::string_view kXtest = "XTEST pointer";
    for (int i = 0; i < count; ++i) {
      std::string_view name = devices[i].name ? devices[i].name : "";
      if (devices[i].use == XISlavePointer && name.ends_with(kXtest)) xtest_pointer = devices[i].deviceid;
    }
    XIFreeDeviceInfo(devices);
  }

  // Raw events carry the device's own button number; the user's mapping (a left-handed swap, an
  // inverted wheel) applies on top.
  int logical_button(int physical) const {
    if (physical >= 1 && physical <= mapped) return mapping[physical - 1];
    return physical;
  }
};

RawWheel::RawWheel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RawWheel::RawWheel(RawWheel&&) noexcept = default;
RawWheel& RawWheel::operator=(RawWheel&&) noexcept = default;
RawWheel::~RawWheel() = default;

Result<RawWheel> RawWheel::open() {
  auto impl = std::make_unique<Impl>();
  impl->dpy = x11::open_private_display();
  if (!impl->dpy) return fail("Something went wrong.\ncould not open the display");
  int event = 0, error = 0;
  if (!XQueryExtension(impl->dpy, "XInputExtension", &impl->xi_opcode, &event, &error))
    return fail("Something went wrong.\nthe X server has no XInput extension");
  int major = kXiMajor, minor = kXiMinor;
  if (XIQueryVersion(impl->dpy, &major, &minor) != Success)
    return fail("Something went wrong.\nthe X server has no XInput 2");
  impl->root = DefaultRootWindow(impl->dpy);
  impl->find_xtest_pointer();
  return RawWheel(std::move(impl));
}

int RawWheel::fd() const { return ConnectionNumber(impl_->dpy); }

bool RawWheel::listening() const { return impl_->listening; }

Status RawWheel::listen(bool on) {
  Impl& m = *impl_;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if (on) XISetMask(bits, XI_RawButtonPress);
  XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
  if (XISelectEvents(m.dpy, m.root, &mask, 1) != Success)
    return fail("Something went wrong.\nXISelectEvents failed");
  if (on) m.mapped = XGetPointerMapping(m.dpy, m.mapping, sizeof m.mapping);
  XSync(m.dpy, False);
  m.listening = on;
  return {};
}

std::vector<WheelNotch> RawWheel::take_notches() {
  Impl& m = *impl_;
  std::vector<WheelNotch> notches;
  while (XPending(m.dpy) > 0) {
    XEvent ev;
    XNextEvent(m.dpy, &ev);
    XGenericEventCookie* cookie = &ev.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != m.xi_opcode) continue;
    if (!XGetEventData(m.dpy, cookie)) continue;
    if (cookie->evtype == XI_RawButtonPress && m.listening) {
      auto* raw = static_cast<XIRawEvent*>(cookie->data);
      // Every press arrives once per slave device and again through its master: keep the slave's.
      int button = m.logical_button(raw->detail);
      if (raw->deviceid == raw->sourceid && is_wheel_button(button))
        notches.push_back({button, m.xtest_pointer >= 0 && raw->sourceid == m.xtest_pointer,
                           static_cast<std::uint32_t>(raw->time)});
    }
    XFreeEventData(m.dpy, cookie);
  }
  return notches;
}

void RawWheel::pointer(int& x, int& y) {
  Window root_ret = 0, child = 0;
  int wx = 0, wy = 0;
  unsigned int mask = 0;
  x = y = 0;
  XQueryPointer(impl_->dpy, impl_->root, &root_ret, &child, &x, &y, &wx, &wy, &mask);
}

}  // namespace quorla

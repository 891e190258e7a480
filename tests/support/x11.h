// Display-test helpers: xdotool for XTEST input, a plain X window with the properties a file
// manager's window carries, and one connection held for the whole run.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/wait.h"

namespace quorla::testing {

inline void xdotool(const std::string& args) {
  std::string cmd = "xdotool " + args;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A mapped top-level window; with a class it carries WM_CLASS and _NET_WM_PID as toolkits set them.
inline Window make_window(Display* d, int x, int y, int w, int h, const char* klass = nullptr,
                          Window parent = 0) {
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;  // no window manager here: stand exactly where asked
  Window win = XCreateWindow(d, parent ? parent : DefaultRootWindow(d), x, y, w, h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect, &attrs);
  if (klass) {
    std::string instance = std::string(klass) + "-instance";
    XClassHint hint{instance.data(), const_cast<char*>(klass)};
    XSetClassHint(d, win, &hint);
    long pid = getpid();
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
  }
  XMapRaised(d, win);
  XSync(d, False);
  return win;
}

// Keeps one connection to the X server for the whole run: the server resets whenever its last
// client leaves, and a connection made during a reset fails.
class KeepDisplay : public ::testing::Environment {
 public:
  void SetUp() override { display_ = XOpenDisplay(nullptr); }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

 private:
  Display* display_ = nullptr;
};

}  // namespace quorla::testing

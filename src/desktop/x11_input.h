// What the drag trigger reads of the desktop, over an X connection of its own: the pointer, the
// primary button, the trigger keys and Escape, the application window under a point (its WM_CLASS
// and the process behind it), and whether a drag-and-drop is running (the XdndSelection owner).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include "base/result.h"

namespace quorla {

// One reading of the pointer and the keys.
struct InputSample {
  int x = 0;
  int y = 0;
  // The primary button. X applies the user's button mapping before it reports the state, so with
  // swapped buttons the physical right button already reads as button 1 here.
  bool primary_down = false;
  bool shift = false;  // either Shift key
  bool ctrl = false;   // either Control key
  bool space = false;
  bool escape = false;
};

// The application window under a point: the first window down the stack at that point that
// carries a WM_CLASS (under a window manager's frame, the client window inside it).
struct WindowFacts {
  unsigned long window = 0;  // 0: no application window there
  std::string wm_class;      // the class part of WM_CLASS ("Nautilus"), empty when none
  std::string wm_instance;   // the instance part ("nautilus")
  pid_t pid = 0;             // _NET_WM_PID; 0 when the window does not say
  std::string process;       // process_name_of(pid); empty when pid is 0
};

// The file name of the program a process runs: the last part of /proc/<pid>/exe, else the
// kernel's short name of the process, else "pid:<pid>" when neither can be read.
std::string process_name_of(pid_t pid);

class X11Input {
 public:
  // Opens the default display ($DISPLAY). Fails with the reason when there is none.
  static Result<X11Input> open();

  X11Input(X11Input&&) noexcept;
  X11Input& operator=(X11Input&&) noexcept;
  ~X11Input();

  // The pointer and the primary button (one round trip to the server), then the keys (another).
  InputSample sample();
  InputSample pointer();
  void read_keys(InputSample& into);
  // True when no mouse button went down or up since the last call, read from the events that have
  // come in (no round trip to the server). False when that cannot be known.
  bool buttons_unchanged();
  WindowFacts window_at(int x, int y);
  // The window owning XdndSelection: a drag-and-drop is under way. None when no drag runs.
  std::optional<unsigned long> drag_owner();
  // The class part of a window's WM_CLASS; empty when it has none.
  std::string window_class(unsigned long window);
  // Moves the pointer one pixel and back. A drag source looks for the window under the pointer
  // only when the pointer moves: after this it finds a window just placed under a still pointer.
  void nudge_pointer();

 private:
  struct Impl;
  explicit X11Input(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorla

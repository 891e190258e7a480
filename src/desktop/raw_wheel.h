// Wheel notches from the whole desktop: XInput2 raw button events on the root window, read over an
// X connection of their own. Raw events reach us even while a drag holds the pointer grab. X has
// no way to hold an event back from other clients, so the window under the pointer still sees
// every notch; we can only listen.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"

namespace quorla {

struct WheelNotch {
  // The logical button after the user's button mapping: 4 up, 5 down, 6 left, 7 right.
  int button = 0;
  // Sent through the XTEST extension (synthetic input, as xdotool makes), not by a real device.
  bool injected = false;
  // When the X server took the press: milliseconds on its clock, which wraps after 2^32.
  std::uint32_t time = 0;
};

class RawWheel {
 public:
  // Opens $DISPLAY and checks for XInput 2. Fails with the reason when either is missing.
  static Result<RawWheel> open();

  RawWheel(RawWheel&&) noexcept;
  RawWheel& operator=(RawWheel&&) noexcept;
  ~RawWheel();

  // The connection's descriptor, readable when events wait.
  int fd() const;
  // Starts (true) or stops (false) listening on the root window.
  Status listen(bool on);
  bool listening() const;
  // Every wheel notch that has arrived, in order; other buttons are passed over.
  std::vector<WheelNotch> take_notches();
  // The pointer's position on the screen now.
  void pointer(int& x, int& y);

 private:
  struct Impl;
  explicit RawWheel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorla

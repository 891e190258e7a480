/*
 * Turns mouse wheel notches into section steps of the armed menu, on a thread of its own. Other
 * threads put install and remove messages in a mailbox and wake the thread through an eventfd; the
 * thread polls that together with the X connection. Notches it reads go to the stepper, which
 * throttles them and calls the menu model through a WheelWorld. The wake descriptor must be stored
 * before the running flag is set, because posting relies on that flag alone.
 */
#include "app/menu/scroll.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/menu/hit.h"
#include "app/menu/state.h"
#include "base/os_error.h"
#include "base/thread.h"

namespace quorla {

namespace {

constexpr auto kReportWait = std::chrono::seconds(2);

// The scroll thread's mailbox: messages queued by any thread, a wake-up on an eventfd.
struct Mailbox {
  std::mutex mu;
  std::deque<std::uint32_t> messages;
  int wake = -1;
};
Mailbox g_mailbox;
// While false, post_scroll_message drops messages, since there is no descriptor to write to.
std::atomic<bool> g_running{false};
std::atomic<bool> g_installed{false};

// The wheel over the menu model.
WheelWorld menu_wheel_world() {
  WheelWorld w;
  w.step_section = [](int delta, int x, int y) -> std::optional<std::string> {
    auto section = step_menu_section(std::nullopt, delta, "scroll", x, y);
    if (!section) return std::nullopt;
    return std::string(section_text(*section));
  };
  w.current_section = [] { return std::string(section_text(lock_menu_state()->section)); };
  w.stepping = [] { return menu_wheel_stepping(); };
  w.log = [](std::string_view kind, const json& fields) { write_log_record(kind, fields); };
  return w;
}

void log_hook(WheelWorld& world, const char* state, const Status& outcome,
              std::chrono::steady_clock::time_point started) {
  json fields = {{"state", state}, {"ok", outcome.ok()}};
  if (outcome.ok()) fields["ms"] = duration_ms(std::chrono::steady_clock::now() - started);
  else fields["error"] = outcome.error();
  world.log("scroll_hook", fields);
}

void install_hook(RawWheel& wheel, WheelWorld& world) {
  // A menu that closed before this message arrived wants no listening.
  if (wheel.listening() || !world.stepping()) return;
  auto started = std::chrono::steady_clock::now();
  Status outcome = wheel.listen(true);
  // Takes the state the wheel reports and not the one asked for, so a failed switch is not
  // recorded as done.
  g_installed = wheel.listening();
  log_hook(world, "installed", outcome, started);
}

void remove_hook(RawWheel& wheel, WheelWorld& world) {
  if (!wheel.listening()) return;
  auto started = std::chrono::steady_clock::now();
  Status outcome = wheel.listen(false);
  g_installed = wheel.listening();
  log_hook(world, "removed", outcome, started);
}

// Each early return reports through the promise first. The starter also holds the promise, so
// without a report it would wait out the full two seconds.
void scroll_thread(WheelWorld world, std::promise<Status>& ready) {
  auto opened = RawWheel::open();
  if (!opened) {
    ready.set_value(opened.take_error());
    return;
  }
  RawWheel wheel = std::move(opened).value();
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ready.set_value(fail(last_os_error_text()));
    return;
  }
  {
    std::lock_guard lock(g_mailbox.mu);
    g_mailbox.wake = wake;
  }
  g_running = true;
  ready.set_value({});

  WheelStepper stepper(world);
  for (;;) {
    pollfd fds[2] = {{wake, POLLIN, 0}, {wheel.fd(), POLLIN, 0}};
    // Xlib may hold events read already: look at its queue before waiting on the socket.
    std::vector<WheelNotch> notches = wheel.take_notches();
    // Poll is skipped when notches are at hand; revents then stay zero, but the mailbox is still
    // emptied below. An interrupted poll just goes round again.
    if (notches.empty() && poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      // Resets the eventfd counter; otherwise poll would return at once each time. The descriptor
      // is non-blocking, so the read cannot hang.
      [[maybe_unused]] auto n = read(wake, &count, sizeof count);
    }
    std::deque<std::uint32_t> messages;
    {
      std::lock_guard lock(g_mailbox.mu);
      // Swapping keeps the lock short and the posting order intact, so an install followed by a
      // remove ends with listening off.
      messages.swap(g_mailbox.messages);
    }
    for (std::uint32_t m : messages) {
      try {
        if (m == kInstallWheelHook) install_hook(wheel, world);
        else if (m == kRemoveWheelHook) remove_hook(wheel, world);
      } catch (...) {
        report_current_panic();
      }
    }
    if (notches.empty()) notches = wheel.take_notches();
    if (notches.empty()) continue;
    int x = 0, y = 0;
    // Notches read together share one pointer position, taken after they were read.
    wheel.pointer(x, y);
    for (const WheelNotch& notch : notches) stepper.on_notch(notch, x, y);
  }
  remove_hook(wheel, world);
}

}  // namespace

void WheelStepper::on_notch(const WheelNotch& notch, int x, int y) {
  // X delivers the notch to the window under the pointer whatever happens here.
  if (notch.button != 4 && notch.button != 5) return;
  try {
    if (!world_.stepping()) return;
    // Unsigned difference: right across the wrap of the server's clock.
    if (last_counted_ && static_cast<std::uint32_t>(notch.time - *last_counted_) < kWheelThrottleMs) return;
    // Set before the step, so a notch that changes no section, or whose step throws, still starts
    // the 120 ms.
    last_counted_ = notch.time;
    bool up = notch.button == 4;
    std::optional<std::string> changed = world_.step_section(up ? -1 : 1, x, y);
    std::string section = changed ? *changed : world_.current_section();
    world_.log("scroll", {{"dir", up ? "up" : "down"},
                          {"delta", up ? 120 : -120},
                          {"section", section},
                          {"changed", changed.has_value()},
                          {"injected", notch.injected}});
  } catch (...) {
    // A failing step loses that notch only.
  }
}

void start_scroll_thread(WheelWorld world) {
  // An empty step_section replaces the whole world, including any log function the caller gave.
  if (!world.step_section) world = menu_wheel_world();
  // Shared with the thread, because this function may give up waiting and return before the thread
  // reports.
  auto ready = std::make_shared<std::promise<Status>>();
  auto reported = ready->get_future();
  // Copied before world is moved into the thread, as the failures below still need it.
  auto log = world.log;
  auto thread = spawn_thread("quorla-scroll", kDefaultStack, [world = std::move(world), ready]() mutable {
    scroll_thread(std::move(world), *ready);
  });
  if (!thread) {
    log("error", {{"where", "scroll thread"}, {"error", thread.error()}});
    return;
  }
  thread->detach();
  if (reported.wait_for(kReportWait) != std::future_status::ready) {
    log("error", {{"where", "scroll thread"}, {"error", "the scroll thread did not report within 2 s"}});
    return;
  }
  if (Status s = reported.get(); !s) log("error", {{"where", "scroll thread"}, {"error", s.error()}});
}

void post_scroll_message(std::uint32_t message) {
  if (!g_running) return;
  // The lock also covers the write, so the message is queued before the thread can look for it.
  std::lock_guard lock(g_mailbox.mu);
  g_mailbox.messages.push_back(message);
  std::uint64_t one = 1;
  // EAGAIN means the eventfd counter is full, so a wake-up is already pending and nothing is lost.
  if (write(g_mailbox.wake, &one, sizeof one) < 0 && errno != EAGAIN)
    write_log_record("error", {{"where", "scroll post"}, {"error", last_os_error_text()}});
}

bool wheel_hook_installed() { return g_installed; }

}  // namespace quorla

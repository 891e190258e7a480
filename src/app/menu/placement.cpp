// The menu window's placement: the square at the pointer, the placement lock, the window thread.
#include "app/menu/placement.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/menu/host.h"
#include "base/seam.h"
#include "base/thread.h"
#include "core/log.h"

namespace quorla {
namespace {

constinit Seam<MenuWindowOps> installed_ops(default_menu_window_ops);

// A caller keeps the returned pointer for its whole pass, so it works with one set of operations
// throughout.
std::shared_ptr<const MenuWindowOps> window_ops() { return installed_ops.get(); }

// What was applied last, behind the placement lock. Like the channel below, never destroyed: the
// window thread may still wait on them while the process exits.
std::mutex& placement_mutex = *new std::mutex;
AppliedPlacement applied;

constexpr std::string_view kPlacementMenuLabel = "menu";

// Holds the id of no thread until start_menu_window_thread runs; until then sync_menu_window takes
// its waiting path for any caller.
std::atomic<std::thread::id> ui_thread{};
// Set when the window thread starts: the set-up has made the menu window by then.
std::atomic<bool> menu_window_exists{false};

// The window thread's wake-ups: several queued while it works cost one placement.
struct WakeChannel {
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t queued = 0;
};
WakeChannel& channel = *new WakeChannel;
std::atomic<bool> window_thread_started{false};

struct Wanted {
  bool visible = false;
  bool click_through = false;
  MenuRect rect;
};

// Takes the state lock while the caller holds the placement lock. That order is why
// sync_menu_window must not be called with the state lock held. A badge without a square counts as
// hidden, like the idle menu.
Wanted wanted_placement() {
  auto s = lock_menu_state();
  if (s->mode == MenuMode::Menu) return {true, false, s->menu_rect};
  if (s->mode == MenuMode::Badge && s->badge_rect) return {true, true, *s->badge_rect};
  return {};
}

void wake_window_thread() {
  {
    std::lock_guard lock(channel.mutex);
    ++channel.queued;
  }
  channel.cv.notify_one();
}

// Runs for the life of the process. The channel lock is released before the placement lock is
// taken, so the UI thread can queue a wake-up without waiting for a placement in progress.
void forward_channel_to_menu() {
  for (;;) {
    {
      std::unique_lock lock(channel.mutex);
      // The predicate catches a wake-up queued before the wait began and ignores spurious ones.
      channel.cv.wait(lock, [] { return channel.queued > 0; });
      // Cleared before the work, not after it: a request that arrives during the placement raises
      // the count again and gets a pass of its own.
      channel.queued = 0;
    }
    std::unique_lock placement(placement_mutex);
    apply_menu_window_request(placement);
  }
}

}  // namespace

MenuWindowOps default_menu_window_ops() {
  MenuWindowOps ops;
  ops.has_window = [] { return menu_window_exists.load(); };
  ops.place = [](MenuRect rect, ClickThrough click_through) -> Status {
    auto placed = place_window_square(kPlacementMenuLabel, rect.x, rect.y, rect.size, click_through);
    if (!placed) return placed.take_error();
    // At most two attempts are made. A mismatch after the second one is accepted, so a window that
    // keeps being moved cannot cause a loop here.
    if (placed->matched) return {};
    const auto& p = *placed;
    menu_out::log("error", json{{"where", "place"},
                                {"detail", "rect moved after SetWindowPos, re-applying"},
                                {"got", {p.got[0], p.got[1], p.got[2], p.got[3]}},
                                {"want", {rect.x, rect.y, rect.size, rect.size}},
                                {"moved_first", p.moved_first},
                                {"dpi_before", p.scale_before * 96},
                                {"target_scale", p.target_scale}});
    auto again = place_window_square(kPlacementMenuLabel, rect.x, rect.y, rect.size, click_through);
    if (!again) return again.take_error();
    return {};
  };
  ops.set_click_through = [](bool on) { (void)set_window_click_through(kPlacementMenuLabel, on); };
  ops.work_area_and_scale_at = [](std::int32_t x, std::int32_t y) -> std::optional<WorkArea> {
    auto area = quorla::work_area_and_scale_at(x, y);
    if (!area) return std::nullopt;
    return *area;
  };
  return ops;
}

void set_menu_window_ops(MenuWindowOps ops) { installed_ops.set(std::move(ops)); }

double sane_scale(double scale) { return std::isfinite(scale) && scale > 0 ? scale : 1.0; }

// At scale 1.5 the 480 page pixels become 720. Infinity saturates to 2147483647, but NaN passes
// through clamp unchanged and has no defined integer value, so it is turned into 0 first.
std::int32_t menu_size_for_scale(double scale) {
  const double size = std::round(kMenuPageSize * scale);
  if (std::isnan(size)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(size, lo, hi));
}

// The sums use 64 bits, so a cursor near the 32-bit limits cannot overflow. With an area from 0 to
// 1920 and a size of 480, a cursor at 100 gives -140, which is pushed to 0; a cursor at 1900 gives
// 1660, which is pushed to 1440.
MenuRect menu_rect_in(const WorkArea& area, std::int32_t x, std::int32_t y) {
  const std::int64_t size = menu_size_for_scale(sane_scale(area.scale));
  const std::int64_t half = size / 2;
  auto place = [&](std::int64_t cursor, std::int64_t lo, std::int64_t hi) {
    // Tested before the clamp because std::clamp needs its lower bound not to exceed the upper
    // one, which fails when the square is larger than the area.
    if (size < hi - lo) return std::clamp(cursor - half, lo, hi - size);
    return lo;
  };
  return {static_cast<std::int32_t>(place(x, area.left, area.right)),
          static_cast<std::int32_t>(place(y, area.top, area.bottom)), static_cast<std::int32_t>(size)};
}

std::pair<MenuRect, double> menu_rect_at(std::int32_t x, std::int32_t y) {
  auto ops = window_ops();
  std::optional<WorkArea> area;
  if (ops->work_area_and_scale_at) area = ops->work_area_and_scale_at(x, y);
  if (!area) {
    // Nothing to keep the square inside: centred on the point.
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min() / 2;
    constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max() / 2;
    area = WorkArea{lo, lo, hi, hi, 1.0};
  }
  return {menu_rect_in(*area, x, y), sane_scale(area->scale)};
}

void start_menu_window_thread() {
  ui_thread.store(std::this_thread::get_id());
  menu_window_exists.store(true);
  // The exchange lets only the first call start a thread. If spawning fails the flag is cleared
  // again, so sync_menu_window does not queue wake-ups that nobody would read.
  if (!window_thread_started.exchange(true)) {
    auto started = spawn_thread("quorla-window", kDefaultStack, forward_channel_to_menu);
    if (started) {
      started->detach();
    } else {
      window_thread_started.store(false);
      menu_out::log("error", json{{"where", "window thread"}, {"error", started.error()}});
    }
  }
  std::unique_lock placement(placement_mutex);
  apply_menu_window_request(placement);
}

void sync_menu_window() {
  const auto ui = ui_thread.load();
  if (ui != std::thread::id{} && ui == std::this_thread::get_id()) {
    // The thread that holds the lock may need the UI thread to carry out its window call, so
    // waiting here could leave both stuck. The UI thread only tries the lock and hands the work
    // over when it is taken.
    std::unique_lock placement(placement_mutex, std::try_to_lock);
    if (placement.owns_lock()) {
      apply_menu_window_request(placement);
    } else if (window_thread_started.load()) {
      wake_window_thread();
    } else {
      // With no thread to hand over to, this call places nothing and only leaves a log record.
      menu_out::log("error", json{{"where", "sync_window"}, {"error", "no window thread"}});
    }
    return;
  }
  std::unique_lock placement(placement_mutex);
  apply_menu_window_request(placement);
}

void apply_menu_window_request(std::unique_lock<std::mutex>& placement_lock) {
  (void)placement_lock;  // proof that the caller holds it
  auto ops = window_ops();
  if (!ops->has_window || !ops->has_window()) return;
  // Read only now, under the placement lock, so a delayed pass applies the newest state and not
  // the one that caused the wake-up.
  const Wanted want = wanted_placement();

  // Before the first placement applied.visible is empty, so the first request goes through. When
  // the window is parked and should stay hidden, the square and click-through are not compared.
  if (applied.visible && *applied.visible == want.visible &&
      (!want.visible || (applied.click_through == want.click_through && applied.rect == want.rect))) {
    return;
  }
  if (want.visible) {
    // The usual change from ring to badge ends here: enter_menu_badge_state copies the ring's
    // square, so only click-through differs and the window is not moved.
    if (applied.visible == true && applied.rect == want.rect) {
      if (ops->set_click_through) ops->set_click_through(want.click_through);
    } else if (ops->place) {
      auto placed = ops->place(want.rect, want.click_through ? ClickThrough::On : ClickThrough::Off);
      if (!placed) menu_out::log("error", json{{"where", "SetWindowPos"}, {"error", placed.error()}});
    }
  } else if (ops->place) {
    double scale = 1.0;
    if (ops->work_area_and_scale_at) {
      // The parked window is sized for the monitor nearest the parking point, and for scale 1 when
      // none is known.
      if (auto area = ops->work_area_and_scale_at(kParkX, kParkY)) scale = sane_scale(area->scale);
    }
    auto parked = ops->place(MenuRect{kParkX, kParkY, menu_size_for_scale(scale)}, ClickThrough::Keep);
    if (!parked) menu_out::log("error", json{{"where", "park"}, {"error", parked.error()}});
  }
  // Recorded after an error too: the same request is not retried until the wanted placement changes.
  applied.visible = want.visible;
  // For a hidden menu these are the defaults of Wanted, not the parking square.
  applied.click_through = want.click_through;
  applied.rect = want.rect;
}

AppliedPlacement applied_menu_placement() {
  std::lock_guard lock(placement_mutex);
  return applied;
}

void forget_applied_menu_placement() {
  std::lock_guard lock(placement_mutex);
  applied = AppliedPlacement{};
}

}  // namespace quorla

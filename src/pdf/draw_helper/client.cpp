// Starting, feeding, watching and ending the page-drawing helper.
#include "pdf/draw_helper/client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/process.h"
#include "pdf/draw_helper/protocol.h"

namespace quorla {
namespace {

// How often a drawing is looked at: the job's stop and the helper's memory.
constexpr int kLookMs = 5;
// How long a helper that was told it is done may take to end before it is killed (a sanitized
// build checks for leaks as it ends).
constexpr int kEndMs = 3000;

std::mutex g_stats_lock;
PageDrawerStats g_stats;

void note_started(pid_t pid) {
  std::lock_guard lock(g_stats_lock);
  ++g_stats.started;
  g_stats.pid = pid;
  g_stats.peak_growth = 0;
}

void note_peak(pid_t pid, std::uint64_t growth) {
  std::lock_guard lock(g_stats_lock);
  if (g_stats.pid == pid && growth > g_stats.peak_growth) g_stats.peak_growth = growth;
}

// The text of a small /proc file; empty when it cannot be read.
std::string proc_text(pid_t pid, const char* name) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), name);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char text[4096];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

// A process's resident memory now and the most it has held (VmRSS, VmHWM), in bytes; zeros when
// unknown. Read while it lives: its own, where the rusage of a child started by posix_spawn also
// counts the memory of the parent it shared before its exec.
struct ResidentMemory {
  std::uint64_t now = 0;
  std::uint64_t peak = 0;
};
ResidentMemory resident_of(pid_t pid) {
  const std::string text = proc_text(pid, "status");
  auto kb = [&](const char* field) -> std::uint64_t {
    const auto at = text.find(field);
    unsigned long long v = 0;
    if (at == std::string::npos || std::sscanf(text.c_str() + at + std::strlen(field), "%llu", &v) != 1) return 0;
    return v * 1024;
  };
  return {kb("VmRSS:"), kb("VmHWM:")};
}

std::uint64_t growth_past(std::uint64_t now, std::uint64_t baseline) { return now > baseline ? now - baseline : 0; }

}  // namespace

PageCanvas::~PageCanvas() {
  if (memory_) ::munmap(memory_, size_);
}

std::uint8_t* PageCanvas::ensure(std::size_t bytes) {
  if (memory_ && bytes <= size_ && bytes >= size_ / 4) return static_cast<std::uint8_t*>(memory_);
  if (memory_) ::munmap(memory_, size_);
  memory_ = nullptr;
  size_ = 0;
  fd_.reset();
  constexpr std::size_t kStep = 2u << 20;
  const std::size_t size = (std::max<std::size_t>(bytes, 1) + kStep - 1) / kStep * kStep;
  UniqueFd fd(::memfd_create("quorla-page", MFD_CLOEXEC));
  if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return nullptr;
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd.get(), 0);
  if (memory == MAP_FAILED) return nullptr;
  fd_ = std::move(fd);
  memory_ = memory;
  size_ = size;
  ++generation_;
  return static_cast<std::uint8_t*>(memory_);
}

struct PageDrawing::Helper {
  ResidentProcess process;
  std::uint64_t baseline = 0;      // resident once the document was open
  std::uint64_t peak = 0;          // the most resident seen
  std::uint64_t canvas_sent = 0;   // the generation of the canvas it has mapped (0: none)

  enum class Wait { answered, stopped, past_ceiling, died };

  // Waits for the helper's answer, looking at the job and the helper's memory meanwhile.
  Wait wait(draw_helper::Received& got, std::uint64_t ceiling, const DrawWatch& watch, std::string& stop) {
    for (;;) {
      pollfd ready{process.channel.get(), POLLIN, 0};
      const int n = ::poll(&ready, 1, kLookMs);
      if (n < 0 && errno != EINTR) return Wait::died;
      if (n > 0) {
        got = draw_helper::receive_message(process.channel.get());
        return got.bytes.empty() ? Wait::died : Wait::answered;
      }
      if (watch)
        if (auto s = watch()) {
          stop = std::move(*s);
          return Wait::stopped;
        }
      if (ceiling != 0 && baseline != 0) {
        const ResidentMemory memory = look();
        if (growth_past(memory.now, baseline) > ceiling) return Wait::past_ceiling;
      }
    }
  }

  // The helper's memory now, its peak kept.
  ResidentMemory look() {
    const ResidentMemory memory = resident_of(process.pid);
    peak = std::max(peak, memory.peak);
    note_peak(process.pid, growth_past(peak, baseline));
    return memory;
  }

  // Ends the helper and reaps it: killed at once, or told it is done and given a moment to end.
  // Its most resident memory past the baseline, as last seen.
  std::uint64_t end(bool kill) {
    if (process.pid <= 0) return 0;
    if (kill) {
      look();
      kill_process(process.pid);
    } else {
      process.channel.reset();
      const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0));
      bool ended = false;
      if (pidfd >= 0) {
        pollfd ready{pidfd, POLLIN, 0};
        ended = ::poll(&ready, 1, kEndMs) > 0;
        ::close(pidfd);
      }
      if (!ended) kill_process(process.pid);
    }
    while (::waitpid(process.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    process.pid = -1;
    process.channel.reset();
    return growth_past(peak, baseline);
  }

  ~Helper() { end(false); }
};

PageDrawing::PageDrawing() = default;
PageDrawing::~PageDrawing() = default;

HelperDrawing PageDrawing::start(const DrawHelperDocument& document, std::uint64_t ceiling, const DrawWatch& watch) {
  HelperDrawing out;
  auto spawned = spawn_own_helper(page_drawer_program(), {}, SOCK_SEQPACKET);
  if (!spawned) {
    unavailable_ = true;
    return out;
  }
  helper_ = std::make_unique<Helper>();
  helper_->process = std::move(*spawned);
  note_started(helper_->process.pid);
  draw_helper::OpenAsk ask;
  ask.use_form = document.use_form ? 1 : 0;
  ask.memory_limit = 2 * ceiling;
  ask.password_bytes = static_cast<std::uint32_t>(document.password.size());
  if (!draw_helper::send_message(helper_->process.channel.get(), &ask, sizeof ask, document.password, document.fd)) {
    helper_.reset();
    unavailable_ = true;
    return out;
  }
  draw_helper::Received got;
  const Helper::Wait waited = helper_->wait(got, ceiling, watch, out.stop);
  draw_helper::Opened opened;
  if (waited == Helper::Wait::answered && got.bytes.size() >= sizeof opened) {
    std::memcpy(&opened, got.bytes.data(), sizeof opened);
    if (opened.ok) {
      helper_->baseline = resident_of(helper_->process.pid).now;
      out.end = HelperDrawing::End::drawn;
      return out;
    }
  }
  helper_->end(waited != Helper::Wait::answered);
  helper_.reset();
  if (waited == Helper::Wait::stopped) {
    out.end = HelperDrawing::End::stopped;
  } else if (waited == Helper::Wait::past_ceiling) {
    out.end = HelperDrawing::End::past_ceiling;
  } else {
    // It could not open what the program opened (or ended doing so): the program draws it.
    unavailable_ = true;
  }
  return out;
}

HelperDrawing PageDrawing::draw(const DrawHelperDocument& document, int index, int width, int height,
                                std::uint64_t ceiling, const DrawWatch& watch) {
  HelperDrawing out;
  if (unavailable_) return out;
  const std::size_t bytes = std::size_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height) * 4;
  if (!canvas_.ensure(bytes)) return out;
  if (!helper_) {
    HelperDrawing started = start(document, ceiling, watch);
    if (started.end != HelperDrawing::End::drawn) return started;
  }
  draw_helper::DrawAsk ask;
  ask.index = index;
  ask.width = width;
  ask.height = height;
  ask.canvas_bytes = canvas_.size();
  const bool new_canvas = helper_->canvas_sent != canvas_.generation();
  ask.new_canvas = new_canvas ? 1 : 0;
  if (!draw_helper::send_message(helper_->process.channel.get(), &ask, sizeof ask, {}, new_canvas ? canvas_.fd() : -1)) {
    helper_->end(true);
    helper_.reset();
    out.end = HelperDrawing::End::died;
    return out;
  }
  helper_->canvas_sent = canvas_.generation();
  draw_helper::Received got;
  const Helper::Wait waited = helper_->wait(got, ceiling, watch, out.stop);
  draw_helper::Drawn drawn;
  if (waited == Helper::Wait::answered && got.bytes.size() >= sizeof drawn) {
    std::memcpy(&drawn, got.bytes.data(), sizeof drawn);
    // Past the ceiling between two looks.
    helper_->look();
    if (ceiling != 0 && growth_past(helper_->peak, helper_->baseline) > ceiling) {
      helper_->end(true);
      helper_.reset();
      out.end = HelperDrawing::End::past_ceiling;
    } else if (drawn.no_canvas) {
      helper_->canvas_sent = 0;
      out.end = HelperDrawing::End::unavailable;
    } else if (!drawn.loaded) {
      out.end = HelperDrawing::End::not_loaded;
      out.error = drawn.error;
    } else {
      out.end = HelperDrawing::End::drawn;
      out.status = drawn.status;
    }
    return out;
  }
  const std::uint64_t peak = helper_->end(true);
  helper_.reset();
  switch (waited) {
    case Helper::Wait::stopped: out.end = HelperDrawing::End::stopped; break;
    case Helper::Wait::past_ceiling: out.end = HelperDrawing::End::past_ceiling; break;
    default:
      // Ended without a word: out of memory under its backstop, or pdfium failed.
      out.end = ceiling != 0 && peak > ceiling / 2 ? HelperDrawing::End::past_ceiling : HelperDrawing::End::died;
      break;
  }
  return out;
}

std::filesystem::path page_drawer_program() {
  static const std::filesystem::path path = [] {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path(draw_helper::kProgramName) : exe.parent_path() / draw_helper::kProgramName;
  }();
  return path;
}

PageDrawerStats page_drawer_stats() {
  std::lock_guard lock(g_stats_lock);
  return g_stats;
}

}  // namespace quorla

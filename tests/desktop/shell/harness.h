// Test support for the real shell under Xvfb: runs the shell on the main thread with a driver
// thread beside it, talks to the test pages (tests/desktop/shell/pages/driver.js) through events,
// and reads a window's own pixels with xwd.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/thread.h"
#include "desktop/shell.h"
#include "support/command.h"
#include "support/wait.h"

namespace quorla {
PageTable shell_test_pages();
}

namespace quorla::testing {

using namespace std::chrono_literals;

// Page events and shell records, collected from the UI thread, awaited from the driver.
class PageTalk {
 public:
  struct Event {
    std::string label, name;
    json payload;
    // Whether the payload has `key` with that value; any event may be looked at, and reading a
    // missing key of a const json reads past its end.
    bool has(const char* key, const json& value) const { return payload.contains(key) && payload.at(key) == value; }
  };

  void wire(ShellConfig& config) {
    config.on_page_event = [this](const std::string& label, const std::string& name, const json& payload) {
      add({label, name, payload});
    };
    config.write_record = [this](std::string_view kind, const json& fields) {
      json line = fields;
      line["ev"] = std::string(kind);
      std::lock_guard lock(mu_);
      records_.push_back(line);
    };
  }

  void add(Event e) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }

  std::optional<Event> wait(const std::function<bool(const Event&)>& match, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mu_);
    std::optional<Event> found;
    cv_.wait_for(lock, limit, [&] {
      for (auto& e : events_)
        if (match(e)) {
          found = e;
          return true;
        }
      return false;
    });
    return found;
  }

  // The "test:ready" payload of the window's page.
  json wait_ready(const std::string& label) {
    auto e = wait([&](const Event& e) { return e.label == label && e.name == "test:ready"; });
    EXPECT_TRUE(e) << "page of " << label << " never became ready";
    return e ? e->payload : json();
  }

  // Asks the page of `label` to do `job` and gives its report {"ok", "result" | "error"}.
  json ask(const std::string& label, json job) {
    std::string id = "job-" + std::to_string(++next_id_);
    job["id"] = id;
    EXPECT_TRUE(emit_to(label, "test:do", job).ok());
    auto e = wait([&](const Event& e) { return e.label == label && e.name == "test:report" && e.has("id", id); });
    EXPECT_TRUE(e) << "no report for " << job.dump();
    return e ? e->payload : json();
  }

  std::vector<json> records() {
    std::lock_guard lock(mu_);
    return records_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::vector<json> records_;
  std::atomic<int> next_id_{0};
};

// Runs the shell; `drive` runs on its own thread once set-up has run (after `setup`, when given),
// and the shell stops with code 0 when it returns. Gives run_shell's result.
inline Result<int> run_test_shell(ShellConfig config, std::function<void()> drive,
                                  std::function<Status()> setup = nullptr) {
  Thread driver;
  config.on_setup = [&]() -> Status {
    if (setup) {
      Status s = setup();
      if (!s) return s;
    }
    auto t = spawn_thread("test-driver", kDefaultStack, [&] {
      drive();
      exit_app(0);
    });
    if (!t) return t.take_error();
    driver = std::move(t).value();
    return {};
  };
  auto result = run_shell(std::move(config));
  if (driver.joinable()) driver.join();
  return result;
}

// The value after "Key:" on a line of xwininfo's output, or "".
inline std::string xwininfo_field(const std::string& text, const std::string& key) {
  auto at = text.find(key + ":");
  if (at == std::string::npos) return "";
  at += key.size() + 1;
  auto end = text.find('\n', at);
  std::string value = text.substr(at, end - at);
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

struct Pixel {
  int r = 0, g = 0, b = 0, a = 255;
};

// A window's own pixels, as xwd -id writes them (ZPixmap, 24 or 32 bits per pixel).
struct Shot {
  int width = 0, height = 0;
  Pixel at(int x, int y) const { return pixels.at(static_cast<size_t>(y) * width + x); }
  std::vector<Pixel> pixels;
};

inline std::optional<Shot> xwd_shot(unsigned long window) {
  std::string data = run_command("xwd -silent -id " + std::to_string(window));
  auto u32 = [&](size_t at) -> uint32_t {
    auto b = reinterpret_cast<const unsigned char*>(data.data()) + at;
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  };
  if (data.size() < 100) return std::nullopt;
  uint32_t header = u32(0), format = u32(8), depth = u32(12), width = u32(16), height = u32(20);
  uint32_t byte_order = u32(28), bpp = u32(44), line = u32(48), ncolors = u32(76);
  if (format != 2 || bpp != 32) return std::nullopt;
  size_t start = header + size_t(ncolors) * 12;
  if (data.size() < start + size_t(line) * height) return std::nullopt;
  Shot shot;
  shot.width = int(width);
  shot.height = int(height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      auto p = reinterpret_cast<const unsigned char*>(data.data()) + start + size_t(y) * line + x * 4;
      uint32_t v = byte_order == 0 ? (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0])
                                   : (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
      shot.pixels.push_back({int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255),
                             depth == 32 ? int(v >> 24) : 255});
    }
  return shot;
}

inline bool near(const Pixel& p, int r, int g, int b) {
  return std::abs(p.r - r) <= 2 && std::abs(p.g - g) <= 2 && std::abs(p.b - b) <= 2;
}

}  // namespace quorla::testing

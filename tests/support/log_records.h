// Test support: the log's records (one JSON object a line) read back, picked by kind, and the
// records a piece of code writes when run in a child with a fresh log writer.
#pragma once

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "support/test_env.h"

namespace quorla::testing {

// Every line parsed; a line that is not JSON throws, which fails the test (for logs that are
// complete when read).
inline std::vector<json> parse_json_lines(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

// The lines that are JSON objects; the rest is skipped (a running program may be mid-line).
inline std::vector<json> json_object_lines(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    json record = json::parse(line, nullptr, false);
    if (record.is_object()) out.push_back(std::move(record));
  }
  return out;
}

// The records whose "ev" is `kind`, in order.
inline std::vector<json> of_kind(const std::vector<json>& records, std::string_view kind) {
  std::vector<json> out;
  for (const auto& r : records)
    if (r.is_object() && r.value("ev", "") == kind) out.push_back(r);
  return out;
}

// The log of a program run in this home, as far as it is written.
inline std::vector<json> program_log(const TestHome& home) {
  return json_object_lines(read_file(home.state() / "quorla.log"));
}

// This process's log file, read whole.
inline std::vector<json> log_records() { return parse_json_lines(read_file(log_file_path())); }

// Every record that `body` wrote, in order, run in a child with a fresh log.
inline std::vector<json> run_logged(const std::function<void()>& body) {
  std::filesystem::remove(log_file_path());
  EXPECT_EQ(run_in_child([&] {
              start_log_writer(true);
              body();
              return drain_log(std::chrono::seconds(10)) ? 0 : 1;
            }),
            0);
  return log_records();
}

}  // namespace quorla::testing

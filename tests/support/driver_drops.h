// Test support: a test with a work folder in its own home, whose files are dropped on menu items
// through the developer driver; the answers are the driver's JSON lines.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/driver.h"

namespace quorla::testing {

class DriverDrops : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "work";
    fs::create_directories(dir_);
  }
  // A file of the work folder with these bytes.
  fs::path write(const std::string& name, const std::string& bytes) {
    write_file(dir_ / name, bytes);
    return dir_ / name;
  }
  // One drop on a convert item: the driver's JSON line.
  nlohmann::json drop(const std::string& label, const fs::path& file) {
    auto run = run_driver(home_, label + " " + q(file));
    auto j = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << run.out << run.err;
    return j;
  }
  // The path of a successful drop's output.
  fs::path converted(const std::string& label, const fs::path& file) {
    auto j = drop(label, file);
    EXPECT_TRUE(j.value("ok", false)) << j.dump();
    return j.value("detail", "");
  }
  // A refused drop's message, its detail on a second line when it has one.
  std::string refused(const std::string& label, const fs::path& file) {
    auto j = drop(label, file);
    EXPECT_FALSE(j.value("ok", true)) << j.dump();
    std::string detail = j.value("detail", "");
    return j.value("message", "") + (detail.empty() ? "" : "\n" + detail);
  }

  TestHome home_;
  fs::path dir_;
};

}  // namespace quorla::testing

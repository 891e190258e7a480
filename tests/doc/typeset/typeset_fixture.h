// What the typesetting tests share: a folder of their own, the driver in a C.UTF-8 locale (which
// prints on A4, its paper, as a user without a regional locale expects), and shell commands in it.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/driver.h"
#include "support/fixture_folder.h"

namespace quorla::testing {

class TypesetDropTest : public FixtureFolderTest {
 protected:
  void SetUp() override { home.set("LC_ALL", std::string("C.UTF-8")); }
  nlohmann::json drop(const std::string& args) {
    auto run = run_driver(home, args);
    auto result = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(result.is_discarded()) << run.out << run.err;
    return result;
  }
  std::string out(const std::string& command) { return shell("LC_ALL=C.UTF-8 " + command, true).out; }
};

}  // namespace quorla::testing

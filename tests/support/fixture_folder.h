// Test support: a test whose fixtures are made in a private folder by python3 scripts (Debian's
// python, for its packages) and shell commands, each failing the test when it fails.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/test_env.h"

namespace quorla::testing {

class FixtureFolderTest : public ::testing::Test {
 protected:
  TestHome home;
  std::filesystem::path dir() const { return home.root(); }

  void python(const std::string& script) {
    write_text(dir() / "make.py", script);
    auto r = shell("cd " + q(dir()) + " && /usr/bin/python3 make.py");
    ASSERT_EQ(r.status, 0) << r.out;
  }
  // A user whose locale prefers A4 paper: "en_GB", not installed here, so the locale name decides
  // (C and POSIX count as "en-US", letter paper).
  void use_a4_locale() {
    home.unset("LC_ALL");
    home.unset("LC_PAPER");
    home.unset("LC_MESSAGES");
    home.set("LANG", std::string("en_GB.UTF-8"));
  }
  void run(const std::string& command) {
    auto r = shell("cd " + q(dir()) + " && " + command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out;
  }
};

}  // namespace quorla::testing

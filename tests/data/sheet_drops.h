// Test support of the table conversions: drops through the developer driver in a work folder, and
// python scripts run in that folder to make fixtures and check outputs.
#pragma once

#include <string>

#include "data/data_test_util.h"
#include "support/driver_drops.h"

namespace quorla::testing {

class SheetDrops : public DriverDrops {
 protected:
  // Runs the script in the work folder; what it printed.
  std::string python(const std::string& script) {
    write_file(home_.tmp() / "script.py", script);
    auto r = sh("cd " + q(dir_) + " && /usr/bin/python3 " + q(home_.tmp() / "script.py"));
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
};

}  // namespace quorla::testing

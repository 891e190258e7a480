// Environment overrides under the two prefixes.
#include "core/env.h"

#include <gtest/gtest.h>


#include "support/test_env.h"

namespace quorla {
namespace {

using testing::TestHome;
using Opt = std::optional<std::string>;

// Checks that env_override and env_override_os try the QUORLA_ name before the VESKO_ one, with
// both cleared in a new TestHome before each case sets its own. They part ways on bytes that are
// not UTF-8: env_override passes over them to the next prefix and gives nothing when both are bad,
// while env_override_os returns the first value present, unchanged.
TEST(EnvOverride, PrefixOrderAndValidity) {
  struct Case {
    const char* what;
    Opt quorla, vesko;
    Opt text, raw;  // env_override, env_override_os
  };
  const std::string surrogate = "x\xED\xA0\x80";  // an encoded UTF-16 surrogate: not valid UTF-8
  const Case cases[] = {
      {"neither set", {}, {}, {}, {}},
      {"only the former prefix", {}, "old", "old", "old"},
      {"both: ours wins", "new", "old", "new", "new"},
      {"empty counts as present", "", "old", "", ""},
      {"invalid text falls back", surrogate, "old", "old", surrogate},
      {"invalid in both", surrogate, surrogate, {}, surrogate},
  };
  for (const auto& c : cases) {
    TestHome home;
    home.unset("QUORLA_TEST_SETTING");
    home.unset("VESKO_TEST_SETTING");
    if (c.quorla) home.set("QUORLA_TEST_SETTING", *c.quorla);
    if (c.vesko) home.set("VESKO_TEST_SETTING", *c.vesko);
    EXPECT_EQ(env_override("TEST_SETTING"), c.text) << c.what;
    EXPECT_EQ(env_override_os("TEST_SETTING"), c.raw) << c.what;
  }
}

}  // namespace
}  // namespace quorla

// Helper output and names made into text: one replacement character per broken sequence.
#include "base/path_text.h"

#include <gtest/gtest.h>

namespace quorla {
namespace {

TEST(LossyUtf8, ReplacesMaximalSubparts) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xF0\x9F\x98", R},                 // truncated at the end: one replacement
      {"\xE0\xA0" "A", R + "A"},           // cut short by an ASCII byte, which survives
      {"\xC0\xAF", R + R},                 // overlong form
      {"\xED\xA0\x80", R + R + R},         // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R}, // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

}  // namespace
}  // namespace quorla

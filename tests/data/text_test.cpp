// Text decoding by content and the name cleaners.
#include <gtest/gtest.h>

#include "formats/unicode.h"
#include "data/data_test_util.h"
#include "data/text.h"

namespace quorla {
namespace {

using namespace quorla::testing;

TEST(ReadTextFile, DecodesByContentInTheFixedOrder) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "abc", "\xEF\xBB\xBF" "abc"},          // only the first mark goes
      {"caf\xE9", "caf\xC3\xA9"},                                       // windows-1252
      {"\x80", "\xE2\x82\xAC"},                                         // euro sign
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},  // the five unassigned bytes
      {"\xEF\xBB\xBF" "c\xE9", "c\xEF\xBF\xBD"},                       // the mark selects UTF-8
      {"\xEF\xBB\xBF" "\xF0\x9F\x98", "\xEF\xBF\xBD"},                 // one U+FFFD per maximal invalid part
      {std::string("\xFF\xFE" "A\0B\0", 6), "AB"},
      {std::string("\xFF\xFE" "A\0B", 5), "A\xEF\xBF\xBD"},             // a final odd byte
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},  // a surrogate pair
      {std::string("\xFF\xFE\x00\xD8" "A\0", 6), "\xEF\xBF\xBD" "A"},   // an unpaired surrogate
      {std::string("\xFE\xFF\0A", 4), "A"},
      {"\xE9", "\xC3\xA9"},
      {"\xFF", "\xC3\xBF"},                                             // too short for a mark
      {std::string("A\0B\0", 4), std::string("A\0B\0", 4)},             // UTF-16 without a mark stays ASCII
  };
  TestHome home;
  for (const auto& c : cases) {
    auto path = home.tmp() / "t.txt";
    write_file(path, c.bytes);
    auto r = read_text_file(path);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.text) << ::testing::PrintToString(c.bytes);
  }
  auto missing = read_text_file(home.tmp() / "nope.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "This file could not be read.\n" + (home.tmp() / "nope.txt").string() +
                                 ": No such file or directory (os error 2)");
}

TEST(ReadTextFile, LargeValidUtf8IsTakenWhole) {
  TestHome home;
  std::string big(3 << 20, 'a');
  big += "\xC3\xA9";  // a valid character behind the ASCII run
  write_file(home.tmp() / "big.txt", big);
  auto r = read_text_file(home.tmp() / "big.txt");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, big);
}

TEST(NameCleaners, ReplaceTheirOwnCharacterSets) {
  EXPECT_EQ(clean_sheet_name("Q1/Q2 [old]"), "Q1_Q2 _old_");
  EXPECT_EQ(clean_sheet_name("a<b>\"c|\x7F\xC2\x85"), "a<b>\"c|__");
  EXPECT_EQ(clean_file_name("a<b>:c"), "a_b__c");
  EXPECT_EQ(clean_file_name("[x]\"|\xC2\x9F"), "[x]___");
  EXPECT_EQ(clean_path_part("a:\tb\\c\xC2\x85"), "a__b\\c\xC2\x85");
  EXPECT_EQ(ascii_name_from_bytes("a\xC3\xA9\x01"), "a__\x01");
  // One underscore per character, never per byte.
  EXPECT_EQ(clean_file_name("\xE2\x80\x8B?"), "\xE2\x80\x8B_");
}

TEST(FirstCharsPadded, CutsAndPads) {
  EXPECT_EQ(first_chars_padded("5", "000", 3), "500");
  EXPECT_EQ(first_chars_padded("12", "000", 3), "120");
  EXPECT_EQ(first_chars_padded("1234", "000", 3), "123");
  EXPECT_EQ(first_chars_padded("", "000", 3), "000");
  EXPECT_EQ(save_failure_message("disk full"), "Could not save the file.\ndisk full");
}

TEST(UnicodeText, WhiteSpaceAndLowerCase) {
  EXPECT_EQ(trim_white_space("\xC2\xA0\xE3\x80\x80 x y\xE2\x80\xA9\t"), "x y");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero width space is not White_Space
  EXPECT_EQ(unicode_lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");        // final sigma
  EXPECT_EQ(unicode_lower("README.md"), "readme.md");
}

}  // namespace
}  // namespace quorla

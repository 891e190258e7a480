// Each command line the 8.14 adapter rewrites, and the ones it must leave alone.
#include <gtest/gtest.h>

#include "image/vips_adapter.h"

namespace quorla {
namespace {

using Args = std::vector<std::string>;

// Pins down how vips command lines are adapted to the installed version. The version line selects
// a dialect, and the dialect decides whether a line passes through untouched or is rewritten for
// 8.14. A rewrite yields new arguments plus flags for work that the arguments cannot express, such
// as preparing the input beforehand or resetting the orientation of the output. The last test
// covers the helpers that serve such extra steps.
TEST(VipsAdapter, DialectComesFromTheVersionLine) {
  EXPECT_EQ(vips_dialect_for(parse_vips_version("vips-8.14.1")), VipsDialect::v8_14);
  EXPECT_EQ(vips_dialect_for(parse_vips_version("vips-8.15.0")), VipsDialect::current);
  EXPECT_EQ(vips_dialect_for(parse_vips_version("vips-8.18.7-Tue Jan 1")), VipsDialect::current);
  // The minor number here is 0, so the major number has to be compared first.
  EXPECT_EQ(vips_dialect_for(parse_vips_version("vips-9.0.0")), VipsDialect::current);
  // Without the "vips-" prefix the line does not count as a version, and an unknown version is
  // treated as the older dialect.
  EXPECT_EQ(vips_dialect_for(parse_vips_version("libvips 8.18")), VipsDialect::v8_14);
  EXPECT_EQ(vips_dialect_for(std::nullopt), VipsDialect::v8_14);
  auto v = parse_vips_version("vips-8.14.1\n");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->minor, 14);
  EXPECT_EQ(v->micro, 1);
}

TEST(VipsAdapter, RewritesEachLineFor814) {
  struct Case {
    const char* name;
    Args in;
    Args out;
    // The flags default to false, so a case that sets none also asserts that no extra step is
    // requested.
    bool to_8_bit = false;
    bool only_icc = false;
    bool reset_orientation = false;
  };
  // Only the saver commands and bracketed output options are rewritten: keep none turns into
  // strip, keep all is dropped, and keep icc is dropped with a flag for the input. For PNG output,
  // a bit depth of 8 or a palette asks for an 8-bit input, while depth 16 or no depth does not.
  // Options bracketed to the input, such as [n=-1], stay.
  const Case cases[] = {
      {"keep none becomes strip", {"jpegsave", "/a.v", "/b.jpg", "--Q", "90", "--keep", "none"}, {"jpegsave", "/a.v", "/b.jpg", "--Q", "90", "--strip"}},
      {"keep=none form", {"webpsave", "/a.v", "/b.webp", "--keep=none"}, {"webpsave", "/a.v", "/b.webp", "--strip"}},
      {"keep icc becomes a prepared input", {"tiffsave", "/a.tif[n=-1]", "/b.tiff", "--keep", "icc", "--compression", "lzw"},
       {"tiffsave", "/a.tif[n=-1]", "/b.tiff", "--compression", "lzw"}, false, true},
      {"keep all is the default", {"pngsave", "/a.v", "/b.png", "--keep", "all"}, {"pngsave", "/a.v", "/b.png"}},
      {"bracket keep=none", {"copy", "/a.v", "/b.jpg[Q=92,keep=none]"}, {"copy", "/a.v", "/b.jpg[Q=92,strip]"}},
      {"bracket keep alone", {"copy", "/a.v", "/b.png[keep=none]"}, {"copy", "/a.v", "/b.png[strip]"}},
      {"8-bit PNG save of a maybe 16-bit input",
       {"pngsave", "/a.v", "/b.png", "--bitdepth", "8", "--compression", "1", "--keep", "none"},
       {"pngsave", "/a.v", "/b.png", "--bitdepth", "8", "--compression", "1", "--strip"}, true},
      {"palette PNG save", {"pngsave", "/a.v", "/b.png", "--palette"}, {"pngsave", "/a.v", "/b.png", "--palette"}, true},
      {"bracketed 8-bit PNG", {"copy", "/a.v", "/b.png[bitdepth=8,keep=none]"}, {"copy", "/a.v", "/b.png[bitdepth=8,strip]"}, true},
      {"16-bit PNG save is left alone", {"pngsave", "/a.v", "/b.png", "--bitdepth", "16"}, {"pngsave", "/a.v", "/b.png", "--bitdepth", "16"}},
      {"plain PNG save is left alone", {"pngsave", "/a.v", "/b.png"}, {"pngsave", "/a.v", "/b.png"}},
      {"autorot resets the orientation after", {"autorot", "/a.v", "/b.v"}, {"autorot", "/a.v", "/b.v"}, false, false, true},
      {"other commands are left alone", {"copy", "/a.jpg", "/b.v"}, {"copy", "/a.jpg", "/b.v"}},
      {"a keep value of a non-saver stays", {"thumbnail", "/a.v", "/b.v", "--keep", "none"}, {"thumbnail", "/a.v", "/b.v", "--keep", "none"}},
  };
  for (const auto& c : cases) {
    auto cmd = adapt_vips_command(VipsDialect::v8_14, c.in);
    EXPECT_EQ(cmd.args, c.out) << c.name;
    EXPECT_EQ(cmd.input_to_8_bit, c.to_8_bit) << c.name;
    EXPECT_EQ(cmd.input_keeps_only_icc, c.only_icc) << c.name;
    EXPECT_EQ(cmd.reset_output_orientation, c.reset_orientation) << c.name;
  }
}

TEST(VipsAdapter, NewerVipsTakesTheLinesAsWritten) {
  // The 8.14 dialect would change this line twice, with strip and with the 8-bit flag, so it shows
  // that the current dialect does neither.
  const Args in = {"pngsave", "/a.v", "/b.png", "--bitdepth", "8", "--keep", "none"};
  auto cmd = adapt_vips_command(VipsDialect::current, in);
  EXPECT_EQ(cmd.args, in);
  EXPECT_FALSE(cmd.input_to_8_bit || cmd.input_keeps_only_icc || cmd.reset_output_orientation);
}

TEST(VipsAdapter, EightBitConversionFollowsTheInterpretation) {
  // 25 is rgb16 and goes to srgb; 26 is grey16 and goes to b-w, so the band layout keeps its kind.
  EXPECT_EQ(vips_to_8_bit_arguments(25, "/a.v", "/b.v"), (Args{"colourspace", "/a.v", "/b.v", "srgb"}));
  EXPECT_EQ(vips_to_8_bit_arguments(26, "/a.v", "/b.v"), (Args{"colourspace", "/a.v", "/b.v", "b-w"}));
  // An interpretation other than those two is scaled with linear instead of a colour space
  // conversion.
  EXPECT_EQ(vips_to_8_bit_arguments(27, "/a.v", "/b.v")[0], "linear");
  EXPECT_TRUE(is_non_profile_metadata_field("exif-ifd0-Orientation"));
  EXPECT_TRUE(is_non_profile_metadata_field("xmp-data"));
  // The profile must not count, since keep icc has to preserve it, and page-height is not such
  // metadata either.
  EXPECT_FALSE(is_non_profile_metadata_field("icc-profile-data"));
  EXPECT_FALSE(is_non_profile_metadata_field("page-height"));
}

}  // namespace
}  // namespace quorla

// The presentation package: refusals, names without regard to ASCII case, the two read budgets,
// text decoding, and relationships with their targets resolved.
#include "slides/package.h"

#include <gtest/gtest.h>

#include "zip_fixture.h"

namespace quorla {
namespace {

using testing::make_zip;
using testing::ZipPart;

// Most tests here build a small zip in memory, sometimes damage a few of its bytes, open it
// through open() and then ask for parts by name. text_of turns a missing part into "<nothing>",
// which keeps it apart from a part that exists and is empty. The package carries a running count
// in bytes_read that successful reads raise, so the order of reads matters wherever a test checks
// it. Text decoding and path resolution are tested without a package, as plain tables of input and
// expected result.
std::string text_of(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<nothing>");
}

// EXPECT_TRUE rather than ASSERT_TRUE, because gtest's ASSERT macros only compile in functions
// that return void. The package is moved out of the result, so the test owns it and may change its
// counters.
PresentationPackage open(std::vector<std::uint8_t> zip) {
  auto package = open_presentation_package(std::move(zip));
  EXPECT_TRUE(package.ok()) << (package.ok() ? "" : package.error());
  return std::move(package).value();
}

TEST(PresentationPackage, RefusesCompoundFilesAndWhatIsNoZip) {
  auto compound = open_presentation_package({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0});
  ASSERT_FALSE(compound.ok());
  EXPECT_EQ(compound.error(), "This file has a password.\nOLE compound file, not a zip");

  // A cut-off signature, no bytes at all, and 100 bytes without any zip structure: three different
  // ways to fail that must share one headline.
  for (const std::vector<std::uint8_t>& bytes : {std::vector<std::uint8_t>{'P', 'K', 3}, std::vector<std::uint8_t>{},
                                                  std::vector<std::uint8_t>(100, 'x')}) {
    auto opened = open_presentation_package(bytes);
    ASSERT_FALSE(opened.ok());
    const std::string head = "This file is not a PowerPoint presentation Quorla can read.\n";
    // rfind with position 0 is a starts-with test. It has to be an ASSERT: substr below throws
    // when the message is shorter than the headline.
    ASSERT_EQ(opened.error().rfind(head, 0), 0u) << opened.error();
    const std::string detail = opened.error().substr(head.size());
    // Which of the three details an input yields is left open; the test only requires one of them.
    EXPECT_TRUE(detail.rfind("invalid Zip archive", 0) == 0 || detail.rfind("unsupported Zip archive", 0) == 0 ||
                detail.rfind("i/o error", 0) == 0)
        << detail;
  }
}

TEST(PresentationPackage, FindsPartsWithoutRegardToAsciiCase) {
  // The stored names hold the edge cases: a leading slash that look-ups go without, two names that
  // differ only in case, a letter outside ASCII, and a folder entry.
  auto zip = make_zip({{"/PPT/Slides/Slide1.XML", "slide"},
                       {"ppt/a.xml", "first"},
                       {"PPT/A.xml", "second"},
                       {"ppt/\xC3\x84.xml", "umlaut"},
                       {"ppt/X.xml", "cp437", false},
                       {"ppt/media/", ""}});
  // Both names are nine bytes long, so no offset or length recorded in the zip changes.
  testing::patch_bytes(zip, "ppt/X.xml", "ppt/\x80.xml");  // not UTF-8 and not flagged: code page 437
  auto package = open(std::move(zip));
  EXPECT_EQ(text_of(read_package_part(package, "ppt/slides/slide1.xml")), "slide");
  EXPECT_EQ(text_of(read_package_part(package, "/ppt/slides/slide1.xml")), "<nothing>");  // no "/" stripped
  // Both entries fold to the same name, and the later one in the zip wins.
  EXPECT_EQ(text_of(read_package_part(package, "ppt/a.xml")), "second");
  EXPECT_EQ(text_of(read_package_part(package, "ppt/\xC3\x84.xml")), "umlaut");
  // C3 84 and C3 A4 are the capital and small form of one letter. Only A to Z are folded, so the
  // small form finds nothing.
  EXPECT_EQ(text_of(read_package_part(package, "ppt/\xC3\xA4.xml")), "<nothing>");
  EXPECT_EQ(text_of(read_package_part(package, "ppt/\xC3\x87.xml")), "cp437");  // Ç
  EXPECT_TRUE(package_has_part(package, "PPT/MEDIA/"));
  EXPECT_FALSE(package_has_part(package, "EncryptedPackage"));
  // The lengths of "slide", "second", "umlaut" and "cp437". The look-ups that found nothing and
  // the package_has_part calls added nothing.
  EXPECT_EQ(package.bytes_read, 5u + 6 + 6 + 5);
}

TEST(PresentationPackage, BudgetsAndDamagedPartsGiveNothingAndChargeNothing) {
  auto zip = make_zip({{"big.xml", "declared too big"},
                       {"five.xml", "12345", false},
                       {"one.xml", "1"},
                       {"empty.xml", ""},
                       {"stored.xml", "stored data", false},
                       {"short.xml", "runs past its size"}});
  // One byte more than 256 MiB. The part really holds 16 bytes, so it is the declared size that
  // gets it refused.
  testing::patch_declared_size(zip, "big.xml", 268'435'457);
  // The content is 18 bytes long. A part that unpacks to more than it declares gives nothing, not
  // its first 4 bytes.
  testing::patch_declared_size(zip, "short.xml", 4);
  auto at = testing::find_zip_records(zip, "stored.xml");
  // The data starts after the 30 fixed bytes of the local header and the 10 of the name, so this
  // is the fourth byte: the "r" of "stored" becomes "R".
  zip[at.local + 30 + 10 + 3] ^= 0x20;  // one byte of the stored data: the CRC no longer matches
  auto package = open(std::move(zip));

  // The names are still found, so the empty results below come from the reading and not from a
  // failed look-up.
  for (auto name : {"big.xml", "stored.xml", "short.xml"}) ASSERT_TRUE(package_has_part(package, name)) << name;
  EXPECT_FALSE(read_package_part(package, "big.xml"));
  EXPECT_FALSE(read_package_part(package, "stored.xml"));
  EXPECT_FALSE(read_package_part(package, "short.xml"));
  EXPECT_EQ(package.bytes_read, 0u);

  // Exactly 1 GiB in all is allowed; past it only empty parts still read.
  package.bytes_read = kSlidePackageTotalLimit - 5;
  // Five bytes bring the count exactly to the limit, which still counts as within it. The single
  // byte of one.xml would then be one too many.
  EXPECT_EQ(text_of(read_package_part(package, "five.xml")), "12345");
  EXPECT_EQ(package.bytes_read, kSlidePackageTotalLimit);
  EXPECT_FALSE(read_package_part(package, "one.xml"));
  EXPECT_EQ(text_of(read_package_part(package, "empty.xml")), "");
  EXPECT_EQ(package.bytes_read, kSlidePackageTotalLimit);
}

TEST(PresentationPackage, DecodesTextByItsMarks) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Lengths are given where the bytes hold zeros, and literals are split where a following letter
  // would be read as another hex digit. Repeated UTF-8 marks all go, but after a UTF-16 mark a
  // second one is text. In the big-endian case D83D and DE00 join to U+1F600; a lone half becomes
  // U+FFFD and the "a" after it survives.
  const Case cases[] = {
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", "x"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {std::string("\xFF\xFE" "a\0b\0c", 7), "ab"},                     // odd byte dropped
      {std::string("\xFE\xFF\0a\xD8\x3D\xDE\x00", 8), "a\xF0\x9F\x98\x80"},  // a surrogate pair
      {std::string("\xFF\xFE\x3D\xD8" "a\0", 6), "\xEF\xBF\xBD" "a"},         // unpaired
      {std::string("\xFF\xFE\xFF\xFE" "a\0", 6), "\xEF\xBB\xBF" "a"},         // FEFF after the mark stays
  };
  for (const auto& c : cases) EXPECT_EQ(decode_part_text(c.bytes), c.text) << c.text;
}

TEST(PresentationPackage, ResolvesRelationshipTargets) {
  struct Case {
    const char* source;
    const char* target;
    const char* expected;
  };
  // A target starts from the folder of its source, or from the package root when it begins with a
  // slash. Backslashes separate too, steps above the root are dropped, and percent escapes stay as
  // written. So "./a/../b.xml" enters and leaves "a" and ends as ppt/slides/b.xml.
  const Case cases[] = {
      {"ppt/slides/slide1.xml", "../media/image1.png", "ppt/media/image1.png"},
      {"ppt/slides/slide1.xml", "/ppt/media/image1.png", "ppt/media/image1.png"},
      {"ppt/slides/slide1.xml", "..\\media\\image1.png", "ppt/media/image1.png"},
      {"ppt/slides/slide1.xml", "./a/../b.xml", "ppt/slides/b.xml"},
      {"ppt/slides/slide1.xml", "../../../x.png", "x.png"},
      {"ppt/slides/slide1.xml", "media/image%201.png", "ppt/slides/media/image%201.png"},
      {"", "ppt/presentation.xml", "ppt/presentation.xml"},
      {"ppt/slides/slide1.xml", "..", "ppt"},
      {"ppt/slides/slide1.xml", "/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_relationship_target(c.source, c.target), c.expected) << c.target;

  EXPECT_EQ(relationship_part_path("ppt/slides/slide1.xml"), "ppt/slides/_rels/slide1.xml.rels");
  // The empty source stands for the package itself.
  EXPECT_EQ(relationship_part_path(""), "_rels/.rels");
  EXPECT_EQ(relationship_part_path("/x.xml"), "_rels/x.xml.rels");
  EXPECT_EQ(split_path_segments("/a//b/"), (std::vector<std::string_view>{"a", "b"}));
}

TEST(PresentationPackage, ReadsRelationships) {
  // Four entries survive: rId4 has no target and another has no Id, so both are skipped. rId5
  // counts although it is nested and prefixed, and of the two rId1 the later one wins.
  const std::string rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://x/officeDocument/2006/relationships/slideLayout" Target="../slideLayouts/slideLayout1.xml"/>)"
      R"(<Relationship Id="rId2" Type="hyperlink" Target="http://example.com/a b" TargetMode="External"/>)"
      R"(<Relationship Id="rId3" Target="media/x.png" TargetMode="external"/>)"
      R"(<Relationship Id="rId4" Type="a/image"/><Relationship Type="a/image" Target="y.png"/>)"
      R"(<Group><r:Relationship xmlns:r="r" Id="rId5" Type="a/chart" Target="../charts/chart1.xml"/></Group>)"
      R"(<Relationship Id="rId1" Type="a/slideLayout" Target="../slideLayouts/slideLayout2.xml"/>)"
      R"(</Relationships>)";
  auto package = open(make_zip({{"ppt/slides/_rels/slide1.xml.rels", rels},
                                {"_rels/.rels", R"(<Relationships><Relationship Id="a" Type="x/officeDocument" Target="/ppt/presentation.xml"/></Relationships>)"},
                                {"ppt/slides/_rels/slide2.xml.rels", R"(<!DOCTYPE r><Relationships><Relationship Id="a" Target="b"/></Relationships>)"},
                                {"ppt/slides/_rels/slide3.xml.rels", "<Relationships><Relationship"}}));
  auto map = read_part_relationships(package, "ppt/slides/slide1.xml");
  // Checked before the look-ups, since operator[] on a standard map would add a missing key.
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map["rId1"], (PackageRelationship{"slideLayout", "ppt/slideLayouts/slideLayout2.xml", false}));
  EXPECT_EQ(map["rId2"], (PackageRelationship{"hyperlink", "http://example.com/a b", true}));
  // Only the exact spelling "External" marks a target as external. With a small "e" it is resolved
  // like a path inside the package.
  EXPECT_EQ(map["rId3"], (PackageRelationship{"", "ppt/slides/media/x.png", false}));
  EXPECT_EQ(map["rId5"], (PackageRelationship{"chart", "ppt/charts/chart1.xml", false}));

  auto own = read_part_relationships(package, "");
  EXPECT_EQ(own["a"], (PackageRelationship{"officeDocument", "ppt/presentation.xml", false}));
  // A document type declaration rejects the whole part, even with a complete relationship in it.
  // Broken XML and a missing part end the same way, as an empty map.
  EXPECT_TRUE(read_part_relationships(package, "ppt/slides/slide2.xml").empty());
  EXPECT_TRUE(read_part_relationships(package, "ppt/slides/slide3.xml").empty());
  EXPECT_TRUE(read_part_relationships(package, "ppt/slides/slide9.xml").empty());
}

}  // namespace
}  // namespace quorla

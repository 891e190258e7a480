// PDF text strings, the XMP packet and the date forms: pure tables.
#include <gtest/gtest.h>

#include <map>

#include "pdf/helpers.h"
#include "pdf/strings.h"
#include "pdf/xmp.h"

namespace quorla {
namespace {

using namespace std::string_literals;

TEST(PdfStrings, EncodeAndDecode) {
  EXPECT_EQ(encode_pdf_text("Report"), "Report");
  // Text outside ASCII is written as UTF-16BE behind the mark FE FF. The s suffix keeps the zero
  // byte, at which a plain literal would end.
  EXPECT_EQ(encode_pdf_text("é"), "\xFE\xFF\x00\xE9"s);
  // One such character switches the whole string, so "a" becomes 00 61. U+1F600 minus 0x10000 is
  // 0xF600, which splits into D83D and DE00. The literal is broken before "a" because the escape
  // \x00 would otherwise take it in as a hex digit.
  EXPECT_EQ(encode_pdf_text("a😀"), "\xFE\xFF\x00" "a\xD8\x3D\xDE\x00"s);
  EXPECT_TRUE(pdf_text_needs_hex("é"));
  EXPECT_FALSE(pdf_text_needs_hex("Report"));
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The leading bytes choose the decoding: FE FF big-endian, FF FE little-endian, EF BB BF UTF-8,
  // and without a mark one character per byte. Bytes that stand for nothing become U+FFFD instead
  // of failing the string.
  const Case cases[] = {
      {"\xFE\xFF"s, ""},
      {"\xFE\xFF\x00\x41\x00"s, "A"},  // odd byte dropped
      {"\xFF\xFE\x41\x00"s, "A"},
      {"\xEF\xBB\xBFh\xC3\xA9"s, "hé"},
      {"\xEF\xBB\xBF\xFF"s, "\xEF\xBF\xBD"},
      {"\x80"s, "\xE2\x80\xA2"},       // U+2022
      {"\xA0"s, "\xE2\x82\xAC"},       // U+20AC
      {"\x9F"s, "\xEF\xBF\xBD"},       // undefined
      {"\x18"s, "\xCB\x98"},           // U+02D8
      {"\xAD"s, "\xC2\xAD"},           // same number
      {"Trip \xE9"s, "Trip é"},        // PDFDocEncoding and Latin-1 agree here
      {encode_pdf_text("Trip é"), "Trip é"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_pdf_text(c.bytes), c.text) << c.text;
}

TEST(PdfStrings, Utf16UnitsAndSurrogates) {
  // Units are read in pairs and an odd last byte is dropped: 00 41 42 gives the single unit
  // 0x0041, or 0x4100 in the other byte order.
  EXPECT_EQ(utf16_units_be("\x00\x41\x42"s), (std::vector<std::uint16_t>{0x0041}));
  EXPECT_EQ(utf16_units_le("\x00\x41\x42"s), (std::vector<std::uint16_t>{0x4100}));
  // A high surrogate followed by an ordinary unit must lose only itself: the A after it survives.
  const std::vector<std::uint16_t> lone_high = {0xD800, 0x0041}, lone_low = {0xDC00}, pair = {0xD83D, 0xDE00};
  EXPECT_EQ(utf16_to_string_lossy(lone_high), "\xEF\xBF\xBD" "A");
  EXPECT_EQ(utf16_to_string_lossy(lone_low), "\xEF\xBF\xBD");
  // The halves combine as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  EXPECT_EQ(utf16_to_string_lossy(pair), "😀");
  EXPECT_EQ(replace_char_in_text("", 'a', "b"), "");
  EXPECT_EQ(replace_char_in_text("xyz", 'a', "b"), "xyz");
}

TEST(PdfXmp, DatesAndPdfaValues) {
  // Missing parts are filled in: a bare year becomes 1 January at midnight, without a zone, and
  // "-05" gains ":00". A leading space and a doubled "D:" are accepted, but three digits are not a
  // year.
  const std::pair<const char*, std::optional<std::string>> to_xmp[] = {
      {"D:20240506070809+02'00'", "2024-05-06T07:08:09+02:00"},
      {"D:20240506070809Z", "2024-05-06T07:08:09Z"},
      {" D:D:20240506070809-05", "2024-05-06T07:08:09-05:00"},
      {"D:2024", "2024-01-01T00:00:00"},
      {"D:202", std::nullopt},
      {"", std::nullopt},
  };
  for (auto [in, out] : to_xmp) EXPECT_EQ(pdf_date_to_xmp(in), out) << in;
  // The display form is stricter than the XMP one. It drops seconds and zone, and needs at least a
  // full date: "D:2024", which converts above, is shown as it stands, and so is text that is no
  // date, spaces included.
  const std::pair<const char*, const char*> shown[] = {
      {"D:20240506070809+02'00'", "2024-05-06 07:08"},
      {"D:20240506", "2024-05-06"},
      {"D:2024", "D:2024"},
      {" odd ", " odd "},
  };
  for (auto [in, out] : shown) EXPECT_EQ(format_pdf_date(in), out) << in;

  // The value may be an attribute in either kind of quotes or an element, whose outer spaces are
  // trimmed. Empty values, the nine-digit one and the one with a hyphen count as absent.
  const std::pair<const char*, std::optional<std::string>> part[] = {
      {"<rdf:Description pdfaid:part=\"2\" pdfaid:conformance=\"B\"/>", "2"},
      {"<rdf:Description pdfaid:part='3'/>", "3"},
      {"<pdfaid:part> 1 </pdfaid:part>", "1"},
      {"pdfaid:part=\"\"", std::nullopt},
      {"pdfaid:part=\"123456789\"", std::nullopt},
      {"pdfaid:part=\"2-b\"", std::nullopt},
      {"pdfaid:part", std::nullopt},
      {"nothing here", std::nullopt},
  };
  for (auto [packet, value] : part) EXPECT_EQ(read_pdfaid_value(packet, "part"), value) << packet;
}

TEST(PdfXmp, PacketFromInfo) {
  // "D:1" is too short for a date, so ModDate must leave no element behind.
  std::map<std::string, std::string> info = {{"Title", " Q & A <news> "}, {"Author", "Ann"},
                                             {"CreationDate", "D:20240506070809Z"}, {"ModDate", "D:1"}};
  auto lookup = [&](std::string_view key) -> std::optional<std::string> {
    auto it = info.find(std::string(key));
    return it == info.end() ? std::nullopt : std::optional(it->second);
  };
  // The old packet has conformance before part, yet the new one writes part first: the values are
  // read out and written afresh, not copied as text.
  const std::string packet = write_xmp_packet(lookup, "<x pdfaid:conformance='B' pdfaid:part='2'/>");
  EXPECT_TRUE(packet.starts_with("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"));
  EXPECT_TRUE(packet.ends_with("</x:xmpmeta>\n<?xpacket end=\"w\"?>"));
  // One unbroken string checks more than presence: it fixes the order and leaves no room for a
  // modification date between CreateDate and pdfaid:part. The title keeps its outer spaces, and
  // its &, < and > are escaped.
  EXPECT_NE(packet.find("   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\"> Q &amp; A &lt;news&gt; </rdf:li></rdf:Alt></dc:title>\n"
                        "   <dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>\n"
                        "   <xmp:CreateDate>2024-05-06T07:08:09Z</xmp:CreateDate>\n"
                        "   <pdfaid:part>2</pdfaid:part>\n"
                        "   <pdfaid:conformance>B</pdfaid:conformance>\n  </rdf:Description>"),
            std::string::npos)
      << packet;
  EXPECT_NE(packet.find(" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">"), std::string::npos);
  // No usable entries, no old packet: an empty description and three namespaces.
  const std::string empty = write_xmp_packet([](std::string_view) { return std::optional<std::string>(); }, std::nullopt);
  // The xmp namespace closes the tag and the end tag follows at once, so there are no properties
  // and no fourth namespace.
  EXPECT_NE(empty.find("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n  </rdf:Description>"), std::string::npos) << empty;
  EXPECT_EQ(empty.find("pdfaid"), std::string::npos);
}

}  // namespace
}  // namespace quorla

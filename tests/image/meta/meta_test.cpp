// Photo metadata in memory: reading each container, the listing's values and groups, the checked
// edits and the XMP text search, the three writers and the three cleaners. Files are small byte
// structures written here, so each case shows exactly the layout it is about; the driver tests
// check real files with exiftool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <zlib.h>

#include "image/container.h"
#include "image/jpeg_strip_file.h"
#include "image/meta.h"

namespace quorla {
namespace {

using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

// Takes a view, so a literal with zero bytes inside must be passed with its length; a plain
// literal would end at the first zero.
Bytes meta_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// An ASCII entry stores its closing zero and counts it: "Hello" has a count of 6. The fields of
// ExifEntry are given as value, count, tag, type.
ExifEntry ascii(std::uint16_t tag, std::string_view text) {
  Bytes v = meta_bytes(text);
  v.push_back(0);
  return ExifEntry{v, static_cast<std::uint32_t>(v.size()), tag, 2};
}
Bytes le32(std::uint32_t v) { return {Bytes::value_type(v), Bytes::value_type(v >> 8), Bytes::value_type(v >> 16), Bytes::value_type(v >> 24)}; }
Bytes be32(std::uint32_t v) { return {Bytes::value_type(v >> 24), Bytes::value_type(v >> 16), Bytes::value_type(v >> 8), Bytes::value_type(v)}; }
// Little-endian rationals.
ExifEntry rationals(std::uint16_t tag, std::vector<std::pair<std::uint32_t, std::uint32_t>> values, std::uint16_t type = 5) {
  // Each rational takes eight bytes, numerator first. The count is the number of pairs, not of
  // bytes, so three pairs are 24 bytes with a count of 3.
  Bytes v;
  for (auto [n, d] : values) append(v, le32(n)), append(v, le32(d));
  return ExifEntry{v, static_cast<std::uint32_t>(values.size()), tag, type};
}
// Two bytes per value, low byte first. The count is again the number of values.
ExifEntry shorts(std::uint16_t tag, std::vector<std::uint16_t> values) {
  Bytes v;
  for (auto x : values) v.push_back(std::uint8_t(x)), v.push_back(std::uint8_t(x >> 8));
  return ExifEntry{v, static_cast<std::uint32_t>(values.size()), tag, 3};
}

// Fills the two directories most cases need. Tests that want GPS entries, a thumbnail or a second
// directory set those fields afterwards.
ExifData exif_with(std::vector<ExifEntry> ifd0, std::vector<ExifEntry> exif = {}) {
  ExifData d;
  d.ifd0 = std::move(ifd0);
  d.exif = std::move(exif);
  return d;
}

// --- JPEG structures: SOI, segments, a frame header, a scan, EOI.
Bytes segment(std::uint8_t marker, const Bytes& data) {
  // The size covers its own two bytes, so 14 bytes of data are stored as 00 10.
  Bytes s{0xFF, marker, std::uint8_t((data.size() + 2) >> 8), std::uint8_t(data.size() + 2)};
  append(s, data);
  return s;
}
// Goes through the program's own block writer, so tests can compare whole segments without
// spelling out the directory layout.
Bytes exif_segment(const ExifData& d) {
  Bytes data = meta_bytes(std::string_view("Exif\0\0", 6));
  append(data, write_exif_block(d, true));
  return segment(0xE1, data);
}
// Uses the signature constant of the code under test. An empty packet leaves the bare signature,
// which the reading test relies on.
Bytes xmp_segment(std::string_view packet) {
  Bytes data = meta_bytes(kJpegXmpSignature);
  append(data, meta_bytes(packet));
  return segment(0xE1, data);
}
// The explicit 14 keeps the zero bytes of the literal in the payload.
const Bytes kJfif = segment(0xE0, meta_bytes(std::string_view("JFIF\0\1\1\0\0\1\0\1\0\0", 14)));
// A 16 x 16 picture with one component, the smallest header these tests need.
const Bytes kFrame = segment(0xC0, {8, 0, 16, 0, 16, 1, 1, 0x11, 0});
// The data after the scan header holds a stuffed FF 00 and a restart marker before the end marker
// FF D9. Code that took any 0xFF for the end of the scan would stop early and fail the byte
// comparisons.
const Bytes kScan = [] {
  Bytes s = segment(0xDA, {1, 1, 0, 0, 63, 0});
  append(s, {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xD9});
  return s;
}();

// The caller's segments go between the start marker and the frame header, so each file built here
// is a complete picture whatever metadata is passed.
Bytes jpeg(const std::vector<Bytes>& segments) {
  Bytes out{0xFF, 0xD8};
  for (const auto& s : segments) append(out, s);
  append(out, kFrame);
  append(out, kScan);
  return out;
}

// The markers of the segments before the scan, in order.
std::vector<int> markers(const Bytes& file) {
  std::vector<int> out;
  // Starts behind the two start bytes and steps by the marker's two bytes plus the stored size. A
  // size of 16 moves from 2 to 20. It stops at the scan, whose data has no size to step by, and it
  // expects no fill bytes between segments.
  for (std::size_t pos = 2; pos + 4 <= file.size() && file[pos + 1] != 0xDA;) {
    out.push_back(file[pos + 1]);
    pos += 2 + (std::size_t{file[pos + 2]} << 8 | file[pos + 3]);
  }
  return out;
}

// --- PNG chunks, with good or deliberately wrong CRCs.
Bytes png_chunk(std::string_view type, const Bytes& data, bool good_crc = true) {
  // Unlike the size in a JPEG segment, a PNG length counts the data alone, not itself, the type or
  // the CRC.
  Bytes c = be32(static_cast<std::uint32_t>(data.size()));
  append(c, meta_bytes(type));
  append(c, data);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  append(c, be32(good_crc ? static_cast<std::uint32_t>(crc) : 0x12345678));
  return c;
}
// The caller's chunks stand between IHDR and IDAT. IHDR is 13 filler bytes, since these tests
// never decode the picture. Without `end` the file stops after IDAT, as a cut file would.
Bytes png(const std::vector<Bytes>& chunks, bool end = true) {
  Bytes out(std::begin(kPngSignature), std::end(kPngSignature));
  append(out, png_chunk("IHDR", Bytes(13, 1)));
  for (const auto& c : chunks) append(out, c);
  append(out, png_chunk("IDAT", {1, 2, 3}));
  if (end) append(out, png_chunk("IEND", {}));
  return out;
}
Bytes itxt_xmp(std::string_view packet, std::uint8_t flag = 0) {
  Bytes d = meta_bytes(kPngXmpKeyword);
  // These five bytes end the keyword, give the compression flag and method, and leave the language
  // and the translated keyword empty. The packet follows directly. A flag of 1 marks the text as
  // compressed although it is stored plain here.
  append(d, {0, flag, 0, 0, 0});
  append(d, meta_bytes(packet));
  return png_chunk("iTXt", d);
}
// A file that cannot be listed gives an empty vector, so comparing it with the expected types
// fails instead of reading a missing result.
std::vector<std::string> png_types(const Bytes& file) {
  std::vector<std::string> out;
  auto chunks = list_png_chunks(file);
  if (chunks)
    for (const auto& c : *chunks) out.emplace_back(c.type.begin(), c.type.end());
  return out;
}
// Recomputes each CRC from the bytes in the file. The walk begins behind the 8-byte signature, and
// 12 is the fixed cost of a chunk: length, type and CRC at four bytes each.
bool png_crcs_good(const Bytes& file) {
  for (std::size_t pos = 8; pos + 12 <= file.size();) {
    std::uint32_t len = std::uint32_t{file[pos]} << 24 | file[pos + 1] << 16 | file[pos + 2] << 8 | file[pos + 3];
    // The sum starts at the type and covers 4 + len bytes; the length field is left out.
    uLong crc = crc32(0, file.data() + pos + 4, 4 + len);
    Bytes stored(file.begin() + pos + 8 + len, file.begin() + pos + 12 + len);
    if (stored != be32(static_cast<std::uint32_t>(crc))) return false;
    pos += 12 + len;
  }
  return true;
}

// --- WEBP chunks.
Bytes webp(const std::vector<std::pair<std::string, Bytes>>& chunks) {
  Bytes body;
  // A type must have four characters, which is why "VP8 " and "XMP " are written with a trailing
  // blank.
  for (const auto& [type, data] : chunks) write_webp_chunk(body, FourCC{type[0], type[1], type[2], type[3]}, data);
  return wrap_webp_chunks(body);
}
std::vector<std::string> webp_types(const Bytes& file) {
  std::vector<std::string> out;
  if (auto chunks = list_webp_chunks(file))
    for (const auto& c : *chunks) out.emplace_back(c.type.begin(), c.type.end());
  return out;
}
// A "VP8 " key frame header of a 300 x 200 picture.
Bytes vp8_frame() { return {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x2C, 0x01, 0xC8, 0x00, 0, 0}; }

// Gives the first row with this key in any group. A missing key gives JSON null, so a comparison
// on the result fails with a message and the remaining checks still run.
json field(const json& listing, std::string_view key) {
  for (const auto& g : listing["groups"])
    for (const auto& f : g["fields"])
      if (f["key"] == key) return f;
  return nullptr;
}
// Keeps the listing's order, so the tests check the order of the groups along with their names.
std::vector<std::string> group_names(const json& listing) {
  std::vector<std::string> out;
  for (const auto& g : listing["groups"]) out.push_back(g["name"]);
  return out;
}

// ----- reading

TEST(PhotoMetadataRead, JpegTakesFirstReadableExifAndFirstXmp) {
  // The signature is right, but the first directory is said to lie at offset 255 of an 8-byte
  // block. The reader has to pass over this segment and go on to the next.
  Bytes broken = segment(0xE1, meta_bytes(std::string_view("Exif\0\0MM\0\x2a\0\0\0\xff", 14)));
  const Bytes file = jpeg({kJfif, broken, exif_segment(exif_with({ascii(271, "Second")})),
                           exif_segment(exif_with({ascii(271, "Third")})), xmp_segment(""), xmp_segment("<later/>")});
  // Both spellings are accepted as format names. The names further down differ by case, by a dot
  // or by being another format, and they give an empty record: the match is exact.
  for (auto format : {"jpg", "jpeg"}) {
    PhotoMetadata m = read_photo_metadata(file, format);
    ASSERT_TRUE(m.exif);
    // The stored value keeps its closing zero; it is taken off later, when the listing makes text
    // of it.
    EXPECT_EQ(text_of(m.exif->ifd0.at(0).value), std::string("Second\0", 7));
    ASSERT_TRUE(m.xmp);
    EXPECT_EQ(*m.xmp, "");  // the bare signature is an empty packet, not a missing one
    EXPECT_FALSE(m.icc);
  }
  for (auto format : {"JPG", ".jpg", "gif"}) {
    PhotoMetadata m = read_photo_metadata(file, format);
    EXPECT_FALSE(m.exif || m.xmp || m.icc) << format;
  }
}

TEST(PhotoMetadataRead, PngTextsProfileAndXmpChunks) {
  // Longer than the 200 characters kept for a text, so the cut shows.
  const std::string long_text(300, 'x');
  Bytes good_xmp = itxt_xmp("<good/>");
  const Bytes file = png({png_chunk("tEXt", meta_bytes(std::string_view("Comment\0Hello", 13))),
                          png_chunk("tEXt", meta_bytes("no zero byte")),
                          png_chunk("tEXt", meta_bytes("Long" + std::string(1, '\0') + long_text)),
                          png_chunk("zTXt", meta_bytes(std::string_view("Packed\0\0xyz", 11))),
                          png_chunk("iCCP", meta_bytes(std::string_view("p\0\0abc", 6))),
                          itxt_xmp("<compressed/>", 1), good_xmp, png_chunk("iTXt", meta_bytes(std::string_view("Title\0\0\0\0\0T", 11)))},
                         true);
  PhotoMetadata m = read_photo_metadata(file, "png");
  // Four texts come from six text chunks that are not usable XMP or lack nothing: Comment, Long,
  // Packed and Title. The chunk with no zero byte has no end to its keyword and is skipped, and
  // the XMP chunks are not listed as texts.
  ASSERT_EQ(m.png_texts.size(), 4u);
  EXPECT_EQ(m.png_texts[0], (std::pair<std::string, std::string>{"Comment", "Hello"}));
  EXPECT_EQ(m.png_texts[1].second, std::string(200, 'x'));
  // A zTXt chunk is listed by its keyword with an empty value, and so is the iTXt chunk below,
  // even though that one holds a letter of plain text.
  EXPECT_EQ(m.png_texts[2], (std::pair<std::string, std::string>{"Packed", ""}));
  EXPECT_EQ(m.png_texts[3], (std::pair<std::string, std::string>{"Title", ""}));
  // The profile appears as a single zero byte, not as the chunk's own data: it tells that a
  // profile is there.
  EXPECT_EQ(m.icc, Bytes{0});
  // The packet flagged as compressed came first and is not taken; the plain one after it is.
  EXPECT_EQ(m.xmp, "<good/>");

  // A malformed XMP chunk after a good one clears it; without IEND the chunks are read as they stand.
  Bytes cut = meta_bytes(kPngXmpKeyword);
  // The language "en" has no closing zero, so the place where the packet begins cannot be found.
  append(cut, {0, 0, 0, 'e', 'n'});
  EXPECT_FALSE(read_photo_metadata(png({good_xmp, png_chunk("iTXt", cut)}), "png").xmp);
  PhotoMetadata unended = read_photo_metadata(png({good_xmp, png_chunk("eXIf", write_exif_block(exif_with({ascii(271, "M")}), true))}, false), "png");
  EXPECT_EQ(unended.xmp, "<good/>");
  EXPECT_TRUE(unended.exif);
}

// WEBP goes the other way from JPEG: there the first readable EXIF counts, here the last chunk
// does.
TEST(PhotoMetadataRead, WebpLaterChunksReplaceEarlierOnes) {
  const Bytes first = write_exif_block(exif_with({ascii(271, "One")}), true);
  const Bytes second = write_exif_block(exif_with({ascii(271, "Two")}), true);
  PhotoMetadata m = read_photo_metadata(webp({{"VP8 ", vp8_frame()}, {"EXIF", first}, {"EXIF", second}, {"XMP ", meta_bytes("<x/>")}, {"ICCP", {1, 2, 3}}}), "webp");
  ASSERT_TRUE(m.exif);
  EXPECT_EQ(text_of(m.exif->ifd0.at(0).value), std::string("Two\0", 4));
  EXPECT_EQ(m.xmp, "<x/>");
  EXPECT_EQ(m.icc, (Bytes{1, 2, 3}));
  // The last chunk decides even when it cannot be read. Two stray bytes after a good chunk leave
  // the file with no EXIF at all.
  EXPECT_FALSE(read_photo_metadata(webp({{"EXIF", first}, {"EXIF", {1, 2}}}), "webp").exif);
}

// ----- listing

TEST(PhotoMetadataList, EmptyRecordOffersTheThreeDescriptionRows) {
  // The file rows are made by the caller and come back unchanged as the first group.
  json file = json::array({metadata_field_json("file:name", "Name", "a.jpg", false, false)});
  json listing = list_photo_metadata(PhotoMetadata{}, file);
  EXPECT_EQ(group_names(listing), (std::vector<std::string>{"File", "Description"}));
  EXPECT_EQ(listing["groups"][0]["fields"], file);
  const json rows = listing["groups"][1]["fields"];
  ASSERT_EQ(rows.size(), 3u);
  // An empty row carries the flags true and false, where a filled one such as Camera make in the
  // next test carries true and true: a value can be set, but there is nothing to remove yet.
  EXPECT_EQ(rows[0], metadata_field_json("exif:0x010E", "Description", "", true, false));
  EXPECT_EQ(rows[1]["key"], "exif:0x013B");
  EXPECT_EQ(rows[2]["key"], "exif:0x8298");
}

// One record with many kinds of entry, so that formatting, labels, flags and the order of the
// groups are checked together.
TEST(PhotoMetadataList, ValuesLabelsAndGroupOrder) {
  ExifData d = exif_with({ExifEntry{{1, 2, 3}, 3, 41985, 7}, ascii(271, std::string("Acme\0", 5)), ExifEntry{Bytes(7, 'x'), 7, 272, 7},
                          shorts(274, {6}), shorts(296, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), ExifEntry{{}, 0, 315, 7}},
                         {rationals(33434, {{1, 250}}), rationals(33437, {{28, 10}}), rationals(37386, {{425, 100}}),
                          ascii(42016, "id")});
  // One byte more than 1024, to show which way the size is rounded.
  d.thumbnail = Bytes(1025, 0);
  // The references S and W make the two coordinates negative.
  d.gps = {ascii(1, "S"), rationals(2, {{48, 1}, {51, 1}, {2952, 100}}), ascii(3, "W"), rationals(4, {{2, 1}, {17, 1}, {4032, 100}})};
  PhotoMetadata m;
  m.exif = d;
  m.png_texts = {{"Comment", "Hi"}};
  json listing = list_photo_metadata(m, json::array());
  EXPECT_EQ(group_names(listing), (std::vector<std::string>{"File", "Description", "Camera", "Photo", "Location", "Text", "Other"}));
  // The entry ends in two zero bytes, one from the literal and one from ascii(); neither reaches
  // the shown text.
  EXPECT_EQ(field(listing, "exif:0x010F"), metadata_field_json("exif:0x010F", "Camera make", "Acme", true, true));
  // A value stored as type 7 is not shown as text, even where it would be readable; the row gives
  // its size.
  EXPECT_EQ(field(listing, "exif:0x0110"), metadata_field_json("exif:0x0110", "Camera model", "7 bytes", false, true));
  EXPECT_EQ(field(listing, "exif:0x0112"), metadata_field_json("exif:0x0112", "Orientation", "6", false, false));
  // Ten numbers are stored and the first eight are shown.
  EXPECT_EQ(field(listing, "exif:0x0128")["value"], "1 2 3 4 5 6 7 8");
  // A tag without a name of its own is labelled with its number in hexadecimal.
  EXPECT_EQ(field(listing, "exif:0x0128")["label"], "Tag 0x0128");
  EXPECT_EQ(field(listing, "exif:0xA401")["label"], "Tag 0xA401");
  EXPECT_EQ(field(listing, "exif:0x829A")["value"], "1/250 s");
  EXPECT_EQ(field(listing, "exif:0x829D")["value"], "f/2.8");
  EXPECT_EQ(field(listing, "exif:0x920A")["value"], "4.25 mm");
  EXPECT_EQ(field(listing, "exif:0xA420")["label"], "Unique image ID");
  // Degrees, minutes and seconds become one decimal number: 48 + 51/60 + 29.52/3600 = 48.85820,
  // and 2 + 17/60 + 40.32/3600 = 2.29453.
  EXPECT_EQ(field(listing, "gps"), metadata_field_json("gps", "Location", "-48.85820, -2.29453", false, true));
  // 1025 bytes are 2 KB because sizes are rounded up to whole kilobytes.
  EXPECT_EQ(field(listing, "thumbnail")["value"], "2 KB");
  EXPECT_EQ(field(listing, "png:Comment"), metadata_field_json("png:Comment", "Comment", "Hi", false, true));
  // An Artist entry of any type takes away the empty Artist row; Description and Copyright stay.
  int artist_rows = 0;
  for (const auto& f : listing["groups"][1]["fields"]) artist_rows += f["key"] == "exif:0x013B";
  EXPECT_EQ(artist_rows, 1);
  EXPECT_EQ(field(listing, "exif:0x8298")["value"], "");
}

// Exposure times keep the fraction for 1/250 and 1/3, while 5/2 is written as 2.5 and 2/1 as 2. A
// zero denominator gives an empty value without the unit, so nothing is divided by zero.
TEST(PhotoMetadataList, ExposureTimesDecimalsAndLocations) {
  struct Case {
    std::uint32_t n, d;
    const char* shown;
  };
  for (const Case& c : {Case{1, 250, "1/250 s"}, Case{1, 3, "1/3 s"}, Case{5, 2, "2.5 s"}, Case{2, 1, "2 s"},
                        Case{0, 1, "0 s"}, Case{1, 0, ""}}) {
    PhotoMetadata m;
    m.exif = exif_with({}, {rationals(33434, {{c.n, c.d}})});
    EXPECT_EQ(field(list_photo_metadata(m, json::array()), "exif:0x829A")["value"], c.shown) << c.n << "/" << c.d;
  }
  // Two decimals are kept and trailing zeros dropped. A value rounded to nothing keeps its sign,
  // so -0.001 becomes "-0".
  for (auto [x, shown] : {std::pair{2.8, "2.8"}, {5.0, "5"}, {4.25, "4.25"}, {0.001, "0"}, {-0.001, "-0"}, {100.0, "100"}})
    EXPECT_EQ(format_exif_decimal(x), shown);

  PhotoMetadata m;
  m.exif = exif_with({});
  // The reference letter may be lower case: "e" is read as east and the longitude stays positive.
  m.exif->gps = {ascii(1, "N"), rationals(2, {{48, 1}, {51, 1}, {2952, 100}}), ascii(3, "e"), rationals(4, {{2, 1}, {17, 1}, {4032, 100}})};
  EXPECT_EQ(field(list_photo_metadata(m, json::array()), "gps")["value"], "48.85820, 2.29453");
  // A GPS record without latitude and longitude still gets its row, so that the user can see it
  // and remove it.
  m.exif->gps = {rationals(6, {{35, 1}})};
  EXPECT_EQ(field(list_photo_metadata(m, json::array()), "gps")["value"], "Saved");
}

TEST(PhotoMetadataList, XmpValues) {
  PhotoMetadata m;
  m.xmp = "<x:xmpmeta><rdf:Description dc:title=\"Tom &amp; Jerry\" xmp:Rating=\"a &lt;b\">"
          "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">one\n   two\t three</rdf:li></rdf:Alt></dc:description>"
          "</rdf:Description></x:xmpmeta>";
  json listing = list_photo_metadata(m, json::array());
  // An attribute value is shown with its entities decoded, and this row can be edited.
  EXPECT_EQ(field(listing, "xmp:dc:title"), metadata_field_json("xmp:dc:title", "Title", "Tom & Jerry", true, true));
  // The Rating text is not shown; the row says that something is stored and is not editable.
  EXPECT_EQ(field(listing, "xmp:xmp:Rating"), metadata_field_json("xmp:xmp:Rating", "Rating", "Saved", false, true));
  // The text comes from the list item inside the element. Line breaks, tabs and runs of blanks
  // become single blanks.
  EXPECT_EQ(field(listing, "xmp:dc:description")["value"], "one two three");
  EXPECT_EQ(field(listing, "xmp"), metadata_field_json("xmp", "All XMP data", "1 KB", false, true));
  m.xmp = "<nothing/>";
  // Ten bytes still count as 1 KB, and a packet without any known property keeps the row for the
  // whole packet.
  EXPECT_EQ(field(list_photo_metadata(m, json::array()), "xmp")["value"], "1 KB");
}

// ----- edits

TEST(MetadataEdits, SettingsRefusalsInOrder) {
  struct Case {
    json settings;
    std::string message;
  };
  // 70 characters long, to show that a message quotes at most the first 60 of a name. For the png
  // name further down, that is 4 of prefix and 56 of keyword.
  const std::string long_name = "exif:0x" + std::string(63, 'Z');
  const Case cases[] = {
      {{{"remove", "gps"}}, "The list of fields to remove is not readable."},
      {{{"remove", {"gps", 3}}}, "The list of fields to remove is not readable."},
      {{{"remove", {long_name}}}, "Quorla does not know the metadata field " + long_name.substr(0, 60) + "."},
      {{{"remove", {"exif:0x12"}}}, "Quorla does not know the metadata field exif:0x12."},
      {{{"remove", {"png:" + std::string(86, 'k')}}}, "Quorla does not know the metadata field png:" + std::string(56, 'k') + "."},
      {{{"set", {"exif:0x010E", "x"}}}, "The new metadata values are not readable."},
      {{{"set", "x"}}, "The new metadata values are not readable."},
      {{{"set", {{"nonsense", 1}}}}, "The new value for nonsense is not text."},
      {{{"set", {{"exif:0x0112", "1"}}}}, "The field exif:0x0112 cannot be changed."},
      {{{"set", {{"xmp:dc:format", "x"}}}}, "The field xmp:dc:format cannot be changed."},
      {{{"set", {{"exif:0x010E", std::string(2001, 'a')}}}}, "The new value for exif:0x010E is too long."},
      {{{"set", {{"exif:0x010E", std::string("a\0b", 3)}}}}, "The new value for exif:0x010E is too long."},
      {{{"set", {{"exif:0x9003", "6/5/2024 10:11:12"}}}}, "Dates are written as 2024:05:06 07:08:09."},
      {{{"set", {{"exif:0x9003", "2024 5 6 7"}}}}, "Dates are written as 2024:05:06 07:08:09."},
      {{{"set", {{"exif:0x9003", "1799:01:01 00:00"}}}}, "Dates are written as 2024:05:06 07:08:09."},
      {{{"set", {{"exif:0x9003", "2201:01:01 00:00"}}}}, "Dates are written as 2024:05:06 07:08:09."},
      {{{"set", {{"exif:0x9003", "99999999999:01:01 00:00"}}}}, "Dates are written as 2024:05:06 07:08:09."},
  };
  for (const auto& c : cases) {
    auto r = apply_metadata_edits(c.settings);
    ASSERT_FALSE(r) << c.settings.dump();
    EXPECT_EQ(r.error(), c.message) << c.settings.dump();
  }
  // Accepted: the limits, the date rule and its only name, the caps of 500 and 100 entries.
  json remove = json::array();
  // The names are identical, and 500 are still counted: repeats are not merged. The unknown name
  // added behind them raises no error because reading stops at the cap.
  for (int i = 0; i < 500; ++i) remove.push_back("png:" + std::string(85, 'k'));
  remove.push_back("not a field");
  auto capped = apply_metadata_edits({{"remove", remove}});
  ASSERT_TRUE(capped) << capped.error();
  EXPECT_EQ(capped->remove.size(), 500u);
  json many = json::object();
  // The growing run of zeros makes 100 different keys for one and the same tag. They stay separate
  // entries, since the cap counts names and not fields.
  for (int i = 0; i < 100; ++i) many["exif:0x" + std::string(i, '0') + "10E"] = "x";
  many["zzz"] = 5;  // the 101st name in byte order is not looked at
  auto set_capped = apply_metadata_edits({{"set", many}});
  ASSERT_TRUE(set_capped) << set_capped.error();
  EXPECT_EQ(set_capped->set.size(), 100u);

  auto ok = apply_metadata_edits({{"remove", {"exif:0x0112", "xmp", "gps", "thumbnail", "xmp:dc:title", "exif:0xa420"}},
                                  {"set",
                                   {{"exif:0x9003", " 2024-5-6 7:08 "},
                                    {"xmp:xmp:CreateDate", "whenever"},
                                    {"exif:0x10e", std::string(2000, 'a')},
                                    {"exif:0x9003x", "1"}}}});
  ASSERT_FALSE(ok);  // "exif:0x9003x" is not a settable name
  // The same kind of request without the bad name. One refused entry had made the whole request
  // fail, the good ones included.
  ok = apply_metadata_edits({{"remove", {"exif:0x0112", "png:" + std::string(85, 'k')}},
                             {"set", {{"exif:0x9003", " 2024-5-6 7:08 "}, {"xmp:xmp:CreateDate", " whenever "}, {"exif:0x10e", std::string(2000, 'a')}}}});
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->set.size(), 3u);
  // Values come in the byte order of their names, the order in which the JSON object keeps its
  // keys, and a name stays as it was spelled.
  EXPECT_EQ(ok->set[0], (std::pair<std::string, std::string>{"exif:0x10e", std::string(2000, 'a')}));
  // The EXIF date is trimmed, padded to two digits and given zero seconds.
  EXPECT_EQ(ok->set[1], (std::pair<std::string, std::string>{"exif:0x9003", "2024:05:06 07:08:00"}));
  // The date rule does not reach this XMP property: its text is trimmed and otherwise left alone.
  EXPECT_EQ(ok->set[2], (std::pair<std::string, std::string>{"xmp:xmp:CreateDate", "whenever"}));
  EXPECT_EQ(ok->remove, (std::vector<std::string>{"exif:0x0112", "png:" + std::string(85, 'k')}));
  EXPECT_TRUE(apply_metadata_edits({{"set", {{"exif:0x9003", "2200:12:31 23:59:59"}}}}));
  // No settings at all is a valid request that changes nothing.
  EXPECT_TRUE(apply_metadata_edits(nullptr));
  // An empty array is accepted for "set", where the array with entries in the cases above is
  // refused.
  auto empty = apply_metadata_edits({{"set", json::array()}, {"remove", json::array()}});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->set.empty() && empty->remove.empty());
}

// The search works on plain text, not on a parsed tree, so the cases cover what could be mistaken
// for a property: a longer name with the same start, an attribute without white space before it,
// and values or elements that never end.
TEST(MetadataEdits, XmpPropertyForms) {
  struct Case {
    std::string packet;
    const char* name;
    std::string whole, value;  // empty whole: not found
  };
  // The whole range of an attribute takes in the white space before it, so that cutting it out
  // leaves no gap. For an element it runs from the opening to the closing tag, while the value is
  // the text of the first list item, if there is one.
  const Case cases[] = {
      {"<d a=\"1\"\n  dc:title=\"T\"/>", "dc:title", "\n  dc:title=\"T\"", "T"},
      {"<d a=\"1\"dc:title=\"T\"/>", "dc:title", "", ""},  // directly after a quote: not an attribute
      {"dc:title=\"T\" <dc:title>E</dc:title>", "dc:title", "<dc:title>E</dc:title>", "E"},
      {"<d dc:title=\"open", "dc:title", "", ""},
      {"<dc:title><rdf:Alt><rdf:li xml:lang=\"x\">A</rdf:li><rdf:li>B</rdf:li></rdf:Alt></dc:title>", "dc:title",
       "<dc:title><rdf:Alt><rdf:li xml:lang=\"x\">A</rdf:li><rdf:li>B</rdf:li></rdf:Alt></dc:title>", "A"},
      {"<dc:titles>x</dc:titles><dc:title/>", "dc:title", "<dc:title/>", ""},
      {"<dc:title>no end", "dc:title", "", ""},
      {"<dc:title", "dc:title", "", ""},
  };
  for (const auto& c : cases) {
    auto at = find_xmp_property(c.packet, c.name);
    if (c.whole.empty()) {
      EXPECT_FALSE(at) << c.packet;
      continue;
    }
    ASSERT_TRUE(at) << c.packet;
    // Both ranges are offsets into the packet with the end excluded: the outer one serves removal,
    // the inner one replacement.
    EXPECT_EQ(c.packet.substr(at->start, at->end - at->start), c.whole);
    EXPECT_EQ(c.packet.substr(at->value_start, at->value_end - at->value_start), c.value);
  }
}

TEST(MetadataEdits, AppliedToExifAndXmp) {
  // The record holds something for each kind of edit: tags to replace and to drop, GPS both as
  // EXIF and in two XMP forms, a thumbnail with its directory, and a list with two items.
  PhotoMetadata m;
  m.exif = exif_with({ascii(271, "Old"), shorts(274, {6})}, {ascii(42016, "id")});
  m.exif->gps = {ascii(1, "N")};
  m.exif->thumbnail = Bytes(10, 1);
  m.exif->ifd1 = {shorts(259, {6})};
  m.xmp = "<r dc:title=\"Old\" exif:GPSLatitude=\"1\"><exif:GPSLatitude>2</exif:GPSLatitude>"
          "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">R</rdf:li><rdf:li>S</rdf:li></rdf:Alt></dc:rights><dc:subject/></r>";
  MetadataEdits e;
  // Tag 0x010F is also set in the next line. Removals are carried out first, otherwise the new
  // value would be lost again.
  e.remove = {"gps", "thumbnail", "exif:0xa420", "png:Comment", "exif:0x010F"};
  e.set = {{"exif:0x010F", "New"}, {"exif:0x9003", "2024:05:06 07:08:00"}, {"xmp:dc:rights", "A & <B>"}, {"xmp:dc:title", "\"x'"}};
  auto r = edit_xmp_packet(m, e);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->exif);
  EXPECT_TRUE(r->exif->gps.empty());
  EXPECT_FALSE(r->exif->thumbnail);
  // Directory 1 describes the thumbnail, so it is emptied along with it.
  EXPECT_TRUE(r->exif->ifd1.empty());
  ASSERT_EQ(r->exif->ifd0.size(), 2u);
  EXPECT_EQ(r->exif->ifd0[1].tag, 271);  // removed, then appended anew
  EXPECT_EQ(text_of(r->exif->ifd0[1].value), std::string("New\0", 4));
  ASSERT_EQ(r->exif->exif.size(), 1u);
  // 36867 is 0x9003, the date just set; it goes into the Exif directory, from which the image ID
  // was removed.
  EXPECT_EQ(r->exif->exif[0].tag, 36867);
  // This record has no PNG texts. The keyword is handed on for the PNG writer, which drops the
  // matching chunks while copying.
  EXPECT_EQ(r->png_text_keywords, std::vector<std::string>{"Comment"});
  // Both GPS forms are gone, since "gps" covers XMP as well. In the attribute the double quote is
  // escaped and the apostrophe is not; in the element the ampersand and both angle brackets are.
  // Just the first list item changes.
  EXPECT_EQ(*r->xmp, "<r dc:title=\"&quot;x'\"><dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">A &amp; &lt;B&gt;</rdf:li>"
                     "<rdf:li>S</rdf:li></rdf:Alt></dc:rights><dc:subject/></r>");
  EXPECT_EQ(m.exif->ifd0.size(), 2u);  // the record given is not changed

  struct Refusal {
    MetadataEdits edits;
    bool with_xmp;
    const char* message;
  };
  // Edits are written as set first, then remove. Two of the refusals follow from removals running
  // first: once the packet or the title has gone, there is nothing left to set a value in. The
  // empty dc:subject and the absent dc:creator are refused alike, as no new property is added to a
  // packet.
  const Refusal refusals[] = {
      {{{}, {"exif:0x0112"}}, false, "The orientation decides which way up the photo shows, so it stays."},
      {{{{"xmp:dc:title", "x"}}, {}}, false, "This file has no XMP data to change."},
      {{{{"xmp:dc:title", "x"}}, {"xmp"}}, true, "This file has no XMP data to change."},
      {{{{"xmp:dc:subject", "x"}}, {}}, true, "The dc:subject value in this file cannot be changed."},
      {{{{"xmp:dc:creator", "x"}}, {}}, true, "The dc:creator value in this file cannot be changed."},
      {{{{"xmp:dc:title", "x"}}, {"xmp:dc:title"}}, true, "The dc:title value in this file cannot be changed."},
  };
  for (const auto& c : refusals) {
    PhotoMetadata p;
    // The packet is still the original one here, because the edit above worked on a copy.
    if (c.with_xmp) p.xmp = m.xmp;
    auto failed = edit_xmp_packet(p, c.edits);
    ASSERT_FALSE(failed) << c.message;
    EXPECT_EQ(failed.error(), c.message);
  }

  // A new record is little-endian with one ASCII entry; a blank value removes; an emptied record goes.
  PhotoMetadata none;
  auto made = edit_xmp_packet(none, {{{"exif:0x010E", "Hello"}}, {}});
  ASSERT_TRUE(made && made->exif);
  EXPECT_TRUE(made->exif->little_endian);
  ASSERT_EQ(made->exif->ifd0.size(), 1u);
  EXPECT_EQ(made->exif->ifd0[0].type, 2);
  EXPECT_EQ(made->exif->ifd0[0].count, 6u);
  PhotoMetadata one;
  one.exif = exif_with({ascii(271, "Make")});
  auto emptied = edit_xmp_packet(one, {{{"exif:0x010F", ""}}, {}});
  ASSERT_TRUE(emptied);
  // With its last entry removed, the record is absent rather than empty, so a writer adds no EXIF
  // for it.
  EXPECT_FALSE(emptied->exif);
  // Removing the packet together with one of its properties is no error.
  auto dropped = edit_xmp_packet(m, {{}, {"xmp", "xmp:dc:title"}});
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(dropped->xmp);
}

// ----- writers

TEST(MetadataWriters, JpegSegmentsSizesAndTail) {
  // Shares the marker of EXIF and XMP but has a different signature. It must be kept, so the
  // writer cannot go by the marker alone.
  const Bytes other_app1 = segment(0xE1, meta_bytes("http://ns.adobe.com/xmp/extension/"));
  Bytes file = jpeg({kJfif, exif_segment(exif_with({ascii(271, "Old")})), xmp_segment("<old/>"), other_app1, segment(0xED, {1})});
  append(file, {9, 9, 9});  // after EOI: copied as it is
  const ExifData exif = exif_with({ascii(271, "New")});
  auto out = write_jpeg_metadata(file, exif, std::string("<new/>"));
  ASSERT_TRUE(out) << out.error();
  // The new segments take their place behind the JFIF segment, EXIF before XMP, and the rest
  // follows in its old order with the bytes after the end marker.
  Bytes expected{0xFF, 0xD8};
  append(expected, kJfif);
  append(expected, exif_segment(exif));
  append(expected, xmp_segment("<new/>"));
  append(expected, other_app1);
  append(expected, segment(0xED, {1}));
  append(expected, kFrame);
  append(expected, kScan);
  append(expected, {9, 9, 9});
  EXPECT_EQ(*out, expected);

  // A leading EXIF segment: the new ones right after SOI; nothing given removes both kinds.
  const Bytes leading = jpeg({exif_segment(exif_with({ascii(271, "Old")})), kJfif});
  EXPECT_EQ(markers(*write_jpeg_metadata(leading, exif, std::nullopt)), (std::vector<int>{0xE1, 0xE0, 0xC0}));
  // The 0xE1 that remains is the segment with the other signature.
  EXPECT_EQ(markers(*write_jpeg_metadata(file, std::nullopt, std::nullopt)), (std::vector<int>{0xE0, 0xE1, 0xED, 0xC0}));

  // The longest packet that is accepted; one byte more is refused. The limit lies a little under
  // the 65533 bytes that a segment can hold, and the signature needs room too.
  EXPECT_TRUE(write_jpeg_metadata(file, std::nullopt, std::string(64971, 'x')));
  EXPECT_EQ(write_jpeg_metadata(file, std::nullopt, std::string(64972, 'x')).error(), "The XMP data is too large for a JPG file.");
  // Text and thumbnail come to 65500 bytes before any directory is added, which is too much for
  // one segment. The writer gives up the thumbnail and keeps the text.
  ExifData big = exif_with({ascii(270, std::string(63000, 'd'))});
  big.thumbnail = Bytes(2500, 0);
  big.ifd1 = {shorts(259, {6})};
  auto without_thumb = write_jpeg_metadata(file, big, std::nullopt);
  ASSERT_TRUE(without_thumb) << without_thumb.error();
  EXPECT_EQ(read_photo_metadata(*without_thumb, "jpg").exif->thumbnail, std::nullopt);
  // Now the text alone is too large, so leaving out the thumbnail does not help and the write is
  // refused.
  big.ifd0[0] = ascii(270, std::string(65100, 'd'));
  EXPECT_EQ(write_jpeg_metadata(file, big, std::nullopt).error(), "The EXIF data is too large for a JPG file.");
  // The segment claims 40 bytes and the file ends right after its size field.
  EXPECT_EQ(write_jpeg_metadata(Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0, 40}, exif, std::nullopt).error(), "This JPG file could not be read.");
}

TEST(MetadataWriters, WebpHeaderFlagsAndPadding) {
  const ExifData exif = exif_with({ascii(271, "Ab")});
  // A plain file has no place to announce metadata, so the writer puts a VP8X chunk in front of
  // the picture.
  auto simple = write_webp_metadata(webp({{"VP8 ", vp8_frame()}}), exif, std::nullopt);
  ASSERT_TRUE(simple) << simple.error();
  EXPECT_EQ(webp_types(*simple), (std::vector<std::string>{"VP8X", "VP8 ", "EXIF"}));
  const auto chunks = *list_webp_chunks(*simple);
  // The first byte is the EXIF flag. The canvas is stored as width and height less one, three
  // bytes each with the low byte first: 299 is 2B 01 00 and 199 is C7 00 00.
  EXPECT_EQ(Bytes(chunks[0].data.begin(), chunks[0].data.end()), (Bytes{0x08, 0, 0, 0, 0x2B, 0x01, 0, 0xC7, 0, 0}));
  // The size field at offset 4 counts what follows it, so the whole file is 8 bytes longer.
  EXPECT_EQ(simple->size(), std::size_t{*reinterpret_cast<const std::uint32_t*>(simple->data() + 4)} + 8);

  // Lossless with the alpha bit: 0x10 beside EXIF and XMP; canvas 1 + 14 bits each.
  Bytes vp8l{0x2F, 0x63, 0xC0, 0x31, 0x10};
  auto lossless = write_webp_metadata(webp({{"VP8L", vp8l}}), exif, std::string("<x/>"));
  ASSERT_TRUE(lossless);
  const auto l = *list_webp_chunks(*lossless);
  // The flags add up: 0x10 for alpha, 0x08 for EXIF and 0x04 for XMP make 0x1C.
  EXPECT_EQ(l[0].data[0], 0x1C);
  EXPECT_EQ(webp_types(*lossless), (std::vector<std::string>{"VP8X", "VP8L", "EXIF", "XMP "}));

  // Starts with the flags for a profile, EXIF and XMP: 0x20 + 0x08 + 0x04 = 0x2C.
  Bytes header{0x2C, 0, 0, 0, 9, 0, 0, 9, 0, 0};
  auto extended = write_webp_metadata(
      webp({{"VP8X", header}, {"ICCP", {1, 2, 3}}, {"VP8 ", vp8_frame()}, {"EXIF", {1}}, {"XMP ", {2}}}), exif, std::nullopt);
  ASSERT_TRUE(extended);
  EXPECT_EQ(webp_types(*extended), (std::vector<std::string>{"VP8X", "ICCP", "VP8 ", "EXIF"}));
  // No XMP was given, so the old chunk and its flag 0x04 are both gone: 0x2C becomes 0x28. Flags
  // and chunks have to agree.
  EXPECT_EQ((*list_webp_chunks(*extended))[0].data[0], 0x28);
  // The 3-byte ICCP chunk keeps its odd size field and gets one pad byte.
  const Bytes iccp_bytes{'I', 'C', 'C', 'P', 3, 0, 0, 0, 1, 2, 3, 0};
  EXPECT_NE(std::search(extended->begin(), extended->end(), iccp_bytes.begin(), iccp_bytes.end()), extended->end());

  // Without a picture chunk there is no size to put into a new header.
  EXPECT_EQ(write_webp_metadata(webp({{"ALPH", {1}}}), exif, std::nullopt).error(), "This WEBP file could not be read.");
  // The picture chunk claims 255 bytes and none follow.
  EXPECT_EQ(write_webp_metadata(Bytes{'R', 'I', 'F', 'F', 0x10, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' ', 0xFF, 0, 0, 0}, exif, std::nullopt).error(),
            "This WEBP file could not be read.");
}

TEST(MetadataWriters, PngOrderKeywordsAndFreshCrcs) {
  // Assembled by hand and not with png(), because three chunks need a wrong CRC. The writer has to
  // read past those and store correct sums.
  Bytes file(std::begin(kPngSignature), std::end(kPngSignature));
  append(file, png_chunk("IHDR", Bytes(13, 1), false));
  append(file, png_chunk("tEXt", meta_bytes(std::string_view("Comment\0hi", 10)), false));
  append(file, png_chunk("tEXt", meta_bytes(std::string_view("Author\0me", 9))));
  append(file, itxt_xmp("<old/>"));
  append(file, png_chunk("eXIf", Bytes(8, 0)));
  append(file, png_chunk("IDAT", {1, 2}, false));
  append(file, png_chunk("IEND", {}));
  auto out = write_png_metadata(file, exif_with({ascii(271, "M")}), std::string("<new/>"), {"Comment"});
  ASSERT_TRUE(out) << out.error();
  // The new XMP chunk stands right after IHDR and the new EXIF just before the picture data.
  // Comment is gone because its keyword was given; Author stays.
  EXPECT_EQ(png_types(*out), (std::vector<std::string>{"IHDR", "iTXt", "tEXt", "eXIf", "IDAT", "IEND"}));
  EXPECT_TRUE(png_crcs_good(*out));
  EXPECT_EQ(read_photo_metadata(*out, "png").xmp, "<new/>");
  EXPECT_EQ(text_of(read_photo_metadata(*out, "png").exif->ifd0.at(0).value), std::string("M\0", 2));
  // Without IEND the copy gets one; before any data chunk there is nothing to copy.
  auto unended = write_png_metadata(png({}, false), std::nullopt, std::nullopt, {});
  ASSERT_TRUE(unended) << unended.error();
  EXPECT_EQ(png_types(*unended), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  Bytes headed(std::begin(kPngSignature), std::end(kPngSignature));
  append(headed, png_chunk("IHDR", Bytes(13, 1)));
  // A header with no data chunk is refused, while the file above that merely lacks its end is
  // completed.
  EXPECT_EQ(write_png_metadata(headed, std::nullopt, std::nullopt, {}).error(), "This PNG file could not be read.");
}

// ----- cleaners

TEST(MetadataCleaners, JpegKeepsProfileAdobeAndScansOnly) {
  // This segment and the next have the same marker and differ in their signature: the color
  // profile is kept and the other one goes. The two 0xE0 segments are told apart in the same way.
  const Bytes icc = segment(0xE2, meta_bytes(std::string_view("ICC_PROFILE\0\1\1abc", 17)));
  const Bytes mpf = segment(0xE2, meta_bytes(std::string_view("MPF\0xx", 6)));
  const Bytes adobe = segment(0xEE, meta_bytes(std::string_view("Adobe\0\144\0\0\0\0\1", 12)));
  const Bytes jfxx = segment(0xE0, meta_bytes(std::string_view("JFXX\0\x10", 6)));
  const Bytes dqt = segment(0xDB, Bytes(65, 1));
  // Orientation 6 has to outlive the cleaning, or the picture would be shown turned; the camera
  // make must not.
  ExifData turned = exif_with({ascii(271, "Acme"), shorts(274, {6})});
  Bytes file = jpeg({kJfif, exif_segment(turned), xmp_segment("<x/>"), icc, mpf, segment(0xED, {1, 2}), segment(0xFE, meta_bytes("hi")),
                     adobe, jfxx, dqt});
  append(file, {0xFF, 0xD8, 0xFF, 0xD9});  // a second picture after EOI goes
  auto out = strip_jpeg_metadata(file);
  ASSERT_TRUE(out);
  Bytes expected{0xFF, 0xD8};
  append(expected, kJfif);
  // A fresh EXIF segment with nothing but the orientation, placed behind the JFIF segment. The old
  // one is not copied, so no other tag can slip through.
  exif_app1_writer(6, expected);
  append(expected, icc);
  append(expected, adobe);
  append(expected, dqt);
  append(expected, kFrame);
  append(expected, kScan);
  EXPECT_EQ(*out, expected);

  // Orientation 8 in a leading EXIF segment: the orientation segment right after SOI; 1: none at all.
  ExifData eight = exif_with({shorts(274, {8})});
  EXPECT_EQ(markers(*strip_jpeg_metadata(jpeg({exif_segment(eight), kJfif}))), (std::vector<int>{0xE1, 0xE0, 0xC0}));
  // Orientation 1 is how a picture shows without any tag, so no segment is written for it.
  EXPECT_EQ(markers(*strip_jpeg_metadata(jpeg({kJfif, exif_segment(exif_with({shorts(274, {1})}))}))), (std::vector<int>{0xE0, 0xC0}));

  // A progressive file: tables between scans are walked through; a cut file has no end.
  Bytes progressive = jpeg({kJfif});
  // Takes off the end marker, so that a table segment and a second scan can follow the first.
  progressive.resize(progressive.size() - 2);
  append(progressive, segment(0xC4, {0, 1}));
  append(progressive, segment(0xDA, {1, 1, 0, 0, 63, 0}));
  append(progressive, {0x77, 0xFF, 0xD9});
  // There is nothing to remove, so equal bytes show that the walk went on past the first scan and
  // lost nothing.
  EXPECT_EQ(strip_jpeg_metadata(progressive), progressive);
  Bytes cut = jpeg({kJfif});
  cut.resize(cut.size() - 2);
  // Without an end marker the file is refused; no shortened result is returned.
  EXPECT_FALSE(strip_jpeg_metadata(cut));
}

// The file-to-file cleaner gives the in-memory cleaner's bytes whatever its read window, so every
// marker, stuffed 0xFF, restart and fill byte also falls across a window edge somewhere.
TEST(MetadataCleaners, JpegFileToFileMatchesTheInMemoryCleaner) {
  Bytes long_scan = jpeg({kJfif, exif_segment(exif_with({shorts(274, {6})}))});
  long_scan.resize(long_scan.size() - 2);
  // Each round adds six bytes: a counter, a stuffed 0xFF, a fill byte and a restart marker that
  // cycles through D0 to D7. The 240 bytes are longer than all the small windows below.
  for (int i = 0; i < 40; ++i) append(long_scan, {std::uint8_t(i), 0xFF, 0x00, 0xFF, 0xFF, std::uint8_t(0xD0 + i % 8)});
  append(long_scan, segment(0xC4, {0, 1}));
  append(long_scan, segment(0xDA, {1, 1, 0, 0, 63, 0}));
  append(long_scan, {0x77, 0xFF, 0xFF, 0xD9, 1, 2, 3});  // a fill byte before EOI; what follows EOI goes
  Bytes cut = long_scan;
  // Four bytes less removes the three behind the end marker and the D9 itself. The data now ends
  // in two 0xFF bytes, in the middle of a marker.
  cut.resize(cut.size() - 4);
  Bytes no_frame{0xFF, 0xD8};
  append(no_frame, kScan);
  const std::vector<Bytes> files{jpeg({kJfif}), jpeg({xmp_segment("<x/>"), kJfif}), long_scan, cut, no_frame, Bytes{0xFF, 0xD8}};

  const std::string dir = ::testing::TempDir();
  for (std::size_t f = 0; f < files.size(); ++f) {
    // The in-memory cleaner is the reference: its result decides whether the bytes or the refusal
    // are compared.
    const auto expected = strip_jpeg_metadata(files[f]);
    const std::string in_path = dir + "/strip-in.jpg", out_path = dir + "/strip-out.jpg";
    {
      std::FILE* in = std::fopen(in_path.c_str(), "wb");
      ASSERT_TRUE(in);
      std::fwrite(files[f].data(), 1, files[f].size(), in);
      std::fclose(in);
    }
    // A window of 1 puts an edge between any two bytes. 5 and 7 share no factor with the six-byte
    // rounds, so the edge moves through the pattern. The largest takes each of these files in one
    // read.
    for (std::size_t window : {std::size_t{1}, std::size_t{5}, std::size_t{7}, std::size_t{64}, std::size_t{256} << 10}) {
      const int in = ::open(in_path.c_str(), O_RDONLY);
      // The same output name serves each run, so it is emptied on opening; otherwise a longer
      // earlier result would leave its tail behind.
      const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(in, 0);
      ASSERT_GE(out, 0);
      const JpegStripWrite written = write_stripped_jpeg(in, out, window);
      ::close(in);
      ::close(out);
      Bytes got;
      if (std::FILE* o = std::fopen(out_path.c_str(), "rb")) {
        // The character is kept as an int because EOF must differ from the byte 0xFF, which is
        // common in these files.
        for (int c; (c = std::fgetc(o)) != EOF;) got.push_back(std::uint8_t(c));
        std::fclose(o);
      }
      if (expected) {
        EXPECT_EQ(written.outcome, JpegStripWrite::written) << "file " << f << " window " << window << ": " << written.error;
        EXPECT_EQ(got, *expected) << "file " << f << " window " << window;
      } else {
        EXPECT_EQ(written.outcome, JpegStripWrite::unrecognised) << "file " << f << " window " << window;
        // A refusal leaves the output empty, even for the cut file, whose fault shows only at its
        // very end.
        EXPECT_TRUE(got.empty()) << "file " << f << " window " << window;
      }
    }
  }
}

TEST(MetadataCleaners, PngAndWebp) {
  ExifData three = exif_with({shorts(274, {3}), ascii(271, "Acme")});
  const Bytes file = png({png_chunk("tEXt", meta_bytes(std::string_view("a\0b", 3))), itxt_xmp("<x/>"),
                          png_chunk("eXIf", write_exif_block(three, true), false), png_chunk("tIME", Bytes(7, 0)),
                          png_chunk("iCCP", Bytes(5, 0)), png_chunk("pHYs", Bytes(9, 0))});
  auto out = strip_png_metadata(file);
  ASSERT_TRUE(out);
  // Texts, XMP and the time chunk go. The profile and pHYs stay, and eXIf stays because the
  // orientation is not 1.
  EXPECT_EQ(png_types(*out), (std::vector<std::string>{"IHDR", "eXIf", "iCCP", "pHYs", "IDAT", "IEND"}));
  EXPECT_TRUE(png_crcs_good(*out));
  auto exif = read_photo_metadata(*out, "png").exif;
  ASSERT_TRUE(exif);
  // The eXIf chunk had a wrong CRC and was read all the same; just its orientation entry is
  // written back, without the make.
  EXPECT_EQ(exif->ifd0.size(), 1u);
  EXPECT_EQ(orientation_of_exif_chunk(write_exif_block(*exif, true)), 3);
  // A file cut after its picture data (no IEND, a chunk cut short, junk) ends with a fresh IEND.
  Bytes cut_text = png({}, false);
  // A text chunk that announces 40 bytes and has three. It comes after the picture data, so it is
  // dropped and the picture is kept.
  append(cut_text, {0, 0, 0, 40, 't', 'E', 'X', 't', 'a', 0, 'b'});
  for (const Bytes& unended : {png({}, false), cut_text}) {
    auto ended = strip_png_metadata(unended);
    ASSERT_TRUE(ended);
    EXPECT_EQ(png_types(*ended), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_TRUE(png_crcs_good(*ended));
  }

  Bytes header{0x2C, 0, 0, 0, 9, 0, 0, 9, 0, 0};
  auto clean = strip_webp_metadata(webp({{"VP8X", header}, {"VP8 ", vp8_frame()},
                                         {"EXIF", write_exif_block(exif_with({shorts(274, {1})}), true)}, {"XMP ", {1}}}));
  ASSERT_TRUE(clean);
  EXPECT_EQ(webp_types(*clean), (std::vector<std::string>{"VP8X", "VP8 "}));
  // EXIF with orientation 1 and XMP were removed, so both flags are cleared: 0x2C less 0x08 and
  // 0x04 is 0x20.
  EXPECT_EQ((*list_webp_chunks(*clean))[0].data[0], 0x20);
  // The block stands behind the JPEG-style signature here, and its orientation must be found there
  // too.
  Bytes prefixed = meta_bytes(std::string_view("Exif\0\0", 6));
  append(prefixed, write_exif_block(exif_with({shorts(274, {6})}), true));
  auto turned = strip_webp_metadata(webp({{"VP8X", header}, {"VP8 ", vp8_frame()}, {"EXIF", prefixed}}));
  EXPECT_EQ(webp_types(*turned), (std::vector<std::string>{"VP8X", "VP8 ", "EXIF"}));
  // The EXIF chunk with the turn stays and keeps its flag; the XMP flag is cleared, since no such
  // chunk is there.
  EXPECT_EQ((*list_webp_chunks(*turned))[0].data[0], 0x28);
  auto simple = strip_webp_metadata(webp({{"VP8 ", vp8_frame()}, {"EXIF", prefixed}}));
  // A file without a VP8X chunk has no flags to announce EXIF with. None is added when cleaning,
  // so just the picture is left, whatever the orientation said.
  EXPECT_EQ(webp_types(*simple), (std::vector<std::string>{"VP8 "}));
}

}  // namespace
}  // namespace quorla

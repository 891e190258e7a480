// Package parts and links, pictures and the picture budget, on packages made by python3's zipfile,
// pictures made by vips (checked against vipsheader) and files laid out by the test.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include "doc/package.h"
#include "doc/picture_budget.h"
#include "doc/pictures.h"
#include "formats/base64.h"
#include "support/fixture_folder.h"

namespace quorla {
namespace {

using namespace quorla::testing;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string as_text(const std::optional<Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "<none>"; }

using Packages = FixtureFolderTest;

TEST_F(Packages, EntryLookupFallsBackOnCaseAndBackslashes) {
  // In both.zip the two names differ by case alone, and the order they are written in matters to
  // the lookups below.
  python(R"(
import zipfile
with zipfile.ZipFile("case.zip", "w") as z:
    z.writestr("Word/Document.xml", "upper")
with zipfile.ZipFile("slash.zip", "w") as z:
    z.writestr("word\\document.xml", "backslash")
with zipfile.ZipFile("both.zip", "w") as z:
    z.writestr("A.xml", "first")
    z.writestr("a.xml", "exact")
)");
  auto upper = ZipArchive::open(dir() / "case.zip");
  auto slash = ZipArchive::open(dir() / "slash.zip");
  auto both = ZipArchive::open(dir() / "both.zip");
  ASSERT_TRUE(upper && slash && both);
  EXPECT_EQ(as_text(read_zip_entry(*upper, "word/document.xml")), "upper");
  EXPECT_EQ(as_text(read_zip_entry(*slash, "word/document.xml")), "backslash");
  // The fallback covers case and backslashes, not a leading slash: a reference such as
  // /word/document.xml has to go through resolve_part_path first.
  EXPECT_FALSE(read_zip_entry(*upper, "/word/document.xml"));
  EXPECT_FALSE(read_zip_entry(*slash, "/word/document.xml"));
  // An exact name wins although A.xml comes earlier in the archive; A.XML matches neither exactly,
  // so the first entry that fits without regard to case answers.
  EXPECT_EQ(as_text(read_zip_entry(*both, "a.xml")), "exact");
  EXPECT_EQ(as_text(read_zip_entry(*both, "A.XML")), "first");
}

TEST_F(Packages, AnEntryLongerThanTheCapIsNotReadAndABadCrcGivesNothing) {
  // The 600 MiB of zeros are written a chunk at a time and shrink to almost nothing on disk. The
  // entry in crc.zip is stored uncompressed, so its text can be found in the raw file; flipping
  // one bit turns the d of document into an e while the recorded checksum stays as it was.
  python(R"(
import zipfile
with zipfile.ZipFile("big.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    with z.open("zeros.bin", "w", force_zip64=True) as f:
        chunk = bytes(1 << 20)
        for _ in range(600):
            f.write(chunk)
with zipfile.ZipFile("crc.zip", "w") as z:
    z.writestr("word/document.xml", "<w:document/>")
data = bytearray(open("crc.zip", "rb").read())
data[data.index(b"<w:document/>") + 3] ^= 1
open("crc.zip", "wb").write(data)
)");
  EXPECT_LT(fs::file_size(dir() / "big.zip"), 5'000'000u);
  auto big = ZipArchive::open(dir() / "big.zip");
  ASSERT_TRUE(big);
  {
    // Never cut: a part of a part would pass for the whole of it.
    EXPECT_FALSE(read_zip_entry(*big, "zeros.bin"));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, hence the factor. It is the peak of the whole process, so
    // memory used by tests run earlier in the same process counts too.
    EXPECT_LT(usage.ru_maxrss * 1024, 200ll << 20) << "nothing of the 600 MiB is unpacked";
  }
  auto crc = ZipArchive::open(dir() / "crc.zip");
  ASSERT_TRUE(crc);
  EXPECT_FALSE(read_zip_entry(*crc, "word/document.xml"));
}

TEST(PartPaths, ResolveAndDecode) {
  struct Case {
    const char* base;
    const char* ref;
    const char* out;
  };
  // The order of steps shows here. The query and fragment are cut before escapes are decoded, so
  // a%23b.png keeps its # as part of the name; escapes are decoded before dot segments are
  // resolved, so %2e%2e climbs like a plain "..". Climbing past the root stops at the root, and a
  // leading slash sets the base aside.
  const Case resolved[] = {
      {"word", "media/image1.png", "word/media/image1.png"},
      {"word", "../customXml/item1.xml", "customXml/item1.xml"},
      {"OEBPS/text", "../images/a%20b.png#top", "OEBPS/images/a b.png"},
      {"word", "/word/styles.xml", "word/styles.xml"},
      {"", "../../x.xml", "x.xml"},
      {"word", "../../../x", "x"},
      {"word", "%2e%2e/x", "x"},
      {"a//b/", "./c/./d?query", "a/b/c/d"},
      {"word", "a%23b.png", "word/a#b.png"},
  };
  for (const auto& c : resolved) EXPECT_EQ(resolve_part_path(c.base, c.ref), c.out) << c.base << " + " << c.ref;
  // A broken escape stays as written instead of failing the whole path. %ff decodes to a byte that
  // is not UTF-8 and becomes the replacement character, and a plus sign is not a space.
  const std::pair<const char*, const char*> decoded[] = {
      {"50%25", "50%"}, {"100%", "100%"}, {"%zz", "%zz"}, {"%e2%82%AC", "\u20ac"}, {"%ff", "\ufffd"}, {"a+b", "a+b"}};
  for (const auto& [in, out] : decoded) EXPECT_EQ(percent_decode_utf8(in), out) << in;
}

TEST(PartPaths, RelationshipsTable) {
  // Five elements leave three entries: the one without an Id is skipped and the second rId1
  // replaces the first. Prefixes on the element and its attributes do not matter, but the target
  // mode does count by case, so "external" is not external.
  auto rels = read_relationships(
      "<Relationships xmlns=\"x\"><Relationship Id=\"rId1\" Type=\"t/image\" Target=\"media/a%20b.png\"/>"
      "<pr:Relationship pr:Id=\"rId2\" pr:Target=\"https://example.com\" pr:TargetMode=\"External\"/>"
      "<Relationship Id=\"rId3\" Target=\"x\" TargetMode=\"external\"/><Relationship Target=\"no id\"/>"
      "<Relationship Id=\"rId1\" Target=\"later.png\"/></Relationships>");
  ASSERT_EQ(rels.size(), 3u);
  EXPECT_EQ(rels["rId1"].target, "later.png");
  EXPECT_TRUE(rels["rId2"].external);
  EXPECT_EQ(rels["rId2"].target, "https://example.com");
  EXPECT_FALSE(rels["rId3"].external);
  // XML that breaks off gives an empty table, not an error.
  EXPECT_TRUE(read_relationships("<Relationships><Relationship Id=").empty());
}

TEST(Links, OnlyWebMailAndPhoneTargets) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  HTTPS://Example.COM/a \n", "HTTPS://Example.COM/a"},
      {"https://", "https://"},
      {"http://", std::nullopt},
      {"ftp://x", std::nullopt},
      {"ftp://xy", "ftp://xy"},
      {"tel:123", std::nullopt},
      {"tel:1234", "tel:1234"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"www.example.com", std::nullopt},
      {"#section", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"data:text/html,x", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safe_link_target(in), out) << in;
}

TEST(Base64, LenientBothAlphabetsAndPadded) {
  // These 22 bytes are seven groups of three and one over, so the encoding ends in two padding
  // signs. The two high bytes at the end give slashes, the place where the two alphabets differ.
  const std::string plain = "any carnal pleasure.\xff\xfe";
  const Bytes bytes(plain.begin(), plain.end());
  const std::string encoded = encode_base64_padded(bytes);
  EXPECT_EQ(encoded, "YW55IGNhcm5hbCBwbGVhc3VyZS7//g==");
  EXPECT_EQ(decode_base64_lenient(encoded), bytes);
  // The same bytes with a line end and a blank inside, underscores for slashes and no padding.
  EXPECT_EQ(decode_base64_lenient("YW55IGNhcm5hbC\n BwbGVhc3VyZS7__g"), bytes);
  // Decoding ends at the first padding: YQ== gives the a, and the valid group after it is ignored.
  EXPECT_EQ(decode_base64_lenient("YQ==YWJj"), (Bytes{'a'}));
  EXPECT_EQ(encode_base64_padded(Bytes{}), "");
  EXPECT_EQ(encode_base64_padded(Bytes{'a', 'b'}), "YWI=");
}

// ---- Pictures ----

TEST_F(Packages, SniffAgreesWithVipsheader) {
  // Width and height differ, so a sniffer that swaps them is caught. The commands below build on
  // rgb.v and rgba.v.
  run("vips black base.v 37 23 --bands 3 && vips linear base.v rgb.v '1 1 1' '10 120 200' --uchar"
      " && vips bandjoin_const rgb.v rgba.v 128");
  struct Made {
    const char* file;
    const char* command;
    const char* format;
  };
  // Made in this order: both ffmpeg commands read a.png, so it has to stay ahead of them.
  const Made made[] = {
      {"a.png", "vips copy rgb.v a.png", "png"},
      {"b.jpg", "vips jpegsave rgb.v b.jpg", "jpg"},
      {"p.jpg", "vips jpegsave rgb.v p.jpg --interlace", "jpg"},
      {"g.gif", "vips gifsave rgb.v g.gif", "gif"},
      // vips always writes the extended form: ffmpeg writes the simple lossy and lossless ones.
      {"lossy.webp", "ffmpeg -loglevel error -i a.png -c:v libwebp -lossless 0 lossy.webp", "webp"},
      {"lossless.webp", "ffmpeg -loglevel error -i a.png -c:v libwebp -lossless 1 lossless.webp", "webp"},
      {"alpha.webp", "vips webpsave rgba.v alpha.webp", "webp"},
  };
  // Gathers the chunk name at bytes 12 to 15 of each WebP file. The check after the loop proves
  // that the tools really made all three forms, so that none goes untested unnoticed.
  std::set<std::string> webp_kinds;
  for (const auto& m : made) {
    SCOPED_TRACE(m.file);
    run(m.command);
    const Bytes bytes = read_bytes(dir() / m.file);
    auto info = sniff_picture(bytes);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->format, m.format);
    auto w = shell("vipsheader -f width " + q(dir() / m.file), true);
    auto h = shell("vipsheader -f height " + q(dir() / m.file), true);
    // The reference is vipsheader's own output, cut at its line end.
    EXPECT_EQ(std::to_string(info->pixel_width) + "x" + std::to_string(info->pixel_height),
              w.out.substr(0, w.out.find('\n')) + "x" + h.out.substr(0, h.out.find('\n')));
    if (info->format == "webp") webp_kinds.insert(std::string(bytes.begin() + 12, bytes.begin() + 16));
  }
  EXPECT_EQ(webp_kinds, (std::set<std::string>{"VP8 ", "VP8L", "VP8X"}));

  // A frame marker after a Huffman table segment that holds FF C0-like bytes is still found.
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x06, 0xFF, 0xC0, 0x00, 0x00,
                0xFF, 0xC2, 0x00, 0x11, 0x08, 0x01, 0x02, 0x03, 0x04, 0x03, 0, 0, 0, 0};
  // The table segment has length 6, counting its two length bytes, so FF C0 00 00 is its content
  // and has to be stepped over. The real frame is FF C2, where after the length and the precision
  // byte the height comes before the width: 01 02, then 03 04.
  auto progressive = sniff_picture(jpeg);
  ASSERT_TRUE(progressive);
  EXPECT_EQ(progressive->pixel_width, 0x0304u);
  EXPECT_EQ(progressive->pixel_height, 0x0102u);
}

TEST(Pictures, ShortFilesAndSvgSizes) {
  const auto sniff_text = [](const std::string& s) {
    return sniff_picture(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  // Eight bytes of signature and 15 more: one short of the 24 where a PNG's height field ends.
  EXPECT_FALSE(sniff_text(std::string("\x89PNG\r\n\x1a\n", 8) + std::string(15, '\0')));  // 23 bytes
  // Unlike a short PNG, a JPEG whose frame is not found still counts as a picture, with width 0
  // for a size that is not known. Callers have to expect that.
  auto short_jpeg = sniff_text(std::string("\xff\xd8", 2) + std::string(9, '\0'));
  ASSERT_TRUE(short_jpeg);
  EXPECT_EQ(short_jpeg->format, "jpg");
  EXPECT_EQ(short_jpeg->pixel_width, 0u);
  EXPECT_FALSE(sniff_text("RIFF\x10\0\0\0WEBPVP8X" + std::string(14, '\0')));  // 30 bytes
  EXPECT_FALSE(sniff_text("GIF8"));
  EXPECT_FALSE(sniff_text("plain text"));

  struct Case {
    const char* svg;
    std::uint32_t w, h;
  };
  // Units are ignored, so 100mm is 100. Width and height are taken together or not at all: with
  // 12.9 and the malformed 1.2.3 both come from the viewBox, giving 7 by 8. With no usable size
  // the file is still an svg, of size 0 by 0.
  const Case cases[] = {
      {"<svg xmlns=\"x\" width=\"100mm\" height=\"50%\">", 100, 50},
      {"<svg width=\"-5\" height=\"10\" viewBox=\"0 0 640 480\">", 640, 480},
      {"<svg viewBox='0,0,640,480'>", 640, 480},
      {"<svg viewBox=\"0 0 640\">", 0, 0},
      {"<svg viewBox=>", 0, 0},
      {"<SVG width=\"10\" height=\"10\">", 0, 0},
      {"<?xml version='1.0'?>\n<svg width=\"12.9\" height=\"1.2.3\" viewBox=\"0 0 7 8\"/>", 7, 8},
  };
  for (const auto& c : cases) {
    auto info = sniff_text(c.svg);
    ASSERT_TRUE(info) << c.svg;
    EXPECT_EQ(info->format, "svg");
    EXPECT_EQ(info->pixel_width, c.w) << c.svg;
    EXPECT_EQ(info->pixel_height, c.h) << c.svg;
  }
}

TEST(PictureBudget, ChargesAtEveryUseUntilTheLimit) {
  // The budget outlives a single test, so tests that charge it reset it first and leave it reset.
  reset_picture_budget();
  EXPECT_TRUE(check_picture_budget(300'000'000));
  EXPECT_TRUE(check_picture_budget(300'000'000));
  EXPECT_TRUE(check_picture_budget(300'000'000));
  // The first three charges make 900,000,000 bytes and fit; the fourth would make 1,200,000,000.
  // From then on even a single byte is refused, until the reset.
  EXPECT_FALSE(check_picture_budget(300'000'000));
  EXPECT_FALSE(check_picture_budget(1));
  EXPECT_TRUE(picture_budget_exceeded());
  reset_picture_budget();
  // The limit itself is still allowed; one byte past it is not.
  EXPECT_TRUE(check_picture_budget(kPictureBudgetBytes));
  EXPECT_FALSE(check_picture_budget(1));
  reset_picture_budget();
  EXPECT_FALSE(picture_budget_exceeded());
}

TEST_F(Packages, LinkedPicturesStayInsideTheDocumentsFolder) {
  const fs::path doc = dir() / "docs";
  fs::create_directories(doc / "sub folder");
  fs::create_directories(dir() / "outside");
  write_text(doc / "sub folder" / "a.png", "inside");
  write_text(dir() / "outside" / "x.png", "outside");
  write_text(doc / "top.png", "top");
  // Two links lead out of the folder, one as a file and one as a folder on the way; the third
  // leads to a file inside, and that one may load.
  fs::create_symlink(dir() / "outside" / "x.png", doc / "link.png");
  fs::create_symlink(dir() / "outside", doc / "linked-folder");
  fs::create_symlink(doc / "top.png", doc / "inner-link.png");
  // One file of exactly 50 MiB and one a byte longer, both sparse, so they take next to no disk
  // space. Opening the pipe to read would wait for a writer, so a loader that did so would hang
  // the test.
  run("truncate -s 52428800 docs/limit.png && truncate -s 52428801 docs/over.png && mkfifo docs/pipe.png");
  // This file is never written: the loader needs the path just for its folder.
  const fs::path md = doc / "notes.md";

  reset_picture_budget();
  // Escapes are decoded, a query or fragment is dropped and backslashes part folders like slashes.
  // A ".." is refused even where it would lead back inside, as in "sub folder/../top.png". Links
  // are judged by where they lead, not by where they lie.
  const std::pair<const char*, bool> cases[] = {
      {"sub%20folder/a.png", true},
      {"sub folder/a.png?v=2#x", true},
      {"sub folder\\a.png", true},
      {"top.png", true},
      {"inner-link.png", true},
      {"limit.png", true},
      {"over.png", false},
      {"pipe.png", false},
      {"sub folder", false},
      {"link.png", false},
      {"linked-folder/x.png", false},
      {"/etc/hostname", false},
      {"\\etc\\hostname", false},
      {"file:///etc/hostname", false},
      {"c:/x.png", false},
      {"https://example.com/a.png", false},
      {"../outside/x.png", false},
      {"sub folder/../top.png", false},
      {"sub folder\\..\\top.png", false},
      {"missing.png", false},
      {"", false},
  };
  for (const auto& [ref, loads] : cases) EXPECT_EQ(load_linked_picture(md, ref).has_value(), loads) << ref;
  EXPECT_EQ(as_text(load_linked_picture(md, "sub%20folder/a.png")), "inside");
  EXPECT_FALSE(load_linked_picture("notes.md", "top.png"));  // a document path without a folder
  reset_picture_budget();
}

// File names that differ only in case are different files here: each keeps its own picture in the cache.
TEST_F(Packages, LinkedPicturesAreCachedByTheirExactNames) {
  const fs::path doc = dir() / "cased";
  fs::create_directories(doc);
  // Needs a file system that tells case apart; elsewhere the second write would replace the first
  // file.
  write_text(doc / "A.png", "upper");
  write_text(doc / "a.png", "lower");
  const fs::path md = doc / "notes.md";
  reset_picture_budget();
  // A.png is asked for again after a.png, so a cache that folded case would hand out the wrong
  // text.
  for (const auto& [ref, text] : {std::pair<const char*, const char*>{"A.png", "upper"}, {"a.png", "lower"}, {"A.png", "upper"}}) {
    EXPECT_EQ(as_text(load_linked_picture(md, ref)), text) << ref;
  }
  // Three loads, two entries: the repeated name adds none.
  EXPECT_EQ(thread_picture_budget().cache.size(), 2u);
  reset_picture_budget();
}

TEST_F(Packages, ThePictureCacheReadsOnceAndChargesEveryUse) {
  python(R"(
import zipfile
with zipfile.ZipFile("p.zip", "w") as z:
    z.writestr("word/media/image1.png", b"x" * 1000)
)");
  auto zip = ZipArchive::open(dir() / "p.zip");
  ASSERT_TRUE(zip);
  reset_picture_budget();
  EXPECT_TRUE(load_picture_with_budget(*zip, "word/media/image1.png"));
  EXPECT_TRUE(load_picture_with_budget(*zip, "word/media/image1.png"));
  // Two uses of 1000 bytes are charged in full although the cache holds the picture once.
  EXPECT_EQ(thread_picture_budget().total, 2000u);
  EXPECT_EQ(thread_picture_budget().cache.size(), 1u);
  EXPECT_FALSE(load_picture_with_budget(*zip, "word/media/missing.png"));
  // Leaves room for 1500 bytes: the next use takes 1000, and the one after it no longer fits in
  // the remaining 500. Being in the cache does not spare a picture the charge.
  thread_picture_budget().total = kPictureBudgetBytes - 1500;
  EXPECT_TRUE(load_picture_with_budget(*zip, "word/media/image1.png"));
  EXPECT_FALSE(load_picture_with_budget(*zip, "word/media/image1.png"));
  EXPECT_TRUE(picture_budget_exceeded());
  reset_picture_budget();
  // A reset clears the cache as well as the total.
  EXPECT_TRUE(thread_picture_budget().cache.empty());
}

// ---- The developer driver ----

TEST_F(Packages, ProbeDriver) {
  const std::string probe = q(fs::path(QUORLA_SOURCE_DIR) / "tools/quorla-docprobe");
  // Tells the script which build to use, so the probe runs the code under test.
  const std::string env = "QUORLA_BUILD_DIR=" + q(QUORLA_BINARY_DIR) + " ";
  // The lone byte E9 is not valid UTF-8, so the decoder has to fall back to a single-byte reading,
  // and the probe prints the result as UTF-8.
  write_text(dir() / "t.txt", "caf\xe9");
  EXPECT_EQ(shell(env + probe + " decode " + q(dir() / "t.txt"), true).out, "caf\u00e9");
  run("vips black x.png 5 3");
  EXPECT_EQ(nlohmann::json::parse(shell(env + probe + " sniff " + q(dir() / "x.png"), true).out),
            nlohmann::json({{"format", "png"}, {"width", 5}, {"height", 3}}));
  // A file that is no picture is an answer, null, not an error.
  EXPECT_EQ(shell(env + probe + " sniff " + q(dir() / "t.txt"), true).out, "null\n");
  write_text(dir() / "a.xml", "<w:a>x<b>y</b></w:a>");
  // The root keeps its prefix, and the text of nested elements is joined in document order.
  EXPECT_EQ(nlohmann::json::parse(shell(env + probe + " xml " + q(dir() / "a.xml"), true).out),
            nlohmann::json({{"root", "w:a"}, {"text", "xy"}}));
  write_text(dir() / "bad.xml", "<a><b></a>");
  auto bad = nlohmann::json::parse(shell(env + probe + " xml " + q(dir() / "bad.xml"), true).out);
  // Position 0 makes this a test of how the message begins; what follows, the place of the error,
  // is left open.
  EXPECT_EQ(bad["error"].get<std::string>().rfind("XML error at ", 0), 0u);
  // The entry's name differs in case from the one asked for, so the probe is seen to use the same
  // lookup as the readers, with the leading slash refused here too.
  python("import zipfile\nzipfile.ZipFile('d.zip', 'w').writestr('Word/Document.xml', 'body')\n");
  auto found = shell(env + probe + " zip " + q(dir() / "d.zip") + " word/document.xml", true);
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, "body");
  EXPECT_EQ(shell(env + probe + " zip " + q(dir() / "d.zip") + " /word/document.xml", true).status, 1);
  // A file that is not an archive ends with the same status 1 as a missing entry.
  EXPECT_EQ(shell(env + probe + " zip " + q(dir() / "t.txt") + " x", true).status, 1);
}

}  // namespace
}  // namespace quorla

// The picture check of each kind, byte by byte: what the decoders refuse is refused, and what they
// take (bytes after the picture, a missing row padding, a later page that is not there, a frame
// without the trailer) is not. The JPEG walk gives the same answer through a window of any size.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "image/image_test_util.h"
#include "image/jpeg_scan.h"
#include "image/picture_check.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using Bytes = std::vector<std::uint8_t>;

// Takes the left side by value and returns it, so the file literals below can be chained left to
// right while the named parts they start from, such as kCheckSoi, stay unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Copies the characters without a terminator. A literal passed here ends at its first zero byte,
// so parts that contain zeros are written as byte lists instead.
Bytes check_text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Runs the check on bytes held in memory; nullopt means the picture is taken. The extension goes
// in without its dot.
std::optional<std::string> check_fault_of(const Bytes& bytes, std::string_view extension) {
  MemoryWindow window(bytes);
  return picture_fault(window, extension);
}

// --- JPEG
Bytes jpeg_part(std::uint8_t marker, const Bytes& data) {
  // The length is big-endian and counts its own two bytes but not the marker: 65 bytes of data
  // give 0, 67. Cases that need a wrong length spell out the segment by hand.
  return Bytes{0xFF, marker, std::uint8_t((data.size() + 2) >> 8), std::uint8_t(data.size() + 2)} + data;
}
Bytes jpeg_frame(std::uint8_t marker = 0xC0, std::uint8_t precision = 8) {
  // Precision, height 16, width 16, then one component of three bytes. With its length field that
  // is 8 + 3 x 1 = 11 bytes, the relation the wrong-length case breaks.
  return jpeg_part(marker, {precision, 0, 16, 0, 16, 1, 1, 0x11, 0});
}
// The coded bytes hold FF 00, a stuffed FF, and FF D0, a restart marker. Neither ends a scan, so
// the walk has to step over both to reach the real next marker.
Bytes jpeg_scan_bytes() { return jpeg_part(0xDA, {1, 1, 0, 0, 63, 0}) + Bytes{0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56}; }
const Bytes kCheckSoi{0xFF, 0xD8}, kCheckEoi{0xFF, 0xD9};
// The second segment is far too short to be a real Huffman table, yet files with it count as
// whole: the walk goes by segment lengths and does not judge table contents.
const Bytes kCheckTables = jpeg_part(0xDB, Bytes(65, 1)) + jpeg_part(0xC4, {0, 1});

JpegWalk walk_bytes(const Bytes& bytes) {
  MemoryWindow window(bytes);
  return walk_jpeg(window);
}

// Each case is walked in memory first, and that result is then the reference for the same bytes
// read from disk through small windows.
TEST(PictureCheck, TheJpegWalkFollowsLibjpeg) {
  // 117 bytes: SOI 2, JFIF 8, tables 69 + 6, frame 13, scan 17, EOI 2. The cuts below depend on
  // this layout: the first 30 bytes end inside the quantization table, which spans bytes 10 to 78.
  const Bytes whole = kCheckSoi + jpeg_part(0xE0, check_text("JFIF")) + kCheckTables + jpeg_frame() + jpeg_scan_bytes() + kCheckEoi;
  // A table segment and a second scan follow the first scan, so the walk may not take the first
  // marker after coded data for the end of the picture.
  const Bytes progressive = kCheckSoi + kCheckTables + jpeg_frame(0xC2) + jpeg_scan_bytes() + jpeg_part(0xC4, {0, 2}) + jpeg_scan_bytes() + kCheckEoi;
  struct Case {
    const char* name;
    Bytes file;
    JpegWalk::Outcome outcome;
  };
  // Taking 4 bytes off the end removes EOI and D0 56, leaving a lone FF. Alone, that is cut short;
  // with another picture behind it, the FF runs into FF D8, a marker that cannot stand there, so
  // it is damaged. The wrong-length frame declares two components, which need 14 bytes, but says
  // 11. The five-component scan has a matching length (6 + 2 x 5 = 16), so the length is not what
  // gets it refused.
  const Case cases[] = {
      {"whole", whole, JpegWalk::whole},
      {"a second picture after it", whole + whole, JpegWalk::whole},
      {"progressive, tables between the scans", progressive, JpegWalk::whole},
      {"bytes and fill bytes between segments", kCheckSoi + Bytes{0, 7, 0xFF, 0x00} + kCheckTables + Bytes{0xFF, 0xFF} + jpeg_frame() + jpeg_scan_bytes() +
                                                     Bytes{0xFF, 0xFF} + kCheckEoi,
       JpegWalk::whole},
      {"an arithmetic-coded frame", kCheckSoi + kCheckTables + jpeg_frame(0xC9) + jpeg_scan_bytes() + kCheckEoi, JpegWalk::whole},
      {"cut in a segment", Bytes(whole.begin(), whole.begin() + 30), JpegWalk::cut_short},
      {"cut in the scan", Bytes(whole.begin(), whole.end() - 4), JpegWalk::cut_short},
      {"no end marker", Bytes(whole.begin(), whole.end() - 2), JpegWalk::cut_short},
      {"a cut picture, then another", Bytes(whole.begin(), whole.end() - 4) + whole, JpegWalk::damaged},
      {"a scan before the frame", kCheckSoi + kCheckTables + jpeg_scan_bytes() + kCheckEoi, JpegWalk::damaged},
      {"a frame and no scan", kCheckSoi + kCheckTables + jpeg_frame() + kCheckEoi, JpegWalk::damaged},
      {"two frames", kCheckSoi + jpeg_frame() + jpeg_frame() + jpeg_scan_bytes() + kCheckEoi, JpegWalk::damaged},
      {"a reserved marker", kCheckSoi + jpeg_part(0x02, {1}) + jpeg_frame() + jpeg_scan_bytes() + kCheckEoi, JpegWalk::damaged},
      {"a segment length of 1", kCheckSoi + Bytes{0xFF, 0xE1, 0, 1} + jpeg_frame() + jpeg_scan_bytes() + kCheckEoi, JpegWalk::damaged},
      {"a frame without width", kCheckSoi + jpeg_part(0xC0, {8, 0, 16, 0, 0, 1, 1, 0x11, 0}) + jpeg_scan_bytes() + kCheckEoi, JpegWalk::damaged},
      {"a frame of the wrong length", kCheckSoi + jpeg_part(0xC0, {8, 0, 16, 0, 16, 2, 1, 0x11, 0}) + jpeg_scan_bytes() + kCheckEoi, JpegWalk::damaged},
      {"a scan of five components", kCheckSoi + jpeg_frame() + jpeg_part(0xDA, {5, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 63, 0}) + kCheckEoi, JpegWalk::damaged},
      {"lossless", kCheckSoi + kCheckTables + jpeg_frame(0xC3) + jpeg_scan_bytes() + kCheckEoi, JpegWalk::unsupported},
      {"12 bits a sample", kCheckSoi + kCheckTables + jpeg_frame(0xC1, 12) + jpeg_scan_bytes() + kCheckEoi, JpegWalk::unsupported},
  };
  const fs::path file = fs::path(::testing::TempDir()) / "walk.jpg";
  for (const Case& c : cases) {
    const JpegWalk in_memory = walk_bytes(c.file);
    EXPECT_EQ(in_memory.outcome, c.outcome) << c.name;
    // Among the whole cases only the doubled file has this size. Its end must be 117, where the
    // first picture stops, not 234; in the others the picture runs to the last byte.
    const bool doubled = c.file.size() == 2 * whole.size();
    if (c.outcome == JpegWalk::whole) EXPECT_EQ(in_memory.end, doubled ? whole.size() : c.file.size()) << c.name;
    write_bytes(file, c.file);
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // One byte cannot hold a marker, 5 split most segments, and 64 is still less than the 69-byte
    // table segment, so reads have to cross refills. The descriptor is not rewound between
    // windows, so each must find byte 0 by itself.
    for (std::size_t capacity : {std::size_t{1}, std::size_t{5}, std::size_t{64}}) {
      FileWindow window(fd, c.file.size(), capacity);
      const JpegWalk through_file = walk_jpeg(window);
      EXPECT_EQ(through_file.outcome, in_memory.outcome) << c.name << " window " << capacity;
      // Compared for refused files too, where no fixed value is expected: the end must still not
      // depend on the window size.
      EXPECT_EQ(through_file.end, in_memory.end) << c.name << " window " << capacity;
    }
    ::close(fd);
  }
  // The walk's outcomes turn into the messages a user sees; both spellings of the extension are
  // tried.
  EXPECT_EQ(check_fault_of(Bytes(whole.begin(), whole.end() - 2), "jpg"), "its picture data is cut short");
  EXPECT_EQ(check_fault_of(kCheckSoi + kCheckTables + jpeg_frame(0xC3) + jpeg_scan_bytes() + kCheckEoi, "jpeg"), "its picture is coded in a way Quorla cannot read");
  // By content, as vips reads it: a cut JPEG named .png is refused as the JPEG it is.
  EXPECT_EQ(check_fault_of(Bytes(whole.begin(), whole.end() - 2), "png"), "its picture data is cut short");
  // Only pictures of the kind image are judged: camera RAW files, drawings and other kinds are not.
  for (const char* other : {"dng", "svg", "gif", "txt", ""}) EXPECT_EQ(check_fault_of(Bytes(whole.begin(), whole.end() - 2), other), std::nullopt) << other;
}

// --- WEBP, TIFF, BMP, GIF
Bytes check_le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }
Bytes check_le16(std::uint16_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }
// The RIFF size counts everything after itself, so the 4 bytes of WEBP are added. `extra` declares
// bytes that are not there: a 30-byte frame chunk with 12 extra says 46 where 34 follow.
Bytes check_riff(const Bytes& chunks, std::uint32_t extra = 0) {
  return check_text("RIFF") + check_le32(std::uint32_t(chunks.size() + 4 + extra)) + check_text("WEBP") + chunks;
}
// The size field gives the data without padding, while an odd chunk takes one zero byte more: 21
// bytes of data say 21 and fill 8 + 21 + 1 = 30.
Bytes check_webp_chunk(const char* type, const Bytes& data) {
  Bytes out = check_text(type) + check_le32(std::uint32_t(data.size())) + data;
  if (data.size() & 1) out.push_back(0);
  return out;
}

TEST(PictureCheck, WebpTiffBmpAndGif) {
  // The frame is filler, not a coded picture, yet it is taken: this check looks at chunk bounds
  // and leaves decoding to the decoder.
  const Bytes frame = check_webp_chunk("VP8 ", Bytes(21, 7));
  const Bytes webp = check_riff(frame + check_webp_chunk("EXIF", Bytes(9, 1)));

  // A TIFF of one strip of 8 bytes at offset 8, its directory after it: two entries.
  auto tiff = [](std::uint32_t strip_bytes, std::uint32_t next) {
    Bytes t = check_text("II") + check_le16(42) + check_le32(16) + Bytes(8, 9);
    // Tags 273 and 279 are the strip's offset and byte count. The directory takes 2 + 2 x 12 + 4 =
    // 30 bytes from offset 16, so the file ends at 46, which is the `next` value that leads to an
    // appended directory.
    t = t + check_le16(2) + check_le16(273) + check_le16(4) + check_le32(1) + check_le32(8) + check_le16(279) + check_le16(4) + check_le32(1) + check_le32(strip_bytes) + check_le32(next);
    return t;
  };
  // The same strip as a picture of `width` x 4 grey pixels, compressed or not: one strip whose byte
  // count cannot be right is sized by libtiff from the picture.
  auto sized_tiff = [](std::uint32_t width, std::uint16_t compression, std::uint32_t strip_bytes) {
    // The file is 94 bytes long. Uncompressed, width 2 needs 2 x 4 = 8 bytes, which the strip has;
    // width 40 needs 160 from offset 8 and runs out. For a compressed strip the dimensions give no
    // size, so a bad count stays a fault.
    Bytes t = check_text("II") + check_le16(42) + check_le32(16) + Bytes(8, 9) + check_le16(6);
    for (auto [tag, value] : {std::pair<std::uint16_t, std::uint32_t>{256, width}, {257, 4}, {258, 8}, {259, compression}, {273, 8},
                              {279, strip_bytes}})
      t = t + check_le16(tag) + check_le16(4) + check_le32(1) + check_le32(value);
    return t + check_le32(0);
  };
  const Bytes one_page = tiff(8, 0);
  Bytes two_pages = tiff(8, 46);  // the second directory right after the first
  // This second page is really there and its strip claims 4000 bytes, so it is judged. A `next`
  // that points outside the file merely ends the list.
  two_pages = two_pages + check_le16(2) + check_le16(273) + check_le16(4) + check_le32(1) + check_le32(8) + check_le16(279) + check_le16(4) + check_le32(1) + check_le32(4000) + check_le32(0);

  // A 24-bit BMP of 3 x 2 pixels: rows of 9 bytes, padded to 12.
  auto bmp = [](std::size_t data) {
    // The file size field is left 0, so it cannot be what decides. The compression field lies at
    // offset 30, which the run-length case sets to 1.
    return check_text("BM") + check_le32(0) + check_le32(0) + check_le32(54) + check_le32(40) + check_le32(3) + check_le32(2) + check_le16(1) + check_le16(24) + check_le32(0) +
           Bytes(20, 0) + Bytes(data, 0x40);
  };
  // A GIF of 2 x 2 pixels, two colours, its frame's data in one block.
  const Bytes gif_head = check_text("GIF89a") + check_le16(2) + check_le16(2) + Bytes{0x80, 0, 0} + Bytes(6, 0xFF);
  // Ends with a block length of 2, two data bytes and the closing zero block. Dropping the last 3
  // bytes leaves a length with no data behind it.
  const Bytes gif_frame = Bytes{0x2C} + check_le16(0) + check_le16(0) + check_le16(2) + check_le16(2) + Bytes{0, 2, 2, 0x4C, 0x01, 0};

  struct Case {
    const char* name;
    Bytes file;
    const char* extension;
    std::optional<std::string> fault;
  };
  const std::string cut = "its picture data is cut short", damaged = "its picture data is damaged";
  // In the WEBP whose frame runs past its RIFF, the file does hold the 100 bytes claimed, but the
  // RIFF ends at byte 41: that contradiction is damage, not a cut. For BMP the bound is 2 x 9 = 18
  // bytes without padding, so 18 pass and 17 do not. The GIFs are named png because the extension
  // gif is not judged at all.
  const Case cases[] = {
      {"webp", webp, "webp", std::nullopt},
      {"webp, bytes after the RIFF", webp + check_text("junk"), "webp", std::nullopt},
      {"webp whose RIFF runs past the file", check_riff(frame, 12), "webp", cut},
      {"webp cut in its frame", Bytes(webp.begin(), webp.begin() + 30), "webp", cut},
      {"webp whose frame runs past its RIFF", check_text("RIFF") + check_le32(33) + check_text("WEBP") + check_text("VP8 ") + check_le32(100) +
                                                  Bytes(200, 7),
       "webp", damaged},
      {"webp without a picture", check_riff(check_webp_chunk("EXIF", Bytes(9, 1))), "webp", damaged},
      {"tiff", one_page, "tif", std::nullopt},
      {"tiff whose next page is not in the file", tiff(8, 4000), "tif", std::nullopt},
      {"tiff whose strip runs past the file", tiff(4000, 0), "tif", cut},
      {"tiff of one strip whose count runs past the file, the picture in it", sized_tiff(2, 1, 4000), "tif", std::nullopt},
      {"tiff of one strip without a count, the picture in it", sized_tiff(2, 1, 0), "tif", std::nullopt},
      {"tiff of one strip whose count runs past the file, the picture too", sized_tiff(40, 1, 4000), "tif", cut},
      {"tiff of one compressed strip whose count runs past the file", sized_tiff(2, 5, 4000), "tif", cut},
      {"tiff whose second page's strip runs past the file", two_pages, "tiff", cut},
      {"tiff whose directory is cut", Bytes(one_page.begin(), one_page.end() - 6), "tif", cut},
      {"BigTIFF, left to the decoder", check_text("II") + check_le16(43) + Bytes(12, 0), "tif", std::nullopt},
      {"bmp", bmp(24), "bmp", std::nullopt},
      {"bmp without its row padding", bmp(18), "bmp", std::nullopt},
      {"bmp a row short", bmp(17), "bmp", cut},
      {"bmp of run lengths, left to the decoder", [&] { Bytes b = bmp(2); b[30] = 1; return b; }(), "bmp", std::nullopt},
      {"gif", gif_head + gif_frame + Bytes{0x3B}, "png", std::nullopt},
      {"gif without its trailer", gif_head + gif_frame, "png", std::nullopt},
      {"gif cut in its frame", gif_head + Bytes(gif_frame.begin(), gif_frame.end() - 3), "png", cut},
      {"gif without a frame", gif_head + Bytes{0x3B}, "png", damaged},
  };
  for (const Case& c : cases) EXPECT_EQ(check_fault_of(c.file, c.extension), c.fault) << c.name;

  // Pages as libtiff counts them: up to a directory that is not there, or one that comes again.
  auto pages = [](const Bytes& file, std::uint32_t most) {
    MemoryWindow window(file);
    return count_tiff_pages(window, most);
  };
  Bytes two_whole_pages = tiff(8, 46);
  // Appends only the directory, from offset 16 on. It lands at 46 as the first page announces, and
  // its strip offset 8 still points at the shared strip.
  two_whole_pages = two_whole_pages + Bytes(one_page.begin() + 16, one_page.end());
  Bytes looped = two_whole_pages;
  looped[looped.size() - 4] = 16;  // the second page's next directory is the first again
  EXPECT_EQ(pages(one_page, 10), 1u);
  EXPECT_EQ(pages(two_whole_pages, 10), 2u);
  // `most` caps the count, so a caller with a limit does not walk the rest of a long chain.
  EXPECT_EQ(pages(two_whole_pages, 1), 1u);
  EXPECT_EQ(pages(tiff(8, 4000), 10), 1u);
  // Without noticing the repeat, the count would go round until it reached 10.
  EXPECT_EQ(pages(looped, 10), 2u);
  // Zero tells that the file is not a TIFF; a readable one has at least one page.
  EXPECT_EQ(pages(bmp(24), 10), 0u);
}

// HEIF files as libheif writes them: their items (the picture, its EXIF at the end) must lie inside
// the file; what follows them is not read.
TEST(PictureCheck, HeifItemsInsideTheFile) {
  TestHome home;
  make_fixture("vips gaussnoise %t/n.v 96 64 && vips cast %t/n.v %t/c.v uchar && vips heifsave %t/c.v %t/a.heic --compression hevc && "
               "vips heifsave %t/c.v %t/a.avif --compression av1",
               home.tmp(), home.tmp());
  for (const char* name : {"a.heic", "a.avif"}) {
    // Drops the dot, as the check expects the bare extension.
    const std::string ext = fs::path(name).extension().string().substr(1);
    const std::string text = read_file(home.tmp() / name);
    const Bytes whole(text.begin(), text.end());
    EXPECT_EQ(check_fault_of(whole, ext), std::nullopt) << name;
    // Read as a box, these letters would claim a size of over a billion bytes, so a check that
    // went on past the items would wrongly call the file cut.
    EXPECT_EQ(check_fault_of(whole + check_text("abcdefghijklmnopqrst"), ext), std::nullopt) << name << ": bytes after it";
    EXPECT_EQ(check_fault_of(Bytes(whole.begin(), whole.end() - 100), ext), "its picture data is cut short") << name;
    // A cut this close to the start must give the same answer as one near the end, not be called
    // damaged.
    EXPECT_EQ(check_fault_of(Bytes(whole.begin(), whole.begin() + 40), ext), "its picture data is cut short") << name;
  }
}

}  // namespace
}  // namespace quorla

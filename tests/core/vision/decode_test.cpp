// Decoding for faces and text: the stored size read from each container's header, the reduced
// sizes and scale factors, premultiplied BGRA, the stored grid of rotated photos, the HEIF road
// through the helper, and the messages of paths and files that cannot be decoded.
#include "core/vision/decode_image.h"

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/vision/picture_header.h"
#include "core/vision/pictures.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

using testing::header_number;
using testing::quoted;
using testing::sh;
using testing::TestHome;
using testing::write_file;

// Checks picture decoding at three levels: the arithmetic of reduced sizes, the reader that takes
// container and stored size from a file's header, and decode_image, which gives pixels with the
// factors back to the stored size. The header reader gets its bytes from a callback, which is
// served here by pread on an open file, together with the file's length. Most pictures are made on
// the spot with command line tools, and those commands are asserted first, so a failed tool isn't
// mistaken for a decoding error.
Result<PictureHeader> header_of(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
  // function that has a result.
  EXPECT_GE(fd, 0) << file;
  const auto size = static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END));
  auto r = read_picture_header(
      [fd](std::uint64_t offset, std::span<std::uint8_t> into) {
        // A failed pread returns -1, which would turn into a huge count if cast, so it's reported
        // as no bytes read. Near the end of the file the count can be smaller than the span.
        ssize_t n = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
        return n < 0 ? std::size_t{0} : static_cast<std::size_t>(n);
      },
      size);
  ::close(fd);
  return r;
}

TEST(FitWithin, ScalesTheLongerSideToTheLimit) {
  struct Case {
    std::uint32_t w, h, side, ew, eh;
  };
  // Both sides are multiplied by side / longer side: 4000 x 3000 in 1600 gives 3000 * 1600 / 4000
  // = 1200. A limit of 0 means no limit, and smaller pictures aren't enlarged. For 10000 x 1 the
  // short side would be 0.16, but a side that isn't 0 stays at least 1.
  const Case cases[] = {
      {4000, 3000, 1600, 1600, 1200}, {3000, 4000, 1600, 1200, 1600}, {1000, 800, 1600, 1000, 800},
      {1000, 800, 0, 1000, 800},      {10000, 1, 1600, 1600, 1},      {1600, 1600, 1600, 1600, 1600},
      {3, 2, 2, 2, 1},  // 1.333 rounds to 1
      {5, 3, 2, 2, 1},  // 1.2 rounds to 1
      {4, 3, 2, 2, 2},  // 1.5 rounds away from zero
      {0, 0, 1600, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_within(c.w, c.h, c.side), std::make_pair(c.ew, c.eh)) << c.w << "x" << c.h << " in " << c.side;
  }
}

TEST(PictureHeader, ReadsTheStoredSizeOfEachContainer) {
  TestHome home;
  const fs::path d = home.tmp();
  const fs::path src = d / "src.v";
  // Width and height differ, so a reader that swaps them fails.
  ASSERT_EQ(sh(fmt::format("vips black {} 37 23 --bands 3", quoted(src))).status, 0);
  struct Case {
    const char* name;
    const char* command;  // %s the source, %o the file
    PictureContainer container;
  };
  // One container can store its size in several ways, hence the variants: progressive JPEG has
  // another frame marker, lossy, lossless and alpha WebP start with different chunks, and BigTIFF
  // has wider offsets. The JPEG with Orientation=6 would be shown as 23 x 37 but must still report
  // 37 x 23.
  const Case cases[] = {
      {"a.png", "vips copy %s %o", PictureContainer::png},
      {"a.jpg", "vips copy %s %o", PictureContainer::jpeg},
      {"p.jpg", "vips jpegsave %s %o --interlace", PictureContainer::jpeg},
      {"e.jpg", "vips copy %s %o && exiftool -q -overwrite_original -n -Orientation=6 -Make=Acme %o",
       PictureContainer::jpeg},
      {"lossy.webp", "vips webpsave %s %o", PictureContainer::webp},
      {"lossless.webp", "vips webpsave %s %o --lossless", PictureContainer::webp},
      {"alpha.webp", "vips bandjoin_const %s %o.v 255 && vips webpsave %o.v %o", PictureContainer::webp},
      {"a.tif", "vips copy %s %o", PictureContainer::tiff},
      {"big.tif", "vips tiffsave %s %o --bigtiff", PictureContainer::tiff},
      {"a.bmp", "vips copy %s %o.png && ffmpeg -v error -i %o.png -y %o", PictureContainer::bmp},
  };
  for (const auto& c : cases) {
    std::string command = c.command;
    const fs::path out = d / c.name;
    // Replaces each occurrence in turn. The loops end only because the inserted paths contain no
    // %s or %o themselves.
    for (auto at = command.find("%s"); at != std::string::npos; at = command.find("%s")) command.replace(at, 2, quoted(src));
    for (auto at = command.find("%o"); at != std::string::npos; at = command.find("%o")) command.replace(at, 2, out.string());
    auto made = sh(command);
    ASSERT_EQ(made.status, 0) << command << "\n" << made.out;
    auto h = header_of(out);
    ASSERT_TRUE(h.ok()) << c.name << ": " << h.error();
    EXPECT_EQ(h->container, c.container) << c.name;
    EXPECT_EQ(h->width, 37u) << c.name;
    EXPECT_EQ(h->height, 23u) << c.name;
  }

  // Containers the helper reads: known by their signature, sized by the helper.
  ASSERT_EQ(sh(fmt::format("vips copy {} {} && heif-enc -q 50 {} -o {}", quoted(src), quoted(d / "h.jpg"),
                           quoted(d / "h.jpg"), quoted(d / "h.heic")))
                .status,
            0);
  ASSERT_EQ(sh(fmt::format("vips heifsave {} {} --compression av1", quoted(src), quoted(d / "h.avif"))).status, 0);
  ASSERT_EQ(sh(fmt::format("ffmpeg -v error -f lavfi -i color=red:s=37x23 -frames:v 1 -y {}", quoted(d / "g.gif"))).status, 0);
  // HEIC and AVIF share one container value. Only the container is compared for these three, not
  // the size.
  EXPECT_EQ(header_of(d / "h.heic")->container, PictureContainer::heif);
  EXPECT_EQ(header_of(d / "h.avif")->container, PictureContainer::heif);
  EXPECT_EQ(header_of(d / "g.gif")->container, PictureContainer::gif);
}

TEST(PictureHeader, ReadsHandMadeHeadersAndRefusesDamage) {
  TestHome home;
  struct Case {
    const char* what;
    std::string bytes;
    std::uint32_t w, h;     // expected size when `error` is empty
    const char* error;
  };
  using namespace std::string_literals;
  // The `s` suffix keeps the zero bytes; a plain literal would end at the first one. Some literals
  // are split because a hex escape takes in every hex digit that follows: "\x04ab" would be read
  // as one escape.
  const Case cases[] = {
      {"big-endian TIFF, SHORT width and LONG height",
       "MM\0*\0\0\0\x08\0\x02" "\x01\x00\0\x03\0\0\0\x01\x01\x2c\0\0" "\x01\x01\0\x04\0\0\0\x01\0\0\x01\x90"s, 300, 400,
       ""},
      {"top-down BMP (negative height)",
       "BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x05\0\0\0\xfd\xff\xff\xff\x01\0\x18\0"s, 5, 3, ""},
      {"OS/2 BMP core header", "BM\0\0\0\0\0\0\0\0\x1a\0\0\0\x0c\0\0\0\x07\0\x09\0\x01\0\x18\0"s, 7, 9, ""},
      {"JPEG with fill bytes before its frame header",
       "\xff\xd8\xff\xff\xff\xe0\0\x04" "ab\xff\xc0\0\x11\x08\x01\x02\x03\x04"s, 0x0304, 0x0102, ""},
      {"JPEG whose scan comes before any frame header", "\xff\xd8\xff\xda\0\x02"s, 0, 0, "damaged"},
      {"JPEG cut inside a segment", "\xff\xd8\xff\xe1\x10\x00"s, 0, 0, "cut short"},
      {"PNG without its IHDR chunk", "\x89PNG\r\n\x1a\n\0\0\0\x0dIDAT\0\0\0\0\0\0\0\0"s, 0, 0, "damaged"},
      {"TIFF whose first directory points past the end", "II*\0\xff\xff\0\0"s, 0, 0, "cut short"},
      {"TIFF directory without a height", "II*\0\x08\0\0\0\x01\0\x00\x01\x03\0\x01\0\0\0\x05\0\0\0"s, 0, 0, "damaged"},
      {"an empty file", ""s, 0, 0, "the file is empty"},
      {"text", "hello, this is not a picture"s, 0, 0, "not a picture format"},
  };
  for (const auto& c : cases) {
    const fs::path file = home.tmp() / "f";
    write_file(file, c.bytes);
    auto h = header_of(file);
    if (*c.error == '\0') {
      ASSERT_TRUE(h.ok()) << c.what << ": " << h.error();
      EXPECT_EQ(h->width, c.w) << c.what;
      EXPECT_EQ(h->height, c.h) << c.what;
    } else {
      ASSERT_FALSE(h.ok()) << c.what;
      // Only a part of the message is compared, so its remaining wording may change.
      EXPECT_NE(h.error().find(c.error), std::string::npos) << c.what << ": " << h.error();
    }
  }
}

TEST(DecodeImage, LargeJpegComesReducedWithItsScaleFactors) {
  TestHome home;
  const fs::path jpg = home.tmp() / "big.jpg";
  // The original is 512 pixels square: 512 * 7.8125 = 4000 and 512 * 5.859375 = 3000.
  ASSERT_EQ(sh(fmt::format("vips resize {} {} 7.8125 --vscale 5.859375", quoted(testing::astronaut()), quoted(jpg))).status, 0);
  ASSERT_EQ(header_number(jpg, "width"), 4000);
  ASSERT_EQ(header_number(jpg, "height"), 3000);
  for (PixelFormat format : {PixelFormat::Gray8, PixelFormat::Bgra8}) {
    auto b = decode_image(jpg, 1600, format);
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_EQ(b->width, 1600u);
    EXPECT_EQ(b->height, 1200u);
    // The factors lead from the reduced picture back to the stored one: 4000 / 1600 = 3000 / 1200
    // = 2.5.
    EXPECT_DOUBLE_EQ(b->scale_x, 2.5);
    EXPECT_DOUBLE_EQ(b->scale_y, 2.5);
    // Rows follow each other without padding: 1600 * 1200 = 1,920,000 bytes in grey and four times
    // that in BGRA.
    EXPECT_EQ(b->pixels.size(), 1600u * 1200u * (format == PixelFormat::Gray8 ? 1 : 4));
  }
  auto whole = decode_image(jpg, 0, PixelFormat::Gray8);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->width, 4000u);
  EXPECT_DOUBLE_EQ(whole->scale_x, 1.0);
}

TEST(DecodeImage, GivesPremultipliedBgraAndIgnoresTheOrientation) {
  TestHome home;
  const fs::path d = home.tmp();
  // One pixel R 50, G 100, B 200 at half alpha.
  ASSERT_EQ(sh(fmt::format("vips black {0} 1 1 --bands 4 && vips linear {0} {1} '0 0 0 0' '50 100 200 128' --uchar && "
                           "vips copy {1} {2}",
                           quoted(d / "b.v"), quoted(d / "c.v"), quoted(d / "px.png")))
                .status,
            0);
  auto px = decode_image(d / "px.png", 0, PixelFormat::Bgra8);
  ASSERT_TRUE(px.ok()) << px.error();
  // Colours are multiplied by alpha / 255 and stored in the order B, G, R, A: 200 * 128 / 255 =
  // 100.4 becomes 100, 100 becomes 50 and 50 becomes 25. Alpha itself stays 128.
  EXPECT_EQ(px->pixels, (std::vector<std::uint8_t>{100, 50, 25, 128}));

  // A 512 x 400 photo that asks to be shown turned: decoded as stored.
  const fs::path turned = d / "turned.jpg";
  ASSERT_EQ(sh(fmt::format("vips crop {} {} 0 0 512 400 && exiftool -q -overwrite_original -n -Orientation=6 {}",
                           quoted(testing::astronaut()), quoted(turned), quoted(turned)))
                .status,
            0);
  auto b = decode_image(turned, 0, PixelFormat::Bgra8);
  ASSERT_TRUE(b.ok()) << b.error();
  // Had the orientation been applied, this would be 400 x 512.
  EXPECT_EQ(b->width, 512u);
  EXPECT_EQ(b->height, 400u);
}

TEST(DecodeImage, HeifGoesThroughTheHelperAndLeavesNothingBehind) {
  TestHome home;
  const fs::path heic = home.tmp() / "wide.heic";
  // Makes a picture of 512 * 2 = 1024 by 512 * 1.5 = 768 pixels.
  ASSERT_EQ(sh(fmt::format("vips resize {} {}.jpg 2 --vscale 1.5 && heif-enc -q 60 {}.jpg -o {}", quoted(testing::astronaut()),
                           heic.string(), heic.string(), quoted(heic)))
                .status,
            0);
  auto b = decode_image(heic, 500, PixelFormat::Gray8);
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b->width, 500u);
  // 768 * 500 / 1024 = 375 exactly, so both factors are the same 2.048.
  EXPECT_EQ(b->height, 375u);
  EXPECT_DOUBLE_EQ(b->scale_x, 2.048);
  EXPECT_DOUBLE_EQ(b->scale_y, 2.048);
  const fs::path temp_root = home.tmp() / fmt::format("Quorla-{}", ::getuid());
  // The folder for temporary files may be absent or left empty, but no file may remain in it.
  EXPECT_TRUE(!fs::exists(temp_root) || fs::is_empty(temp_root));
}

TEST(DecodeImage, MessagesForPathsAndFilesThatCannotBeDecoded) {
  TestHome home;
  const fs::path d = home.tmp();
  write_file(d / "empty.png", "");
  write_file(d / "text.png", "not a picture at all");
  // A real PNG whose header says 0 x 0.
  ASSERT_EQ(sh(fmt::format("vips black {} 4 4", quoted(d / "zero.png"))).status, 0);
  {
    // Opening for both reading and writing keeps the existing contents; writing alone would
    // truncate the file.
    std::fstream f(d / "zero.png", std::ios::in | std::ios::out | std::ios::binary);
    // Width and height, four bytes each, follow the 8-byte PNG signature and the length and type
    // of the first chunk. The chunk's checksum is left as it was, yet the expected answer is that
    // the image is empty, not that it's damaged.
    f.seekp(16);
    f.write("\0\0\0\0\0\0\0\0", 8);
  }
  struct Case {
    fs::path path;
    std::string message;
  };
  // Most messages have a headline, then a line with the path and the cause. text.png shows that
  // the contents decide the format, not the extension.
  const Case cases[] = {
      {"", "Quorla could not find this image.\n: cannot make an empty path absolute"},
      {d / "missing.png", "Quorla could not read this image.\n" + (d / "missing.png").string() +
                              ": No such file or directory (os error 2)"},
      {d / "empty.png", "Quorla could not read this image.\n" + (d / "empty.png").string() + ": the file is empty"},
      {d / "text.png", "Quorla could not read this image.\n" + (d / "text.png").string() +
                           ": this is not a picture format Quorla can read"},
      {d / "zero.png", "This image is empty."},
  };
  for (const auto& c : cases) {
    // The pixel format asked for must make no difference to the message.
    for (PixelFormat format : {PixelFormat::Gray8, PixelFormat::Bgra8}) {
      auto b = decode_image(c.path, 1600, format);
      ASSERT_FALSE(b.ok()) << c.path;
      EXPECT_EQ(b.error(), c.message);
    }
  }
}

}  // namespace
}  // namespace quorla

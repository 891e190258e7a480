// "Remove metadata" and the default "Compress" through the developer driver: photos made by vips,
// exiftool, heif-enc and tiffcp, the copies read back by exiftool, vipsheader, heif-info and Python.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "image/image_test_util.h"
#include "image/job.h"
#include "image/photo_copies.h"
#include "support/driver.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

// Python: the chunk types of a PNG, each CRC checked.
constexpr const char* kPngChunks = R"(import sys, struct, zlib
d = open(sys.argv[1], 'rb').read(); p = 8; out = []
while p < len(d):
    n, = struct.unpack('>I', d[p:p+4]); t = d[p+4:p+8]
    ok = struct.unpack('>I', d[p+8+n:p+12+n])[0] == zlib.crc32(d[p+4:p+8+n])
    out.append(t.decode() + ('' if ok else '!')); p += 12 + n
print(' '.join(out)))";

// Python: everything from the first SOS marker to the end of the picture.
constexpr const char* kJpegScan = R"(import sys
d = open(sys.argv[1], 'rb').read(); p = 2
while d[p+1] != 0xDA: p += 2 + d[p+2] * 256 + d[p+3]
e = d.index(b'\xff\xd9', p)
sys.stdout.write(d[p:e+2].hex()))";

// Commands given to make() write the photo folder as %d and the scratch folder as %t. Sources and
// copies share dir_, so a test finds a copy by name beside its original.
class PhotoCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "photos";
    fs::create_directories(dir_);
  }
  // The driver's answer is the last line of its standard output, parsed with exceptions off, so
  // output that is not JSON gives a discarded value instead of a throw. The full output stays in
  // last_ for the checks and failure messages.
  json run(const std::string& label, const fs::path& file) {
    last_ = run_driver(home_, "--section tools " + q(label) + " " + q(file));
    // The search starts at the second last character to step over a closing newline. For "a\n{}\n"
    // (5 characters) it starts at index 3, finds the newline at 1 and parses from 2. With no
    // earlier newline the whole output is parsed.
    auto end = last_.out.find_last_of('\n', last_.out.size() >= 2 ? last_.out.size() - 2 : 0);
    return json::parse(last_.out.substr(end == std::string::npos ? 0 : end + 1), nullptr, false);
  }
  // Each call overwrites the same s.py, so the scripts must run one after another.
  std::string py(const char* script, const fs::path& file) {
    write_text(home_.tmp() / "s.py", script);
    return shell("/usr/bin/python3 " + q(home_.tmp() / "s.py") + " " + q(file), true).out;
  }
  // exiftool prints one "[Group] Tag: value" line per tag it finds and nothing for an absent one,
  // so an empty string means that none of the requested tags exist.
  std::string exif(const fs::path& file, const std::string& tags) {
    auto r = shell("exiftool -s -s -G1 " + tags + " " + q(file), true);
    return r.out;
  }
  // Directory iteration has no fixed order; sorting lets two listings be compared with ==.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Looks in both places where work files could remain: the per-user folder under the temp
  // directory, where a missing folder counts as clean, and the photo folder, where they would
  // carry the ".~quorla-" prefix.
  std::vector<std::string> scratch_left() const {
    std::vector<std::string> left;
    const fs::path temp = home_.tmp() / ("Quorla-" + std::to_string(::getuid()));
    if (fs::exists(temp))
      for (const auto& e : fs::recursive_directory_iterator(temp)) left.push_back(e.path().string());
    for (const auto& n : names())
      if (n.starts_with(".~quorla-")) left.push_back(n);
    return left;
  }
  void make(const std::string& command) { make_fixture(command, dir_, home_.tmp()); }
  // A 64 x 48 colour picture with a P3 profile, as %t/p3.v.
  void make_profiled() {
    // Band 0 of vips xyz is the x coordinate, so red runs from 0 to 63 while green is 40 and blue
    // 200 before the transform. The intermediate %t/rgb8.v, without the P3 profile, is used again
    // by the TIFF and 16-bit cases.
    make("vips xyz %t/xyz.v 64 48 && vips extract_band %t/xyz.v %t/x.v 0 && vips bandjoin_const %t/x.v %t/rgb.v '40 200' && "
         "vips cast %t/rgb.v %t/rgb8.v uchar && vips icc_transform %t/rgb8.v %t/p3.v p3 --input-profile srgb");
  }

  TestHome home_;
  fs::path dir_;
  // Replaced by every run(), so a check on last_ must come before the next run.
  DriverRun last_;
};

TEST_F(PhotoCopies, RemoveMetadataFromJpegKeepsProfileOrientationAndScan) {
  make_profiled();
  // The # after Orientation makes exiftool take the raw number 6 instead of its text form.
  make("vips jpegsave %t/p3.v %d/photo.jpg && exiftool -q -overwrite_original -JFIF:XResolution=72 -Orientation#=6 -Make=Acme "
       "-GPSLatitude=48.8582 -GPSLatitudeRef=N -XMP-dc:Title=T -IPTC:Keywords=k -Comment=c %d/photo.jpg");
  // An Adobe APP14 segment after the JFIF one (exiftool does not write them).
  make("/usr/bin/python3 -c \"import sys; d = open(sys.argv[1], 'rb').read(); n = 2 + d[4] * 256 + d[5] + 2; "
       "a = b'\\xff\\xee\\x00\\x0eAdobe\\x00\\x64\\x00\\x00\\x00\\x00\\x01'; open(sys.argv[1], 'wb').write(d[:n] + a + d[n:])\" %d/photo.jpg");
  // Taken once the fixture is final; compared after the run to show that the original was not
  // written to.
  const std::string before = shell("md5sum " + q(dir_ / "photo.jpg"), true).out;

  json result = run("Remove metadata", dir_ / "photo.jpg");
  const fs::path out = dir_ / "photo clean.jpg";
  ASSERT_TRUE(fs::exists(out)) << last_.out << last_.err;
  // The query also names tags that must be gone. They show up as lines missing from the exact
  // string expected below, so one comparison covers both what is kept and what is removed.
  const std::string tags = exif(out, "-a -Make -GPSLatitude -XMP:all -IPTC:all -Comment -Orientation -n -ProfileDescription -APP14:all");
  EXPECT_EQ(tags, "[IFD0] Orientation: 6\n[ICC_Profile] ProfileDescription: sP3C\n[Adobe] DCTEncodeVersion: 100\n[Adobe] APP14Flags0: 0\n"
                  "[Adobe] APP14Flags1: 0\n[Adobe] ColorTransform: 1\n");
  // Identical bytes from the first SOS marker to the end marker show that the picture data was
  // copied, not encoded again.
  EXPECT_EQ(py(kJpegScan, out), py(kJpegScan, dir_ / "photo.jpg"));
  EXPECT_EQ(shell("md5sum " + q(dir_ / "photo.jpg"), true).out, before);
  // Still 64 wide: orientation 6 stays a tag. Turning the pixels would have made the width 48.
  EXPECT_EQ(vips_field(out, "width"), "64");

  // A second run takes the next free name; the copy of a copy with orientation 1 has no EXIF at all.
  run("Remove metadata", dir_ / "photo.jpg");
  EXPECT_TRUE(fs::exists(dir_ / "photo clean (2).jpg"));
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PhotoCopies, RemoveMetadataFromPngWebpAndHeic) {
  make_profiled();
  make("vips pngsave %t/p3.v %d/pic.png && exiftool -q -overwrite_original -PNG:Comment=hello -XMP-dc:Title=T -Orientation#=3 "
       "'-PNG:ModifyDate=2024:01:02 03:04:05' %d/pic.png");
  // Without this, the later check that tIME is gone could pass on a source that never had one.
  ASSERT_NE(py(kPngChunks, dir_ / "pic.png").find("tIME"), std::string::npos);
  run("Remove metadata", dir_ / "pic.png");
  const std::string chunks = py(kPngChunks, dir_ / "pic clean.png");
  // The orientation of 3 is the reason an eXIf chunk remains, and it must come straight after
  // IHDR.
  EXPECT_TRUE(chunks.starts_with("IHDR eXIf ")) << chunks << last_.err;
  EXPECT_NE(chunks.find("iCCP"), std::string::npos) << chunks;
  EXPECT_NE(chunks.find("IDAT"), std::string::npos) << chunks;
  EXPECT_EQ(chunks.find("tEXt"), std::string::npos) << chunks;
  EXPECT_EQ(chunks.find("iTXt"), std::string::npos) << chunks;
  EXPECT_EQ(chunks.find("tIME"), std::string::npos) << chunks;
  // kPngChunks puts '!' after the type of a chunk whose CRC does not match.
  EXPECT_EQ(chunks.find('!'), std::string::npos) << chunks;
  EXPECT_EQ(exif_tag(dir_ / "pic clean.png", "Orientation"), "3");

  make("vips webpsave %t/p3.v %d/pic.webp && exiftool -q -overwrite_original -Orientation#=1 -XMP-dc:Title=T %d/pic.webp");
  // Byte 20 follows the 12-byte RIFF header and the 8-byte VP8X chunk header, and holds the
  // feature flags: 0x20 profile, 0x08 EXIF, 0x04 XMP. The source has all three, 0x2c; the copy
  // must keep only 0x20.
  const std::string flags = "/usr/bin/python3 -c \"import sys; print(hex(open(sys.argv[1], 'rb').read()[20]))\" ";
  ASSERT_EQ(shell(flags + q(dir_ / "pic.webp"), true).out, "0x2c\n");
  run("Remove metadata", dir_ / "pic.webp");
  EXPECT_EQ(shell(flags + q(dir_ / "pic clean.webp"), true).out, "0x20\n") << last_.err;
  // Orientation 1 is the upright default, so unlike the PNG above no EXIF is kept for it.
  EXPECT_EQ(exif(dir_ / "pic clean.webp", "-EXIF:all -XMP:all"), "");
  EXPECT_EQ(vips_field(dir_ / "pic clean.webp", "width"), "64");

  // The tags are written to the JPEG first and heif-enc carries them into the HEIC.
  make("vips jpegsave %t/p3.v %t/h.jpg && exiftool -q -overwrite_original -Make=Acme -XMP-dc:Title=T %t/h.jpg && "
       "heif-enc -q 50 %t/h.jpg -o %d/pic.heic >/dev/null");
  ASSERT_NE(exif(dir_ / "pic.heic", "-Make"), "");
  run("Remove metadata", dir_ / "pic.heic");
  const fs::path clean = dir_ / "pic clean.heic";
  ASSERT_TRUE(fs::exists(clean)) << last_.out << last_.err;
  // HEIF finds its items by file offset. An equal size fits a copy in which nothing was cut out or
  // moved.
  EXPECT_EQ(fs::file_size(clean), fs::file_size(dir_ / "pic.heic"));
  EXPECT_EQ(exif(clean, "-EXIF:all -XMP:all"), "");
  EXPECT_EQ(shell("heif-info " + q(clean) + " | grep -ci 'exif\\|xmp'", true).out, "0\n");
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PhotoCopies, RemoveMetadataResavesTiff) {
  make_profiled();
  make("vips tiffsave %t/p3.v %d/one.tif && exiftool -q -overwrite_original -Orientation#=6 -Make=Acme -XMP-dc:Title=T %d/one.tif");
  run("Remove metadata", dir_ / "one.tif");
  const fs::path out = dir_ / "one clean.tif";
  ASSERT_TRUE(fs::exists(out)) << last_.out << last_.err;
  // Orientation 6 is a quarter turn. Here it is applied to the pixels, so 64 x 48 becomes 48 x 64,
  // whereas the JPEG copy keeps its size and its tag.
  EXPECT_EQ(vips_field(out, "width"), "48");
  EXPECT_EQ(vips_field(out, "height"), "64");
  // Compression 5 is LZW and predictor 2 is horizontal differencing. Make, GPS and XMP are asked
  // for too and must give no line.
  EXPECT_EQ(exif(out, "-n -Compression -Predictor -ProfileDescription -Make -GPS:all -XMP:all"),
            "[IFD0] Compression: 5\n[IFD0] Predictor: 2\n[ICC_Profile] ProfileDescription: sP3C\n");
  const std::string orientation = exif_tag(out, "Orientation");  // vips writes the upright value, or nothing
  EXPECT_TRUE(orientation.empty() || orientation == "1") << orientation;

  // Pages with and without the P3 profile alternate, so the page count is checked on a file whose
  // pages differ.
  make("vips tiffsave %t/p3.v %t/a.tif && vips tiffsave %t/rgb8.v %t/b.tif && tiffcp %t/a.tif %t/b.tif %t/a.tif %d/three.tiff");
  run("Remove metadata", dir_ / "three.tiff");
  EXPECT_EQ(vips_field(dir_ / "three clean.tiff", "n-pages"), "3") << last_.err;
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PhotoCopies, RefusalsRunNothingAndLeaveNothing) {
  // head -c -2 drops the last two bytes, the JPEG end marker, which is enough for cut.jpg to count
  // as cut short.
  make("vips black %t/b.v 8 8 --bands 3 && vips jpegsave %t/b.v %t/whole.jpg && head -c -2 %t/whole.jpg > %d/cut.jpg && "
       "ffmpeg -v error -f lavfi -i color=c=red:s=8x8 -frames:v 1 %d/pic.bmp ");
  // The checks on last_.err below read this trace, so it must be set before the first run.
  home_.set("QUORLA_TRACE", std::string("1"));
  // A BMP is refused by its kind once its decoder has read it (a damaged one is refused as
  // conversion refuses it): ffmpeg runs, nothing else.
  struct Case {
    const char* label;
    const char* file;
    // Headline and detail in one string, with a newline between them where there is a detail; the
    // loop takes them apart before comparing.
    const char* message;
    bool decoded = false;
  };
  const Case cases[] = {
      {"Remove metadata", "pic.bmp", "BMP files carry no metadata, so there is nothing to remove.", true},
      {"Remove metadata", "cut.jpg", "This JPG file could not be read.\nits picture data is cut short"},
      {"Compress", "pic.bmp", "BMP files cannot be compressed. Convert to PNG instead.", true},
  };
  // Listed after the fixtures are made, so any name added later comes from a run.
  const auto before = names();
  for (const auto& c : cases) {
    const std::string sum = shell("md5sum " + q(dir_ / c.file), true).out;
    json result = run(c.label, dir_ / c.file);
    EXPECT_EQ(result.dump().find("\"ok\":true"), std::string::npos) << result.dump();
    const std::string message = c.message;
    EXPECT_EQ(result.value("message", ""), message_headline(message)) << c.file << "\n" << last_.out;
    EXPECT_EQ(result.value("detail", ""), message_detail(message)) << c.file << "\n" << last_.out;
    if (c.decoded) {
      EXPECT_NE(last_.err.find("\"ffmpeg\""), std::string::npos) << c.file << ": not decoded\n" << last_.err;
      EXPECT_EQ(last_.err.find("\"vips\""), std::string::npos) << c.file << ": vips ran\n" << last_.err;
    } else {
      // The cut JPEG must be refused before any helper starts, so no timing entry may appear in
      // the trace.
      EXPECT_EQ(last_.err.find(" ms \""), std::string::npos) << c.file << ": a helper ran\n" << last_.err;
    }
    EXPECT_EQ(shell("md5sum " + q(dir_ / c.file), true).out, sum);
  }
  EXPECT_EQ(names(), before);
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PhotoCopies, DefaultCompress) {
  make_profiled();
  home_.set("QUORLA_TRACE", std::string("1"));
  make("vips jpegsave %t/p3.v %d/photo.JPEG --Q 98");
  run("Compress", dir_ / "photo.JPEG");
  // The copy's extension is in lower case although the source is named .JPEG.
  ASSERT_TRUE(fs::exists(dir_ / "photo compressed.jpeg")) << last_.out << last_.err;
  EXPECT_EQ(vips_field(dir_ / "photo compressed.jpeg", "width"), "64");
  EXPECT_NE(last_.err.find("\"vips\" Some(\"jpegsave\")"), std::string::npos) << last_.err;

  // 16 bits per sample: an 8-bit palette picture that is not clipped to white.
  make("vips linear %t/rgb8.v %t/deep.v 200 0 && vips cast %t/deep.v %t/deepu.v ushort && "
       "vips copy %t/deepu.v %t/deep16.v --interpretation rgb16 && vips pngsave %t/deep16.v %d/deep.png --bitdepth 16");
  run("Compress", dir_ / "deep.png");
  const fs::path deep = dir_ / "deep compressed.png";
  ASSERT_TRUE(fs::exists(deep)) << last_.out << last_.err;
  EXPECT_NE(vips_field(deep, "format").find("UCHAR"), std::string::npos);
  EXPECT_EQ(shell("exiftool -s3 -ColorType " + q(deep), true).out, "Palette\n");
  // The 16-bit samples are 200 times the 8-bit ones. Clipped at 255, red would average about 250
  // and green and blue 255, giving roughly 253 overall; properly scaled samples stay far below
  // 250.
  EXPECT_LT(std::stod(shell("vips avg " + q(deep), true).out), 250.0);

  make("vips tiffsave %t/p3.v %t/a.tif && vips tiffsave %t/rgb8.v %t/b.tif && tiffcp %t/a.tif %t/b.tif %t/a.tif %d/three.tif && "
       "exiftool -q -overwrite_original -Make=Acme %d/three.tif");
  run("Compress", dir_ / "three.tif");
  const fs::path tiff = dir_ / "three compressed.tif";
  ASSERT_TRUE(fs::exists(tiff)) << last_.out << last_.err;
  EXPECT_EQ(vips_field(tiff, "n-pages"), "3");
  // Compress keeps the camera tag that "Remove metadata" drops.
  EXPECT_EQ(exif_tag(tiff, "Make"), "Acme");
  // 8 is Deflate, while the "Remove metadata" copy of a TIFF uses LZW.
  EXPECT_EQ(exif_tag(tiff, "Compression"), "8");

  // Already small (one bit per pixel): the 8-bit palette copy comes out larger and is placed all the same.
  make("vips black %t/k.v 64 64 && vips pngsave %t/k.v %d/flat.png --bitdepth 1 --compression 9");
  run("Compress", dir_ / "flat.png");
  ASSERT_TRUE(fs::exists(dir_ / "flat compressed.png")) << last_.out << last_.err;
  EXPECT_GT(fs::file_size(dir_ / "flat compressed.png"), fs::file_size(dir_ / "flat.png"));
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

// A GIF is no image of this family (the driver sends it to the animation tools): the two entries
// still refuse it by its extension without running anything.
TEST_F(PhotoCopies, UnknownExtensionsAreRefusedByName) {
  write_text(dir_ / "anim.gif", "GIF89a");
  // Creating the job succeeds for a .gif; the refusal comes from the two calls that follow.
  auto job = new_image_job(dir_ / "anim.gif");
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(remove_image_metadata(*job).error(), "This GIF file could not be read.\nunknown type gif");
  EXPECT_EQ(compress_image(*job).error(), "Could not compress this file.\nunknown type gif");
  // Both calls share the job, so it is dropped after them and before the scratch folder is
  // inspected.
  drop_image_job(*job);
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorla

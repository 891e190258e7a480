// One answer for one picture on every road that reads it: conversion, Compress (menu and window),
// Remove metadata, the Metadata tool, the tool windows' queries, Make PDF and Collage. Damaged
// fixtures (cut, a cut picture with another one after it, PNG data that ends early or a header no
// decoder opens) are refused by all of them with the same message and leave nothing; odd but whole
// ones (a second picture after the first, a PNG without its end chunk or with a cut chunk after its
// data) are taken by all. And a JPEG with a second picture after it (the shape of a gain-map photo)
// compresses to its first picture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "image/convert.h"
#include "image/image_test_util.h"
#include "image/tools/runner.h"
#include "support/driver.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

// Variants of a whole PNG (argv 1), written into the folder argv 2.
constexpr const char* kPngVariants = R"(import sys, zlib, struct
d = open(sys.argv[1], 'rb').read(); out = sys.argv[2]
def c(t, b): return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b))
chunks, p = [], 8
while p < len(d):
    n = struct.unpack('>I', d[p:p+4])[0]; chunks.append((d[p+4:p+8], d[p+8:p+8+n])); p += 12 + n
ihdr = [b for t, b in chunks if t == b'IHDR'][0]
data = b''.join(b for t, b in chunks if t == b'IDAT')
raw = zlib.decompress(data)
assert d[-12:-8] == b'\0\0\0\0' and d[-8:-4] == b'IEND'
files = {
  'png-no-end': d[:-12],
  'png-cut-text': d[:-12] + c(b'tEXt', b'Comment\0' + b'a note that is cut off ' * 4)[:40],
  'png-short-data': d[:8] + c(b'IHDR', ihdr) + c(b'IDAT', zlib.compress(raw[:len(raw) // 2])) + c(b'IEND', b''),
  'png-bad-header': d[:8] + c(b'IHDR', ihdr[:8] + bytes([3]) + ihdr[9:]) + c(b'IDAT', data) + c(b'IEND', b''),
}
for name, b in files.items(): open(out + '/' + name + '.png', 'wb').write(b)
)";

// A JPEG (argv 1) with a second one (argv 2) after it, listed in an MPF segment as a gain-map photo
// lists its gain map; written to argv 3.
constexpr const char* kGainMapJpeg = R"(import sys, struct
p = open(sys.argv[1], 'rb').read(); g = open(sys.argv[2], 'rb').read()
def mpf(total, second, at):
    ifd = struct.pack('>H', 3) + struct.pack('>HHI', 0xB000, 7, 4) + b'0100' + struct.pack('>HHII', 0xB001, 4, 1, 2)
    ifd += struct.pack('>HHII', 0xB002, 7, 32, 50) + struct.pack('>I', 0)
    entries = struct.pack('>IIIHH', 0x030000, total, 0, 0, 0) + struct.pack('>IIIHH', 0, second, total - at, 0, 0)
    return b'MPF\0' + b'MM\0\x2a' + struct.pack('>I', 8) + ifd + entries
size = len(mpf(0, 0, 0)) + 4
app2 = b'\xff\xe2' + struct.pack('>H', size - 2) + mpf(len(p) + size, len(g), 2 + 4 + 4)
open(sys.argv[3], 'wb').write(p[:2] + app2 + p[2:] + g)
)";

// TIFF and BMP variants written into the folder argv 1 from the files in argv 2: one strip whose
// byte count runs past the file (libtiff sizes it from the picture), an LZW strip whose codes are
// garbled past its first quarter, a BMP of 7 bits a pixel (which no decoder takes).
constexpr const char* kTiffBmpVariants = R"(import sys, struct
out, tmp = sys.argv[1], sys.argv[2]
def ifd0(d):
    off = struct.unpack('<I', d[4:8])[0]
    n = struct.unpack('<H', d[off:off + 2])[0]
    return {struct.unpack('<H', d[off + 2 + 12 * i:off + 4 + 12 * i])[0]: off + 2 + 12 * i for i in range(n)}
d = bytearray(open(tmp + '/one-strip.tif', 'rb').read())
at = ifd0(d)[279]
d[at + 2:at + 12] = struct.pack('<HII', 4, 1, 99999999)
open(out + '/tiff-bogus-count.tif', 'wb').write(d)
d = bytearray(open(tmp + '/lzw.tif', 'rb').read())
e = ifd0(d)
start, count = [struct.unpack('<I', d[e[t] + 8:e[t] + 12])[0] for t in (273, 279)]
for k in range(start + count // 4, start + count): d[k] = (k * 151 + 7) % 256
open(out + '/tiff-garbled.tif', 'wb').write(d)
w, h = 16, 16
open(out + '/bmp-7-bits.bmp', 'wb').write(b'BM' + struct.pack('<IHHI', 54 + w * h, 0, 0, 54) +
    struct.pack('<IiiHHIIiiII', 40, w, h, 1, 7, 0, w * h, 2835, 2835, 0, 0) + bytes(w * h))
)";

// A PNG whose header declares 40000 x 36000 RGB (4.3 GB unpacked, past the picture check's budget),
// written to argv 1.
constexpr const char* kPngPastBudget = R"(import sys, zlib, struct
def c(t, b): return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b))
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n' + c(b'IHDR', struct.pack('>IIBBBBB', 40000, 36000, 8, 2, 0, 0, 0)) +
    c(b'IDAT', zlib.compress(bytes(120001) * 64)) + c(b'IEND', b''))
)";

enum Road : unsigned {
  kConvert = 1, kCompress = 2, kCompressWindow = 4, kRemoveMetadata = 8, kMetadataEdit = 16, kProbe = 32,
  kProxy = 64, kEstimate = 128, kMetadataQuery = 256, kMakePdf = 512, kCollage = 1024, kEveryRoad = 2047,
};
// A BMP carries no metadata and is not compressed: those roads (and the size estimate) refuse a
// whole one by its name.
constexpr unsigned kBmpRoads = kConvert | kProbe | kProxy | kMetadataQuery | kMakePdf | kCollage;

class OneAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "photos";
    editor_ = home_.root() / "editor";
    fs::create_directories(dir_);
    fs::create_directories(editor_);
  }
  void make(const std::string& command) { make_fixture(command, dir_, home_.tmp()); }
  std::vector<std::string> names() const { return listing(dir_); }

  // The road's answer: "ok" with what it made, or its message.
  std::string answer(Road road, const fs::path& file) {
    auto tool = [&](const std::string& name, json settings) -> std::string {
      ToolRequest request{name, {file}, std::move(settings), editor_};
      auto made = run_image_tool_request(request, null_job_context());
      return made ? "ok " + made->filename().string() : made.error();
    };
    auto query = [&](const std::string& kind) -> std::string {
      auto answered = forward_image_query(kind, {file}, json::object(), editor_, make_cancel_flag());
      return answered ? "ok " + kind : answered.error();
    };
    switch (road) {
      case kConvert: {
        auto made = convert_image(file, file.extension() == ".png" ? "JPG" : "PNG", null_job_context());
        return made ? "ok " + made->filename().string() : made.error();
      }
      case kCompress: return tool("Compress", nullptr);
      case kCompressWindow: return tool("Compress", {{"preset", "strong"}});
      case kRemoveMetadata: return tool("Remove metadata", nullptr);
      case kMetadataEdit: return tool("Metadata", {{"set", {{"exif:0x010E", "a note"}}}});
      case kProbe: return query("probe");
      case kProxy: return query("proxy");
      case kEstimate: return query("estimate");
      case kMetadataQuery: return query("metadata");
      case kMakePdf: return tool("Make PDF", nullptr);
      case kCollage:
        return tool("Collage", {{"scene", R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48">)"
                                          R"(<image href="input:0" width="64" height="48"/></svg>)"},
                                {"width", 64},
                                {"height", 48}});
      default: return "no such road";
    }
  }

  TestHome home_;
  fs::path dir_, editor_;
};

TEST_F(OneAnswer, EveryRoadOfAPictureGivesTheSameAnswer) {
  make("vips xyz %t/xy.v 64 48 && vips extract_band %t/xy.v %t/x.v 0 && vips extract_band %t/xy.v %t/y.v 1 && "
       "vips linear %t/x.v %t/r.v 4 0 --uchar && vips linear %t/y.v %t/g.v 5 0 --uchar && "
       "vips bandjoin '%t/r.v %t/g.v %t/r.v' %t/p.v && vips black %t/k.v 16 12 && vips jpegsave %t/k.v %t/gain.jpg && "
       "vips jpegsave %t/p.v %d/jpeg-whole.jpg && vips pngsave %t/p.v %d/png-whole.png && "
       "vips webpsave %t/p.v %d/webp-whole.webp && vips tiffsave %t/p.v %d/tiff-whole.tif && "
       "vips heifsave %t/p.v %d/heic-whole.heic --compression hevc && "
       "ffmpeg -v error -i %d/png-whole.png %d/bmp-whole.bmp && "
       "for f in jpeg-whole.jpg png-whole.png webp-whole.webp tiff-whole.tif heic-whole.heic bmp-whole.bmp; do "
       "  n=$(stat -c%s %d/$f); head -c $((n / 2)) %d/$f > %d/$(echo $f | sed s/whole/cut/); done && "
       "cat %d/jpeg-whole.jpg %t/gain.jpg > %d/jpeg-second.jpg && cat %d/jpeg-cut.jpg %t/gain.jpg > %d/jpeg-cut-second.jpg");
  write_text(home_.tmp() / "png_variants.py", kPngVariants);
  make("python3 %t/png_variants.py %d/png-whole.png %d");
  // TIFFs other programs write: pages that differ in size and kind (a 200 x 100 RGB page, then a
  // 50 x 50 grey one), 8-bit CIELAB, CMYK in JPEG with a Photoshop block (its thumbnail), IPTC and XMP.
  make("vips black %t/b3.v 200 100 --bands 3 && vips linear %t/b3.v %t/wide.v '1 1 1' '200 40 90' --uchar && "
       "vips tiffsave %t/wide.v %t/rgb.tif && "
       "vips black %t/k2.v 50 50 && vips linear %t/k2.v %t/grey.v 1 90 --uchar && vips tiffsave %t/grey.v %t/grey.tif && "
       "tiffcp %t/rgb.tif %t/grey.tif %d/tiff-pages.tif && "
       "vips colourspace %t/p.v %t/lab.v labq && vips tiffsave %t/lab.v %d/tiff-lab.tif && "
       "vips colourspace %t/p.v %t/cmyk.v cmyk && vips tiffsave %t/cmyk.v %d/tiff-photoshop.tif --compression jpeg && "
       "cp %d/jpeg-whole.jpg %d/jpeg-photoshop.jpg && "
       "exiftool -q -overwrite_original '-PhotoshopThumbnail<=%t/gain.jpg' -IPTC:Keywords=kw -XMP-dc:Title=ti "
       "  %d/tiff-photoshop.tif %d/jpeg-photoshop.jpg && "
       "vips tiffsave %t/p.v %t/plain.tif && tiffcp -c none -r 48 %t/plain.tif %t/one-strip.tif && "
       "vips tiffsave %t/p.v %t/lzw.tif --compression lzw");
  ASSERT_EQ(shell("exiftool -s3 -PhotoshopThumbnail " + q(dir_ / "tiff-photoshop.tif"), true).out.empty(), false);
  write_text(home_.tmp() / "tiff_bmp_variants.py", kTiffBmpVariants);
  make("python3 %t/tiff_bmp_variants.py %d %t");
  write_text(home_.tmp() / "png_past_budget.py", kPngPastBudget);
  make("python3 %t/png_past_budget.py %d/png-past-budget.png");

  const std::string cut = "could not be read.\nits picture data is cut short";
  const std::string damaged = "could not be read.\nits picture data is damaged";
  const std::string unsupported = "could not be read.\nits picture is coded in a way Quorla cannot read";
  struct Case {
    const char* file;
    std::string refusal;  // empty: every road takes it
    unsigned roads = kEveryRoad;
  };
  const Case cases[] = {
      {"jpeg-whole.jpg", ""},
      {"jpeg-second.jpg", ""},
      {"jpeg-cut.jpg", "This JPG file " + cut},
      {"jpeg-cut-second.jpg", "This JPG file " + damaged},
      {"png-whole.png", ""},
      {"png-no-end.png", ""},
      {"png-cut-text.png", ""},
      {"png-cut.png", "This PNG file " + cut},
      {"png-short-data.png", "This PNG file " + cut},
      {"png-bad-header.png", "This PNG file could not be read.\nits header is damaged"},
      {"webp-whole.webp", ""},
      {"webp-cut.webp", "This WEBP file " + cut},
      {"tiff-whole.tif", ""},
      {"tiff-cut.tif", "This TIFF file " + cut},
      {"tiff-bogus-count.tif", ""},
      {"tiff-pages.tif", ""},
      {"tiff-lab.tif", ""},
      {"tiff-photoshop.tif", ""},
      {"jpeg-photoshop.jpg", ""},
      {"tiff-garbled.tif", "This TIFF file " + damaged},
      {"png-past-budget.png", "This PNG file could not be read.\nits picture is too large to read (40000 x 36000 pixels)"},
      {"heic-whole.heic", ""},
      {"heic-cut.heic", "This HEIC file " + cut},
      {"bmp-whole.bmp", "", kBmpRoads},
      {"bmp-cut.bmp", "This BMP file " + cut},
      {"bmp-7-bits.bmp", "This BMP file " + unsupported},
  };
  for (const Case& c : cases) {
    for (unsigned bit = 1; bit < kEveryRoad; bit <<= 1) {
      if (!(c.roads & bit)) continue;
      const auto before = names();
      const std::string got = answer(static_cast<Road>(bit), dir_ / c.file);
      if (c.refusal.empty()) {
        EXPECT_TRUE(got.starts_with("ok")) << c.file << " on road " << bit << ": " << got;
        // What a tool made of it is a picture that reads whole again.
        const fs::path made = dir_ / got.substr(std::min<std::size_t>(3, got.size()));
        if (got.starts_with("ok") && bit != kMakePdf && fs::is_regular_file(made))
          EXPECT_EQ(shell("vips copy " + q(made) + "[fail_on=truncated] " + q(home_.tmp() / "back.v"), true).status, 0)
              << c.file << " on road " << bit << " made " << made;
        // A cleaned copy keeps none of the blocks that describe the photo or show it small.
        if (got.starts_with("ok") && bit == kRemoveMetadata)
          EXPECT_EQ(shell("exiftool -q -s -Photoshop:all -IPTC:all -XMP:all -ThumbnailImage -PhotoshopThumbnail " + q(made),
                          true)
                        .out,
                    "")
              << c.file;
        // The tools keep the first page of a TIFF whose pages differ, as conversion takes it.
        if (got.starts_with("ok") && c.file == std::string("tiff-pages.tif") && bit != kMakePdf && bit != kCollage &&
            fs::is_regular_file(made))
          EXPECT_EQ(vips_field(made, "width") + " " + vips_field(made, "height"), "200 100") << "road " << bit;
      } else {
        EXPECT_EQ(got, c.refusal) << c.file << " on road " << bit;
        EXPECT_EQ(names(), before) << c.file << " on road " << bit << " left a file";
      }
    }
  }
  EXPECT_FALSE(job_scratch_left(home_.tmp()));
}

// The first picture of a gain-map photo is the photo: Compress (menu and window) and conversion give
// it, not a flat grey, and Remove metadata keeps it alone.
TEST_F(OneAnswer, AJpegWithASecondPictureCompressesToItsFirst) {
  make("vips xyz %t/xy.v 160 120 && vips extract_band %t/xy.v %t/x.v 0 && vips extract_band %t/xy.v %t/y.v 1 && "
       "vips linear %t/x.v %t/r.v 1.5 0 --uchar && vips linear %t/y.v %t/g.v 2 0 --uchar && "
       "vips bandjoin '%t/r.v %t/g.v %t/r.v' %t/p.v && vips jpegsave %t/p.v %t/primary.jpg --Q 95 && "
       "vips black %t/k.v 40 30 && vips linear %t/k.v %t/kg.v 1 128 --uchar && vips jpegsave %t/kg.v %t/gain.jpg");
  write_text(home_.tmp() / "gain_map.py", kGainMapJpeg);
  make("python3 %t/gain_map.py %t/primary.jpg %t/gain.jpg %d/photo.jpg");
  ASSERT_EQ(shell("exiftool -s3 -NumberOfImages " + q(dir_ / "photo.jpg"), true).out, "2\n");

  // How far a result is from the first picture: the mean of the absolute differences of its samples.
  auto distance = [&](const fs::path& made) {
    const fs::path diff = home_.tmp() / "diff.v";
    const auto r = shell("vips subtract " + q(made) + " " + q(home_.tmp() / "primary.jpg") + " " + q(diff) + " && vips abs " +
                             q(diff) + " " + q(home_.tmp() / "abs.v") + " && vips avg " + q(home_.tmp() / "abs.v"),
                         true);
    return std::stod(r.out);
  };
  const double spread = std::stod(shell("vips deviate " + q(home_.tmp() / "primary.jpg"), true).out);
  ASSERT_GT(spread, 20.0);
  for (const json& settings : {json(nullptr), json{{"preset", "strong"}}}) {
    ToolRequest request{"Compress", {dir_ / "photo.jpg"}, settings, editor_};
    auto made = run_image_tool_request(request, null_job_context());
    ASSERT_TRUE(made) << made.error();
    EXPECT_LT(distance(*made), 4.0) << settings.dump();
    EXPECT_GT(std::stod(shell("vips deviate " + q(*made), true).out), spread * 0.9) << settings.dump();
    fs::remove(*made);
  }
  auto png = convert_image(dir_ / "photo.jpg", "PNG", null_job_context());
  ASSERT_TRUE(png) << png.error();
  EXPECT_LT(distance(*png), 2.0);
  ToolRequest clean{"Remove metadata", {dir_ / "photo.jpg"}, nullptr, editor_};
  auto cleaned = run_image_tool_request(clean, null_job_context());
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(shell("exiftool -s3 -NumberOfImages " + q(*cleaned), true).out, "");
  EXPECT_LT(distance(*cleaned), 1.0);
}

// A TIFF of 65,536 one-pixel pages: vips would find each page by walking the ones before it (past
// 170 s); Compress and Remove metadata save its first page, as conversion reads it, and Remove
// metadata says so.
TEST_F(OneAnswer, TheToolsOfATiffOfManyPagesSaveItsFirstPage) {
  make("vips black %t/tall.v 1 65536 && vips linear %t/tall.v %t/grey.v 1 90 --uchar && "
       "vips tiffsave %t/grey.v %d/pages.tif --page-height 1");
  ASSERT_EQ(vips_field(dir_ / "pages.tif", "n-pages"), "65536");
  for (const char* tool : {"Compress", "Remove metadata"}) {
    ToolRequest request{tool, {dir_ / "pages.tif"}, nullptr, editor_};
    const JobContext context = null_job_context();
    auto made = run_image_tool_request(request, context);
    ASSERT_TRUE(made) << tool << ": " << made.error();
    EXPECT_EQ(vips_field(*made, "n-pages"), "1") << tool;
    EXPECT_EQ(vips_field(*made, "width") + " " + vips_field(*made, "height"), "1 1") << tool;
    EXPECT_EQ(context.note_text(), "Only its first page was kept: it has more than 2048 pages.") << tool;
  }
  const DriverRun run = run_driver(home_, "--section tools 'Remove metadata' " + q(dir_ / "pages.tif"));
  EXPECT_EQ(json::parse(run.out, nullptr, false).value("message", ""),
            "Saved pages clean (2).tif. Only its first page was kept: it has more than 2048 pages.")
      << run.out;
}

// The menu's Compress of a JPEG cut at half its bytes, as a user drops it.
TEST_F(OneAnswer, TheMenuCompressOfACutJpegSavesNothing) {
  make("vips xyz %t/xy.v 64 48 && vips extract_band %t/xy.v %t/x.v 0 && vips linear %t/x.v %t/r.v 4 0 --uchar && "
       "vips jpegsave %t/r.v %t/whole.jpg && head -c $(($(stat -c%s %t/whole.jpg) / 2)) %t/whole.jpg > %d/cut.jpg");
  const auto before = names();
  const DriverRun run = run_driver(home_, "--section tools Compress " + q(dir_ / "cut.jpg"));
  const json result = json::parse(run.out, nullptr, false);
  EXPECT_EQ(result.value("message", ""), "This JPG file could not be read.") << run.out;
  EXPECT_EQ(result.value("ok", true), false) << run.out;
  EXPECT_EQ(names(), before);
}

}  // namespace
}  // namespace quorla

// The image queries of the tool windows through the family's query entry: the dispatcher's checks,
// probes of every source kind, proxies (reuse, names, sizes, upright), size estimates with their
// cached sample, metadata rows and profile descriptions, and detection in source pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/vision/pictures.h"
#include "image/convert.h"
#include "image/image_test_util.h"
#include "image/queries/estimate.h"
#include "image/queries/icc_text.h"
#include "image/queries/metadata_query.h"
#include "image/queries/probe.h"
#include "image/queries/queries.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

// Gives each test its own home with a photo folder and an editor folder, and sends queries through
// the same entry as the tool windows. Helper processes are counted from the trace that the query
// writes to stderr, so a test can prove that an answer came from a cache or from headers alone.
class ImageQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "photos";
    // Only the path is set; the folder is not created here, which is why editor_files accepts a
    // missing one.
    editor_ = home_.root() / "editor";
    fs::create_directories(dir_);
    // The run counters read the trace lines, so without this setting they would find nothing to
    // count.
    home_.set("QUORLA_TRACE", std::string("1"));
  }
  // In the commands %d is the photo folder and %t the scratch folder. Intermediate pictures go to
  // %t, so the photo folder holds only the inputs under test.
  void make(const std::string& command) { make_fixture(command, dir_, home_.tmp()); }

  // The query's answer or message; `runs` counts the helper runs it made, by program and first argument.
  Result<json> ask(const std::string& kind, const std::vector<std::string>& names, const json& args = json::object(),
                   std::optional<fs::path> folder = {}) {
    std::vector<fs::path> inputs;
    for (const auto& n : names) inputs.push_back(dir_ / n);
    ::testing::internal::CaptureStderr();
    // An explicitly given empty path is passed on as it is; only a missing folder argument falls
    // back to the editor folder.
    auto answer = forward_image_query(kind, inputs, args, folder ? *folder : editor_, make_cancel_flag());
    // Replaced on every call, so the counters below describe the latest query only.
    trace_ = ::testing::internal::GetCapturedStderr();
    return answer;
  }
  int runs(const std::string& first_argument) const {
    int n = 0;
    // Matches how the trace prints the program and its optional first argument, for example "vips"
    // Some("crop"). Runs of other programs are not counted here.
    const std::string needle = "\"vips\" Some(\"" + first_argument + "\")";
    for (auto at = trace_.find(needle); at != std::string::npos; at = trace_.find(needle, at + 1)) ++n;
    return n;
  }
  // Counts runs of any program by the piece of text between a run's time and its quoted name.
  int helper_runs() const {
    int n = 0;
    for (auto at = trace_.find(" ms \""); at != std::string::npos; at = trace_.find(" ms \"", at + 1)) ++n;
    return n;
  }
  std::vector<std::string> editor_files() const {
    std::vector<std::string> out;
    if (fs::exists(editor_))
      for (const auto& e : fs::directory_iterator(editor_)) out.push_back(e.path().filename().string());
    // Sorted because directory order is unspecified and tests pick files by position.
    std::sort(out.begin(), out.end());
    return out;
  }
  bool scratch_left() const { return job_scratch_left(home_.tmp()); }

  TestHome home_;
  fs::path dir_, editor_;
  std::string trace_;
};

TEST_F(ImageQueries, DispatcherChecksComeBeforeTheKind) {
  make("vips black %d/a.png 8 8");
  // The name passes as a PNG but it is a folder, so the refusal has to come from looking at the
  // disk.
  fs::create_directories(dir_ / "folder.png");
  struct Case {
    std::string kind;
    std::vector<std::string> inputs;
    json args;
    std::optional<fs::path> folder;
    std::string message;
  };
  // Longer than the 40 characters that the message quotes, so the cut is visible.
  const std::string long_kind(60, 'k');
  // The file number must be a whole number in JSON: 1.0 and "1" are refused although they look
  // like one. A null number counts as not given, which is why that case gets as far as the unknown
  // kind. The two "max" cases differ only in kind, and each kind has its own wording.
  const Case cases[] = {
      {"probe", {"a.png"}, {{"index", 1.0}}, {}, "The file number is not readable."},
      {"probe", {"a.png"}, {{"index", -1}}, {}, "The file number is not readable."},
      {"probe", {"a.png"}, {{"index", "1"}}, {}, "The file number is not readable."},
      {"probe", {"a.png"}, {{"index", 1}}, {}, "There is no file with that number."},
      {"probe", {"a.png"}, json::object(), fs::path(), "Could not use the editor folder.\ncannot make an empty path absolute"},
      {long_kind, {"a.png"}, {{"index", nullptr}}, {}, "Unknown query " + long_kind.substr(0, 40) + "."},
      {"probe", {"folder.png"}, json::object(), {}, "This PNG file could not be read.\nnot found: " + (dir_ / "folder.png").string()},
      {"proxy", {"a.png"}, {{"max", "300"}}, {}, "The proxy size is not a number."},
      {"erase", {"a.png"}, {{"max", "300"}}, {}, "The preview size is not a number."},
  };
  for (const Case& c : cases) {
    auto answer = ask(c.kind, c.inputs, c.args, c.folder);
    ASSERT_FALSE(answer) << c.kind << " " << c.args.dump();
    EXPECT_EQ(answer.error(), c.message) << c.args.dump();
  }
  // The longest side: clamped to 64..8192 and truncated.
  for (auto [max, side] : {std::pair{json(10), 64u}, {json(10000), 8192u}, {json(100.9), 100u}, {json(nullptr), 2048u}}) {
    // A null side counts as not given and takes the default of 2048.
    auto read = read_proxy_side({{"max", max}});
    ASSERT_TRUE(read) << max;
    EXPECT_EQ(*read, side) << max;
  }
  // The same path listed twice still makes two entries, so number 1 is valid here.
  auto second = ask("probe", {"a.png", "a.png"}, {{"index", 1}});
  EXPECT_TRUE(second) << second.error();
  // Neither the refusals nor the probes leave anything in the editor folder.
  EXPECT_TRUE(editor_files().empty());
}

TEST_F(ImageQueries, ProbeOfEveryKind) {
  // Each picture carries one trait: a 64 x 48 JPEG turned by its orientation tag, a 40 x 90 TIFF
  // cut into pages of 30 rows, grey with alpha, and four bands that mean CMYK in one file and
  // colour with alpha in another. The probe must tell the last two apart by more than the band
  // count.
  make("vips black %t/b.v 64 48 --bands 3 && vips jpegsave %t/b.v %d/six.jpg && "
       "exiftool -q -overwrite_original -Orientation#=6 %d/six.jpg && "
       "vips black %t/t.v 40 90 && vips tiffsave %t/t.v %d/pages.tif --page-height 30 && "
       "vips black %t/ga.v 10 10 --bands 2 && vips copy %t/ga.v %d/ga.png --interpretation b-w && "
       "vips black %t/k.v 10 10 --bands 4 && vips copy %t/k.v %t/k4.v --interpretation cmyk && "
       "vips jpegsave %t/k4.v %d/cmyk.jpg && "
       "vips black %t/r.v 30 20 --bands 4 && vips copy %t/r.v %d/alpha.bmp");
  // An SVG is given a pixel size: a small one has its longer side raised to 1024, so 100 x 50
  // becomes 1024 x 512. The next one is held to 16384, and its short side is 100 * 16384 / 20000 =
  // 81.92, rounded to 82.
  write_text(dir_ / "wide.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"/>)");
  write_text(dir_ / "long.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="20000" height="100"/>)");
  // Twenty bytes cannot even hold the two BMP headers, which take 54 bytes in the common form.
  write_text(dir_ / "short.bmp", std::string(20, 'B'));
  // A top-down BMP: the height field negative.
  auto bmp = read_bytes(dir_ / "alpha.bmp");
  std::vector<std::uint8_t> top_down = bmp;
  const std::int32_t minus = -20;
  // The height is the signed 32-bit number at byte 22: 14 bytes of file header, then 8 bytes into
  // the info header. A negative one only says that rows run from the top, so the probe must still
  // answer 20.
  std::memcpy(top_down.data() + 22, &minus, 4);
  write_bytes(dir_ / "down.bmp", top_down);

  struct Case {
    std::string name;
    json expected;  // the fields that matter here
  };
  const Case cases[] = {
      {"six.jpg", {{"width", 48}, {"height", 64}, {"orientation", 6}, {"format", "JPG"}, {"has_alpha", false}}},
      {"pages.tif", {{"width", 40}, {"height", 30}, {"format", "TIFF"}}},
      {"ga.png", {{"has_alpha", true}, {"format", "PNG"}}},
      {"cmyk.jpg", {{"has_alpha", false}}},
      {"wide.svg", {{"width", 1024}, {"height", 512}, {"format", "SVG"}, {"has_alpha", true}, {"orientation", 1}}},
      {"long.svg", {{"width", 16384}, {"height", 82}}},
      {"alpha.bmp", {{"width", 30}, {"height", 20}, {"has_alpha", true}, {"format", "BMP"}}},
      {"down.bmp", {{"width", 30}, {"height", 20}}},
  };
  for (const Case& c : cases) {
    auto answer = ask("probe", {c.name});
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    // Only the listed fields are compared; the rest of the answer is free to differ.
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ((*answer)[key], value) << c.name << " " << key;
    EXPECT_EQ((*answer)["bytes"], fs::file_size(dir_ / c.name)) << c.name;
    // A JPEG's headers are read here: no helper starts for them.
    if (c.name.ends_with(".jpg")) EXPECT_EQ(helper_runs(), 0) << c.name << "\n" << trace_;
  }
  // A JPEG that libjpeg refuses (a scan before any frame) is refused by the picture check, as on
  // every road, before a helper starts.
  write_bytes(dir_ / "frameless.jpg", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x00, 0xFF, 0xD9});
  auto frameless = ask("probe", {"frameless.jpg"});
  ASSERT_FALSE(frameless);
  EXPECT_EQ(frameless.error(), "This JPG file could not be read.\nits picture data is damaged");
  EXPECT_EQ(helper_runs(), 0) << trace_;
  // A BMP's decoder reads it before the probe answers, so the probe refuses what conversion refuses.
  auto short_bmp = ask("probe", {"short.bmp"});
  ASSERT_FALSE(short_bmp);
  EXPECT_EQ(short_bmp.error(), "This BMP file could not be read.\nits picture data is damaged");
  // Output vipsheader could give that lacks a usable size.
  for (std::string text : {"width: 10\n", "width: 10\nheight: -3\n", "width: 1e3\nheight: 4\n", "width: 99999999999\nheight: 4\n"}) {
    // The four outputs lack a height, have a negative one, write the width with an exponent, and
    // give a width too big for 32 bits. All must fail with the general message instead of a wrong
    // size.
    auto parsed = parse_vipsheader_output(text, "png", "PNG");
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), "This PNG file could not be read.");
  }
  // Carriage returns and padding around values are tolerated. For HEIC the orientation is answered
  // as 1 and the sides are not swapped, although the text says 6. Four CMYK bands again mean no
  // alpha.
  auto heic_like = parse_vipsheader_output("width: 40\r\nheight:  30 \r\norientation: 6\nbands: 4\ninterpretation: cmyk\n", "heic", "HEIC");
  ASSERT_TRUE(heic_like);
  EXPECT_EQ(heic_like->width, 40u);
  EXPECT_EQ(heic_like->height, 30u);
  EXPECT_EQ(heic_like->orientation, 1u);
  EXPECT_FALSE(heic_like->has_alpha);
}

TEST_F(ImageQueries, ProxiesAreUprightSmallAndReused) {
  // The red block covers the top left 400 x 300 of the stored picture, and the same pixels are
  // then given orientation 6. Where the block ends up shows whether the proxy was really turned.
  // The camera name is there to prove that metadata is left out.
  make("vips black %t/b.v 4000 3000 --bands 3 && vips draw_rect %t/b.v '250 0 0' 0 0 400 300 --fill && "
       "vips jpegsave %t/b.v %d/big.jpg && exiftool -q -overwrite_original -Make=Cam %d/big.jpg && "
       "cp %d/big.jpg %d/turned.jpg && exiftool -q -overwrite_original -Orientation#=6 %d/turned.jpg && "
       "vips black %t/a.v 30 20 --bands 4 && vips pngsave %t/a.v %d/clear.png && "
       "vips black %t/l.v 10000 1 && vips pngsave %t/l.v %d/line.png");

  auto big = ask("proxy", {"big.jpg"}, {{"max", 2048}});
  ASSERT_TRUE(big) << big.error();
  const std::string file = (*big)["file"];
  // The name is "proxy-0-" (8 characters), a key of 16 hex digits and the extension (4).
  EXPECT_TRUE(file.starts_with("proxy-0-") && file.ends_with(".jpg") && file.size() == 8 + 16 + 4) << file;
  // The first character from position 8 on that is no hex digit must be the dot at 8 + 16 = 24.
  EXPECT_EQ(file.find_first_not_of("0123456789abcdef", 8), 24u) << file;
  EXPECT_EQ((*big)["width"], 2048);
  EXPECT_EQ((*big)["height"], 1536);
  // 2048 / 4000 is 0.512, and 3000 * 0.512 gives the 1536 above.
  EXPECT_DOUBLE_EQ((*big)["scale"].get<double>(), 0.512);
  EXPECT_EQ(vips_field(editor_ / file, "width"), "2048");
  EXPECT_EQ(vips_field(editor_ / file, "height"), "1536");
  EXPECT_EQ(exif_tag(editor_ / file, "Make"), "");
  EXPECT_EQ(runs("thumbnail"), 1);

  // Asked again: nothing runs (the probe of a JPEG reads its headers itself).
  auto again = ask("proxy", {"big.jpg"}, {{"max", 2048}});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["file"], file);
  EXPECT_EQ(helper_runs(), 0) << trace_;
  // A touched file is another key.
  fs::last_write_time(dir_ / "big.jpg", fs::last_write_time(dir_ / "big.jpg") + std::chrono::seconds(5));
  auto touched = ask("proxy", {"big.jpg"}, {{"max", 2048}});
  ASSERT_TRUE(touched);
  EXPECT_NE((*touched)["file"], file);

  auto turned = ask("proxy", {"turned.jpg"}, {{"max", 400}});
  ASSERT_TRUE(turned) << turned.error();
  const fs::path upright = editor_ / (*turned)["file"].get<std::string>();
  // The longest side of 400 applies to the upright picture, so 4000 x 3000 stored becomes 300 x
  // 400.
  EXPECT_EQ(vips_field(upright, "width"), "300");
  EXPECT_EQ(vips_field(upright, "height"), "400");
  // At a tenth of the size the block is 40 x 30, and a quarter turn clockwise puts it at x
  // 270..300, y 0..40, so (295, 5) lies inside. The number read is the first band, red.
  EXPECT_GT(std::stoi(vips_point(upright, 295, 5)), 200) << "the red corner turns to the top right";

  auto clear = ask("proxy", {"clear.png"});
  ASSERT_TRUE(clear);
  // Transparency decides the format, since JPEG has no alpha. A picture already below the limit
  // keeps its 30 pixels and is not enlarged.
  EXPECT_TRUE((*clear)["file"].get<std::string>().ends_with(".png"));
  EXPECT_EQ((*clear)["width"], 30);

  auto line = ask("proxy", {"line.png"}, {{"max", 64}});
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ((*line)["width"], 64);
  // 64 / 10000 of one row would round to 0, so a side is never allowed below 1.
  EXPECT_EQ((*line)["height"], 1);
  EXPECT_FALSE(scratch_left());
}

TEST_F(ImageQueries, EstimatesKeepTheirSample) {
  // Noise hardly compresses, which keeps the estimates large and makes the presets differ clearly.
  // The square PNG has 2000 x 2000 pixels and the wider one a single column more, to sit on both
  // sides of the limit for sampling in pieces.
  make("vips gaussnoise %t/n.v 4000 3000 && vips bandjoin '%t/n.v %t/n.v %t/n.v' %t/c.v && vips cast %t/c.v %t/u.v uchar && "
       "vips jpegsave %t/u.v %d/big.jpg --Q 90 && "
       "vips crop %t/u.v %t/s.v 0 0 2000 2000 && vips pngsave %t/s.v %d/square.png && "
       "vips crop %t/u.v %t/w.v 0 0 2001 2000 && vips pngsave %t/w.v %d/wider.png && "
       "vips tiffsave %t/s.v %d/page.tif && vips copy %t/s.v %d/pic.bmp");
  write_text(dir_ / "d.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)");

  auto first = ask("estimate", {"big.jpg"});
  ASSERT_TRUE(first) << first.error();
  EXPECT_GT((*first)["bytes"].get<std::uint64_t>(), 1'000'000u);
  EXPECT_EQ(runs("crop"), 16);
  const auto files = editor_files();
  // The sample is a picture plus a text file of the same key; ".txt" sorts before the picture's
  // extension here.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].starts_with("sample-0-") && files[0].ends_with(".txt")) << files[0];
  // This is the picture's area over the sample's: 4000 * 3000 / (1024 * 1024) = 11.444091796875.
  // It is the factor that brings the sample's encoded size up to the whole picture, and it is
  // stored in full so that later estimates agree with the first.
  EXPECT_EQ(read_text(editor_ / files[0]), "11.444091796875");
  EXPECT_EQ(vips_field(editor_ / files[1], "width"), "1024");

  // Another preset encodes the sample again but decodes nothing.
  auto strong = ask("estimate", {"big.jpg"}, {{"params", {{"preset", "strong"}}}});
  ASSERT_TRUE(strong) << strong.error();
  EXPECT_LT((*strong)["bytes"], (*first)["bytes"]);
  EXPECT_EQ(runs("jpegsave"), 1);
  // Cropping, copying and loading would all mean that the source was opened again.
  EXPECT_EQ(runs("crop") + runs("copy") + runs("jpegload"), 0) << trace_;
  // A target no quality reaches gives the quality-5 estimate; a reachable one the target itself.
  auto tiny = ask("estimate", {"big.jpg"}, {{"params", {{"target", {{"mode", "size"}, {"bytes", 1024}}}}}});
  ASSERT_TRUE(tiny) << tiny.error();
  // Twelve million pixels of noise cannot fit into 1024 bytes, so the answer must be above the
  // target and not repeat it.
  EXPECT_GT((*tiny)["bytes"], 1024);

  auto square = ask("estimate", {"square.png"}, {{"index", 0}});
  ASSERT_TRUE(square) << square.error();
  EXPECT_EQ(runs("crop"), 0) << "2000 x 2000 is sampled whole";
  auto wider = ask("estimate", {"wider.png"});
  ASSERT_TRUE(wider) << wider.error();
  // One column over 2000 x 2000 is enough to switch to the 16 crops.
  EXPECT_EQ(runs("crop"), 16);

  // A TIFF's estimate is its own size, once its decoder has read it: the window's probe asks that
  // first, and the answer is remembered, so the estimate runs nothing.
  ASSERT_TRUE(ask("probe", {"page.tif"}));
  auto tiff = ask("estimate", {"page.tif"});
  ASSERT_TRUE(tiff);
  EXPECT_EQ((*tiff)["bytes"], fs::file_size(dir_ / "page.tif"));
  EXPECT_EQ(helper_runs(), 0) << trace_;
  for (const char* name : {"pic.bmp", "d.svg"}) {
    auto refused = ask("estimate", {name});
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), "This file cannot be compressed.");
  }
  // Parts of a byte round up. Negative values and NaN give 0, and anything too large stops at the
  // biggest 64-bit number. These checks have to come before the conversion, because casting an
  // out-of-range double to an integer is undefined in C++.
  EXPECT_EQ(estimate_answer_bytes(2.5), 3u);
  EXPECT_EQ(estimate_answer_bytes(-4), 0u);
  EXPECT_EQ(estimate_answer_bytes(std::nan("")), 0u);
  EXPECT_EQ(estimate_answer_bytes(1e30), 18446744073709551615ULL);
  EXPECT_FALSE(scratch_left());
}

// An ICC profile whose tag table lists "desc" tags, each of `type` holding `body`, its data placed
// after the table or at `offset` (past the end when large).
struct DescriptionTag {
  std::string type;
  std::vector<std::uint8_t> body;
  // Left empty, the data goes where it is really appended; a value writes a false position into
  // the table while the data stays in place.
  std::optional<std::uint32_t> offset;
};
std::vector<std::uint8_t> profile_with_descriptions(const std::vector<DescriptionTag>& tags) {
  // An ICC profile starts with a 128-byte header and a 4-byte tag count, then 12 bytes per tag:
  // name, offset and size. The data follows, so the first tag's data begins at 132 + 12 * n.
  std::vector<std::uint8_t> icc(132 + 12 * tags.size(), 0);
  // ICC numbers are stored with the high byte first, whatever the machine uses.
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) icc[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  std::copy_n("RGB ", 4, icc.begin() + 16);
  put(128, static_cast<std::uint32_t>(tags.size()));
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const std::size_t entry = 132 + 12 * i;
    std::copy_n("desc", 4, icc.begin() + entry);
    // The current size is the offset at which the pushes below will place this tag's data, so the
    // entry must be written before them. The size also counts the 4 bytes of the type name.
    put(entry + 4, tags[i].offset.value_or(static_cast<std::uint32_t>(icc.size())));
    put(entry + 8, static_cast<std::uint32_t>(4 + tags[i].body.size()));
    for (char c : tags[i].type) icc.push_back(static_cast<std::uint8_t>(c));
    for (std::uint8_t b : tags[i].body) icc.push_back(b);
  }
  // The total size belongs at byte 0 and is known only after the last tag has been appended.
  put(0, static_cast<std::uint32_t>(icc.size()));
  return icc;
}
std::vector<std::uint8_t> profile_with_description(const std::string& type, const std::vector<std::uint8_t>& body,
                                                   std::optional<std::uint32_t> offset = std::nullopt) {
  return profile_with_descriptions({{type, body, offset}});
}

TEST_F(ImageQueries, MetadataRowsAndProfileNames) {
  for (auto [bytes, text] : {std::pair<std::uint64_t, const char*>{0, "0 KB"}, {1024, "1 KB"}, {1025, "2 KB"}, {5000, "5 KB"},
                             {1048576, "1.0 MB"}, {3500000, "3.3 MB"}}) {
    // Below one megabyte sizes round up to whole kilobytes, so 1025 bytes are 2 KB and 5000 are 5
    // KB. From 1048576 on there is one decimal: 3500000 / 1048576 is about 3.34, shown as 3.3.
    EXPECT_EQ(file_size_text(bytes), text) << bytes;
  }
  // "mluc": one record "sRGB" in UTF-16BE; "desc": a counted ASCII text with its NUL.
  std::vector<std::uint8_t> mluc = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 12, 'e', 'n', 'U', 'S', 0, 0, 0, 8, 0, 0, 0, 28,
                                    0, 's', 0, 'R', 0, 'G', 0, 'B'};
  // In the body, 28 is the text's offset counted from the tag's start: 4 bytes of type name plus
  // the 24 bytes before the text. The 8 is its length in bytes, not characters.
  EXPECT_EQ(icc_profile_description(profile_with_description("mluc", mluc)), "sRGB");
  // A surrogate pair, then an unpaired high surrogate.
  const std::vector<std::uint8_t> pair = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 12, 'e', 'n', 'U', 'S', 0, 0, 0, 8, 0, 0, 0, 28,
                                          0xD8, 0x3D, 0xDE, 0x00, 0xD8, 0x00, 0, 'A'};
  EXPECT_EQ(icc_profile_description(profile_with_description("mluc", pair)), "\U0001F600\uFFFDA");
  const std::vector<std::uint8_t> desc = {0, 0, 0, 0, 0, 0, 0, 6, 'G', 'r', 'e', 'y', '2', 0};
  EXPECT_EQ(icc_profile_description(profile_with_description("desc", desc)), "Grey2");
  // The tag table points to byte 5000, past the end of this small profile, so the fixed text is
  // given instead of reading there.
  EXPECT_EQ(icc_profile_description(profile_with_description("desc", desc, 5000)), "Embedded");
  // A "desc" text that declares more bytes than its tag holds gives no text: the next tag is tried.
  const std::vector<std::uint8_t> overlong = {0, 0, 0, 0, 0, 0, 0, 60, 'G', 'r', 'e', 'y', '2', 0};
  EXPECT_EQ(icc_profile_description(profile_with_descriptions({{"desc", overlong}, {"mluc", mluc}})), "sRGB");
  EXPECT_EQ(icc_profile_description(profile_with_description("desc", overlong)), "Embedded");
  // Too short for the header and the tag count, so no table can be read.
  EXPECT_EQ(icc_profile_description(std::vector<std::uint8_t>(100, 0)), "Embedded");

  write_bytes(home_.tmp() / "p.icc", profile_with_description("mluc", mluc));
  make("vips black %t/b.v 40 30 --bands 3 && vips copy %t/b.v %t/b.ppm && cjpeg -icc %t/p.icc -outfile %d/p.jpg %t/b.ppm && "
       "vips jpegsave %t/b.v %d/plain.jpg && vips copy %t/b.v %d/pic.bmp");
  write_text(dir_ / "d.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)");
  // Returns an empty list when the query fails, so the size checks afterwards fail cleanly. EXPECT
  // is used because ASSERT cannot leave a function that returns a value.
  auto rows = [&](const std::string& name) {
    auto answer = ask("metadata", {name});
    EXPECT_TRUE(answer) << name << ": " << (answer ? "" : answer.error());
    return answer ? (*answer)["groups"][0]["fields"] : json::array();
  };
  const json p = rows("p.jpg");
  // Four rows describe the file itself, and the fifth appears only when a profile is embedded, as
  // the plain JPEG shows below.
  ASSERT_EQ(p.size(), 5u) << p;
  EXPECT_EQ(p[0]["value"], "p.jpg");
  EXPECT_EQ(p[2]["value"], "40 x 30 pixels");
  EXPECT_EQ(p[4]["key"], "file:icc");
  EXPECT_EQ(p[4]["value"], "sRGB");
  EXPECT_EQ(p[4]["editable"], false);
  EXPECT_EQ(rows("plain.jpg").size(), 4u);
  EXPECT_EQ(rows("pic.bmp").size(), 4u);
  const json svg = rows("d.svg");
  ASSERT_EQ(svg.size(), 4u);
  EXPECT_EQ(svg[1]["value"], "SVG");
}

TEST_F(ImageQueries, DetectAnswersInSourcePixels) {
  // Eight times 512 is 4096, larger than the 2048 preview in which the search runs, so the boxes
  // have to be scaled back to the source.
  const fs::path big = enlarged(astronaut(), 8, "astronaut-4096.jpg");
  fs::copy_file(big, dir_ / "astronaut.jpg");
  auto faces = ask("detect", {"astronaut.jpg"}, {{"what", "faces"}});
  ASSERT_TRUE(faces) << faces.error();
  ASSERT_GE((*faces)["boxes"].size(), 1u) << *faces;
  // The face of the 512 picture lies near (170..260, 60..160): eight times that here. The enlarged
  // picture's blur may add small false finds; the face is the largest box.
  json box = (*faces)["boxes"][0];
  for (const json& b : (*faces)["boxes"])
    if (b["w"].get<double>() > box["w"].get<double>()) box = b;
  // The centre of 170..260 is 215, so 1720 is expected here, within 240. Boxes left in preview
  // pixels would have their centre near 860 and fail.
  EXPECT_NEAR(box["x"].get<double>() + box["w"].get<double>() / 2, 8 * 215, 8 * 30) << box;
  EXPECT_NEAR(box["y"].get<double>() + box["h"].get<double>() / 2, 8 * 110, 8 * 30) << box;
  EXPECT_EQ(editor_files().size(), 1u) << "the 2048 preview stays";

  // The text is drawn light on black, so it is inverted to get dark words on a light page.
  make("vips text %t/t.v 'Quorla reads words' --dpi 300 && vips invert %t/t.v %t/i.v && vips pngsave %t/i.v %d/words.png");
  auto words = ask("detect", {"words.png"}, {{"what", "text"}});
  ASSERT_TRUE(words) << words.error();
  // One box for each word, not one for the line or for each letter.
  EXPECT_EQ((*words)["boxes"].size(), 3u) << *words;

  // The choice is matched by exact letter case, and leaving it out is refused the same way: there
  // is no default.
  for (const json& args : {json{{"what", "Faces"}}, json::object()}) {
    auto refused = ask("detect", {"words.png"}, args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Quorla can find faces or text.");
  }
}

}  // namespace
}  // namespace quorla

// The HEIC encoder: tile layout and quantiser tables, progress lines, the colour signalling of the
// coded stream, and whole encodings checked with libheif's tools and vips.
#include "image/heic_enc.h"

#include <gtest/gtest.h>

#include <mutex>

#include <fmt/format.h>

#include "boxes.h"
#include "core/process.h"
#include "core/vendor.h"
#include "heic_fixtures.h"
#include "image/image_test_util.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::q;
using testing::shell;

// The layout fields are picture width and height, tile width and height, columns, rows and whether
// a grid is used. 4000 x 3000 needs 8 columns and 6 rows of 512. 300 is not a multiple of 8, so it
// becomes two columns of 152, which cover 304, while 200 stays whole. 5 x 5 has a single tile but
// still needs the grid, because the 8 x 8 tile is larger than the picture. 131072 is exactly 256
// tiles of 512.
TEST(HeicLayout, TilesFollowTheTable) {
  const struct {
    std::uint32_t width, height;
    HeicTileLayout layout;
  } cases[] = {
      {4000, 3000, {4000, 3000, 512, 512, 8, 6, true}},
      {512, 512, {512, 512, 512, 512, 1, 1, false}},
      {256, 64, {256, 64, 256, 64, 1, 1, false}},
      {300, 200, {300, 200, 152, 200, 2, 1, true}},
      {513, 100, {513, 100, 512, 104, 2, 1, true}},
      {1100, 700, {1100, 700, 512, 512, 3, 2, true}},
      {5, 100, {5, 100, 8, 56, 1, 2, true}},
      {1, 100, {1, 100, 8, 56, 1, 2, true}},
      {16, 13, {16, 13, 8, 16, 2, 1, true}},  // split across: the width is over 8
      {5, 5, {5, 5, 8, 8, 1, 1, true}},
      {8, 8, {8, 8, 8, 8, 1, 1, false}},
      {131072, 1, {131072, 1, 512, 8, 256, 1, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{}", c.width, c.height));
    auto layout = heic_tile_layout(c.width, c.height);
    // The checks below dereference the result, so a failed layout has to end the test here.
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(layout->tile_width, c.layout.tile_width);
    EXPECT_EQ(layout->tile_height, c.layout.tile_height);
    EXPECT_EQ(layout->columns, c.layout.columns);
    EXPECT_EQ(layout->rows, c.layout.rows);
    EXPECT_EQ(layout->uses_grid, c.layout.uses_grid);
  }
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{131073, 10}, {10, 131073}, {130560, 130560}}) {
    auto layout = heic_tile_layout(w, h);
    ASSERT_FALSE(layout);
    EXPECT_EQ(layout.error(), fmt::format("This picture is too large for HEIC.\n{}x{} needs more than 256 tiles "
                                          "across or down", w, h));
  }
}

// Only a side below 16 is raised: 8 becomes 16, while 56 and 152 stay as they are. The coded tile
// can therefore be larger than the tile the layout places.
TEST(HeicLayout, CodedTilesAreAtLeastTheEncodersSmallestPicture) {
  EXPECT_EQ(heic_coded_tile({5, 5, 8, 8, 1, 1, true}).width, 16u);
  EXPECT_EQ(heic_coded_tile({1, 100, 8, 56, 1, 2, true}).height, 56u);
  EXPECT_EQ(heic_coded_tile({300, 200, 152, 200, 2, 1, true}).width, 152u);
}

// A higher quality gives a lower quantiser. The ends are flat: 0 and 1 both give 51, and 200 gives
// the same 14 as 100. Neighbouring qualities may share a value, as 84 and 85 do at 21.
TEST(HeicQuality, QuantiserFollowsTheTable) {
  const std::pair<int, int> cases[] = {{0, 51},  {1, 51},  {50, 34}, {75, 25},  {84, 21},
                                       {85, 21}, {90, 19}, {95, 16}, {100, 14}, {200, 14}};
  for (auto [quality, qp] : cases) EXPECT_EQ(heic_qp_for_quality(quality), qp) << "quality " << quality;
}

// With 12 tiles expected, frame n maps to 0.05 + 0.85 * n / 12: frame 3 gives 0.05 + 0.2125 =
// 0.2625 and frame 6 gives 0.475. Frame 20 is past the total and is held at 0.90. Spaces around
// the number are accepted, while a line without a number or with another key gives no value at
// all, which differs from a progress of zero.
TEST(HeicProgress, FrameLinesMoveFromFivePercentToNinety) {
  const struct {
    const char* line;
    std::optional<float> progress;
  } cases[] = {
      {"frame=3", 0.2625f}, {"frame=20", 0.90f},   {"frame= 6 ", 0.475f}, {"frame=0", 0.05f},
      {"frame=abc", {}},    {"frame=", {}},        {"fps=3", {}},         {"progress=end", {}},
  };
  for (const auto& c : cases) {
    auto got = heic_progress_of_line(c.line, 12);
    // This must be fatal, since the comparison below dereferences the expected value whenever a
    // result was given.
    ASSERT_EQ(got.has_value(), c.progress.has_value()) << c.line;
    if (got) {
      EXPECT_NEAR(*got, *c.progress, 1e-6) << c.line;
    }
  }
}

// Fixtures and checks for whole encodings.
class HeicEncode : public ::testing::Test {
 protected:
  // Has to be declared before `dir`, whose initialiser calls home.root(): members are initialised
  // in the order of their declaration.
  testing::TestHome home;
  fs::path dir = home.root() / "work";

  void SetUp() override { fs::create_directories(dir); }

  fs::path source(std::uint32_t width, std::uint32_t height) { return testing::test_card(dir, width, height); }
  // Hides the free function of the same name, so the call inside must be qualified. The decoded
  // picture and the difference images go into `dir`, away from the folder scratch_left() searches.
  double decoded_error(const fs::path& heic, const fs::path& png, std::uint32_t width, std::uint32_t height) {
    return testing::decoded_error(heic, png, width, height, dir);
  }

  // Lists the coded streams and pictures still under the temporary folder, at any depth. The tests
  // keep their own sources and results in `dir`, so whatever is found here was left by the
  // encoder.
  std::vector<fs::path> scratch_left() const {
    std::vector<fs::path> left;
    for (const auto& e : fs::recursive_directory_iterator(home.tmp())) {
      const auto ext = e.path().extension();
      if (ext == ".hevc" || ext == ".heic" || ext == ".png" || ext == ".v") left.push_back(e.path());
    }
    return left;
  }
};

TEST_F(HeicEncode, ExifAndProfileAreCarried) {
  const auto png = source(300, 200);
  // The sRGB profile vips attaches, read back with exiftool.
  const auto tagged = dir / "tagged.png", icc_file = dir / "p.icc";
  ASSERT_EQ(shell("vips icc_transform " + q(png) + " " + q(tagged) + " srgb").status, 0);
  // With -b exiftool writes the raw profile bytes, which the shell sends to the file.
  ASSERT_EQ(shell("exiftool -b -ICC_Profile " + q(tagged) + " > " + q(icc_file)).status, 0);
  const Bytes icc = testing::read_bytes(icc_file);
  // An ICC header alone takes 128 bytes, so this proves that a profile with content was extracted
  // before it is passed on.
  ASSERT_GT(icc.size(), 128u);
  // A big-endian EXIF block with one IFD entry: Orientation 1.
  const Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
  const auto heic = dir / "meta.heic";
  auto st = encode_heic(png, exif, icc, 90, heic, null_progress_sink());
  ASSERT_TRUE(st) << st.error();
  auto info = shell("heif-info " + q(heic), true);
  EXPECT_NE(info.out.find("color profile: prof"), std::string::npos) << info.out;
  // The block above is 26 bytes; the Exif item puts a four-byte offset in front of it, which makes
  // 30.
  EXPECT_NE(info.out.find("Exif: 30 bytes"), std::string::npos) << info.out;
  EXPECT_EQ(testing::exif_tag(heic, "Orientation"), "1");
  EXPECT_LT(decoded_error(heic, png, 300, 200), 4.0);
}

// The stream as ffmpeg codes it, read by ffprobe: every picture intra, Main profile, and the colour
// signalling of the file (BT.709 and sRGB, or unspecified with a profile; BT.601 matrix, limited range).
TEST_F(HeicEncode, CodedStreamSignalsTheColourOfTheFile) {
  // Exactly two tiles of 512 x 512 side by side, so the stream must hold two pictures.
  const auto png = source(1024, 512);
  auto ffmpeg = ffmpeg_path();
  ASSERT_TRUE(ffmpeg) << ffmpeg.error();
  auto layout = heic_tile_layout(1024, 512);
  ASSERT_TRUE(layout);
  for (bool icc : {false, true}) {
    SCOPED_TRACE(icc ? "with a profile" : "without a profile");
    const auto hevc = dir / "tiles.hevc";
    const auto raw = dir / "card.v";
    // The encoder arguments describe headerless pixel input, so the PNG is first unpacked into
    // vips's own uncompressed format.
    ASSERT_EQ(shell("vips copy " + q(png) + " " + q(raw)).status, 0);
    const HeicRawInput input{raw.string(), "rgb24", 1024, 512, 64};
    auto run = run_converter_process(*ffmpeg,
                                     heic_ffmpeg_arguments(input, heic_filter_chain(layout->columns, layout->rows),
                                                           layout->columns * layout->rows,
                                                           heic_encoder_settings(21, icc), hevc.string()),
                                     make_cancel_flag());
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->stderr_text;
    auto probe = shell("ffprobe -v error -show_entries stream=profile,width,height,color_range,color_space,"
                       "color_transfer,color_primaries,chroma_location -of default=nw=1 " + q(hevc), true);
    // In ffprobe's words "tv" is limited range and "smpte170m" the BT.601 matrix. With a profile
    // only transfer and primaries become unknown, because the profile describes them; the matrix
    // is still needed to turn the samples back into RGB.
    EXPECT_EQ(probe.out, fmt::format("profile=Main\nwidth=512\nheight=512\ncolor_range=tv\ncolor_space=smpte170m\n"
                                     "color_transfer={}\ncolor_primaries={}\nchroma_location=center\n",
                                     icc ? "unknown" : "iec61966-2-1", icc ? "unknown" : "bt709"));
    // One line per coded picture: the key frame flag, then the picture type. Two lines mean one
    // intra picture for each tile, so each can be decoded without the other.
    auto frames = shell("ffprobe -v error -show_entries frame=pict_type,key_frame -of csv=p=0 " + q(hevc), true);
    EXPECT_EQ(frames.out, "1,I\n1,I\n");
  }
}

// A big picture's tile rows are coded in batches on a machine of several cores, and the batches are
// joined into one stream: a batch of one row and one of two must code the same parameter sets (a
// 5120 x 2880 wallpaper, in batches of 1, 1, 2 and 2 rows, could not be made).
TEST_F(HeicEncode, BatchesOfOneAndTwoTileRowsCodeTheSameParameterSets) {
  const auto png = dir / "wide.png";
  // The shared test card starts from a picture of 1100 x 700, too small for this, so a larger one
  // is made: 2048 x 1024 gives four columns and two rows of 512.
  ASSERT_EQ(shell("ffmpeg -v error -f lavfi -i testsrc2=s=2048x1024 -frames:v 1 -y " + q(png)).status, 0);
  auto ffmpeg = ffmpeg_path();
  ASSERT_TRUE(ffmpeg) << ffmpeg.error();
  auto layout = heic_tile_layout(2048, 1024);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->rows, 2u);
  const auto raw = dir / "card.v";
  ASSERT_EQ(shell("vips copy " + q(png) + " " + q(raw)).status, 0);
  // Codes the first `rows` tile rows of the same raw picture as one batch and splits the result.
  // The input height, the filter chain and the picture count must all follow `rows`: one row is
  // 512 lines and 4 pictures, two rows are 1024 lines and 8 pictures.
  auto code = [&](std::uint32_t rows, const fs::path& hevc) -> Result<HevcStream> {
    const HeicRawInput input{raw.string(), "rgb24", 2048, rows * layout->tile_height, 64};
    auto run = run_converter_process(*ffmpeg,
                                     heic_ffmpeg_arguments(input, heic_filter_chain(layout->columns, rows),
                                                           layout->columns * rows, heic_encoder_settings(21, false),
                                                           hevc.string()),
                                     make_cancel_flag());
    if (!run) return run.take_error();
    if (run->exit_code != 0) return fail(run->stderr_text);
    return split_hevc_pictures(testing::read_bytes(hevc));
  };
  auto one = code(1, dir / "one.hevc");
  auto two = code(2, dir / "two.hevc");
  ASSERT_TRUE(one) << one.error();
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(one->pictures.size(), layout->columns);
  EXPECT_EQ(two->pictures.size(), 2 * layout->columns);
  // The sets must match byte for byte, because split_hevc_pictures refuses a stream in which a
  // parameter set changes.
  EXPECT_EQ(one->vps, two->vps);
  EXPECT_EQ(one->sps, two->sps);
  EXPECT_EQ(one->pps, two->pps);
}

TEST_F(HeicEncode, ProgressRunsFromTwoPercentToTheEnd) {
  const auto png = source(1100, 700);
  // Guards `seen`, so that the test does not depend on which thread calls the sink.
  std::mutex lock;
  std::vector<float> seen;
  ProgressSink sink{[&](float f) {
                      std::lock_guard g(lock);
                      seen.push_back(f);
                    },
                    make_cancel_flag()};
  auto st = encode_heic(png, std::nullopt, std::nullopt, 85, dir / "p.heic", sink);
  ASSERT_TRUE(st) << st.error();
  // The start, at least one value from the coding, 0.92 and the end. It also keeps the index
  // size() - 2 below in range.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_FLOAT_EQ(seen.front(), 0.02f);
  EXPECT_FLOAT_EQ(seen[seen.size() - 2], 0.92f);
  EXPECT_FLOAT_EQ(seen.back(), 1.0f);
  // Equal neighbours pass; only a step backwards fails.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // 1100 x 700 is cut into 3 x 2 tiles, and only the sixth frame of six reaches 0.05 + 0.85 = 0.9.
  EXPECT_NE(std::find(seen.begin(), seen.end(), 0.9f), seen.end()) << "all six tiles reported";
  // Leaves out the first value and the last two, which lie outside the range kept for the coding
  // itself.
  for (std::size_t i = 1; i + 2 < seen.size(); ++i) {
    EXPECT_GE(seen[i], 0.05f);
    EXPECT_LE(seen[i], 0.9f);
  }
}

TEST_F(HeicEncode, CancelLeavesNothingBehind) {
  const auto png = source(1100, 700);
  const auto heic = dir / "c.heic";
  // Cancelled once ffmpeg reports its first tile: the run is stopped and its stream removed.
  auto flag = make_cancel_flag();
  float last = 0;
  ProgressSink sink{[&](float f) {
                      last = f;
                      // The first report, 0.02, is below this limit, so the cancel comes from
                      // inside the sink and only once the coding stage reports.
                      if (f >= 0.05f) flag->store(true);
                    },
                    flag};
  auto st = encode_heic(png, std::nullopt, std::nullopt, 85, heic, sink);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Cancelled.");
  // A cancelled run must not report completion.
  EXPECT_LT(last, 1.0f);
  EXPECT_FALSE(fs::exists(heic));
  EXPECT_TRUE(scratch_left().empty());

  // Cancelled before anything starts.
  auto before = null_progress_sink();
  // Set before the call, so the encoder meets the flag on its first look. The same output path is
  // used again and must still not exist.
  before.cancel_flag->store(true);
  st = encode_heic(source(5, 5), std::nullopt, std::nullopt, 85, heic, before);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Cancelled.");
  EXPECT_FALSE(fs::exists(heic));
  EXPECT_TRUE(scratch_left().empty());
}

TEST_F(HeicEncode, RefusesWhatIsNotAPng) {
  const auto short_file = dir / "short.png", jpeg = dir / "photo.png", missing = dir / "missing.png";
  // A PNG's signature and its IHDR up to the height take 24 bytes, so 23 is one too few. The
  // expected message is therefore about reading, not about the format.
  testing::write_bytes(short_file, Bytes(23, 0x89));
  // vips chooses the format from the suffix, so the JPEG is saved under its own name and then
  // copied to one ending in .png. The encoder has to look at the content to notice.
  ASSERT_EQ(shell("vips copy " + q(source(20, 20)) + " " + q(dir / "photo.jpg")).status, 0);
  fs::copy_file(dir / "photo.jpg", jpeg);
  const auto out = dir / "never.heic";
  const std::pair<fs::path, std::string> cases[] = {
      {short_file, "Could not make the HEIC file.\nreading " + short_file.string() + ": "},
      {missing, "Could not make the HEIC file.\nreading " + missing.string() + ": No such file"},
      {jpeg, "Could not make the HEIC file.\nthe intermediate picture is not a PNG"},
  };
  for (const auto& [file, message] : cases) {
    auto st = encode_heic(file, std::nullopt, std::nullopt, 85, out, null_progress_sink());
    ASSERT_FALSE(st) << file;
    // Compares only the beginning, as the end of a read error is the system's own wording.
    EXPECT_EQ(st.error().substr(0, message.size()), message);
  }
  EXPECT_FALSE(fs::exists(out));

  // An output that cannot be written is reported with its path; nothing is left there.
  const auto blocked = dir / "no-such-folder" / "x.heic";
  auto st = encode_heic(source(16, 16), std::nullopt, std::nullopt, 85, blocked, null_progress_sink());
  ASSERT_FALSE(st);
  // rfind with position 0 matches only at the start of the string, so the reason after the path
  // may vary.
  EXPECT_EQ(st.error().rfind("Could not save the HEIC file.\n" + blocked.string() + ": ", 0), 0u) << st.error();
}

}  // namespace
}  // namespace quorla

// Damaged and hostile inputs on the image road: a header that declares more pixels than the
// scratch folder can hold, cut files, a fifo, orientation stored in unusual types, a thumbnail
// record that points past its block, and names that are not UTF-8.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

#include "core/output.h"
#include "image/convert.h"
#include "image/image_test_util.h"
#include "image/tools/runner.h"
#include "support/command.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

class HostileImage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "photos";
    fs::create_directories(dir_);
  }
  void TearDown() override { set_free_bytes_for_tests(nullptr); }

  void make(const std::string& command) { make_fixture(command, dir_, home_.tmp()); }
  std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path temp_root() { return home_.tmp() / ("Quorla-" + std::to_string(::getuid())); }

  // Replaces the one occurrence of `from` in the file by `to` (same length).
  void patch(const fs::path& file, const std::string& from, const std::string& to) {
    std::string bytes = read_file(file);
    const auto at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << file;
    ASSERT_EQ(bytes.find(from, at + 1), std::string::npos) << file;
    bytes.replace(at, from.size(), to);
    write_file(file, bytes);
  }

  TestHome home_;
  fs::path dir_;
};

// A PNG of 83 bytes whose header says 100000 x 100000 RGB: 30 GB as an intermediate.
std::string png_bomb() {
  return run_command(
      "python3 -c 'import zlib,struct,sys\n"
      "def c(t,d): return struct.pack(\">I\",len(d))+t+d+struct.pack(\">I\",zlib.crc32(t+d))\n"
      "sys.stdout.buffer.write(b\"\\x89PNG\\r\\n\\x1a\\n\"+c(b\"IHDR\",struct.pack(\">IIBBBBB\",100000,100000,8,2,0,0,0))"
      "+c(b\"IDAT\",zlib.compress(bytes(3000)))+c(b\"IEND\",b\"\"))'");
}

TEST_F(HostileImage, AHeaderThatCannotFitIsRefusedBeforeAnythingIsWritten) {
  // A PNG past the picture check's budget is refused by the check itself; a JPEG whose frame says
  // 60000 x 60000 (10.8 GB as an intermediate) by the room the temp folder has.
  write_file(dir_ / "bomb.png", png_bomb());
  ASSERT_EQ(vips_field(dir_ / "bomb.png", "width"), "100000");
  make("vips black %t/b.v 300 200 --bands 3 && vips jpegsave %t/b.v %d/small.jpg && vips jpegsave %t/b.v %d/bomb.jpg");
  patch(dir_ / "bomb.jpg", std::string("\xFF\xC0\x00\x11\x08\x00\xC8\x01\x2C", 9), std::string("\xFF\xC0\x00\x11\x08\xEA\x60\xEA\x60", 9));
  ASSERT_EQ(vips_field(dir_ / "bomb.jpg", "width"), "60000");
  fs::path asked;
  set_free_bytes_for_tests([&](const fs::path& folder) -> Result<std::uint64_t> {
    asked = folder;
    return std::uint64_t{1} << 30;
  });

  const auto start = std::chrono::steady_clock::now();
  auto png = convert_image(dir_ / "bomb.png", "JPG", null_job_context());
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error(), "This PNG file could not be read.\nits picture is too large to read (100000 x 100000 pixels)");
  auto out = convert_image(dir_ / "bomb.jpg", "PNG", null_job_context());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Could not write an intermediate file.\n10800000000 bytes needed, 1073741824 free in " +
                             temp_root().string());
  EXPECT_EQ(asked, temp_root());
  EXPECT_EQ(files_in(temp_root()), std::vector<std::string>{});
  EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"bomb.jpg", "bomb.png", "small.jpg"}));

  // What fits still converts.
  auto small = convert_image(dir_ / "small.jpg", "PNG", null_job_context());
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(vips_field(*small, "width"), "300");
}

TEST_F(HostileImage, CutFilesAndAFifoAreRefusedAndLeaveNothing) {
  make("vips gaussnoise %t/n.v 400 300 && vips cast %t/n.v %t/c.v uchar && vips bandjoin '%t/c.v %t/c.v %t/c.v' %t/p.v && "
       "vips jpegsave %t/p.v %t/whole.jpg && vips pngsave %t/p.v %t/whole.png && vips webpsave %t/p.v %t/whole.webp");
  for (const char* ext : {"jpg", "png", "webp"}) {
    const std::string whole = read_file(home_.tmp() / (std::string("whole.") + ext));
    write_file(dir_ / (std::string("cut.") + ext), whole.substr(0, whole.size() / 2));
    auto out = convert_image(dir_ / (std::string("cut.") + ext), "PNG", null_job_context());
    ASSERT_FALSE(out) << ext;
    const std::string display = ext == std::string("jpg") ? "JPG" : ext == std::string("png") ? "PNG" : "WEBP";
    EXPECT_TRUE(out.error().starts_with("This " + display + " file could not be read.\n")) << out.error();
    fs::remove(dir_ / (std::string("cut.") + ext));
  }
  // The whole file still converts, a warning or not.
  auto whole = convert_image(home_.tmp() / "whole.jpg", "PNG", JobContext{null_progress_sink(), dir_});
  ASSERT_TRUE(whole) << whole.error();

  ASSERT_EQ(::mkfifo((dir_ / "x.jpg").c_str(), 0600), 0);
  auto fifo = convert_image(dir_ / "x.jpg", "PNG", null_job_context());  // opening it would block
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "This JPG file could not be read.\nnot found: " + (dir_ / "x.jpg").string());
  EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"whole.png", "x.jpg"}));
  EXPECT_EQ(files_in(temp_root()), std::vector<std::string>{});
}

// A PNG whose data stream breaks off in the middle gets one answer, run after run; libpng's mere
// warnings (a damaged text chunk, bytes after the end) still convert.
TEST_F(HostileImage, APngWithABrokenDataStreamIsRefusedEveryTime) {
  make("vips gaussnoise %t/n.v 400 300 && vips cast %t/n.v %t/c.v uchar && vips bandjoin '%t/c.v %t/c.v %t/c.v' %t/p.v && "
       "vips pngsave %t/p.v %t/whole.png");
  const std::string whole = read_file(home_.tmp() / "whole.png");
  std::string broken = whole;
  for (std::size_t i = broken.size() * 9 / 10, end = i + 8; i < end; ++i) broken[i] ^= 0xFF;
  write_file(dir_ / "broken.png", broken);
  for (int run = 0; run < 20; ++run) {
    auto out = convert_image(dir_ / "broken.png", "JPG", null_job_context());
    ASSERT_FALSE(out) << "run " << run << " saved " << *out;
    EXPECT_TRUE(out.error().starts_with("This PNG file could not be read.\n")) << out.error();
  }
  // A text chunk with a wrong checksum after the header, and bytes after the end.
  const std::string text_chunk = std::string("\0\0\0\x0dtEXtComment\0hello", 21) + std::string(4, '\0');
  write_file(dir_ / "noted.png", whole.substr(0, 33) + text_chunk + whole.substr(33) + "trailing bytes");
  auto noted = convert_image(dir_ / "noted.png", "JPG", null_job_context());
  ASSERT_TRUE(noted) << noted.error();
  EXPECT_EQ(vips_field(*noted, "width"), "400");
  EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"broken.png", "noted.jpg", "noted.png"}));
}

// A PNG whose picture data is whole decodes on the conversion and the Compress road alike, however
// its file goes on after the data (junk, no end chunk), as vips reads it; a cut stream is refused on
// both.
TEST_F(HostileImage, APngWithJunkAfterWholeDataTakesEveryRoad) {
  make("vips gaussnoise %t/n.v 120 80 && vips cast %t/n.v %t/c.v uchar && vips bandjoin '%t/c.v %t/c.v %t/c.v' %t/p.v && "
       "vips pngsave %t/p.v %t/whole.png");
  const std::string whole = read_file(home_.tmp() / "whole.png");
  ASSERT_EQ(whole.substr(whole.size() - 8, 4), "IEND");
  const std::string junk = std::string("\xff\xfe\xfd\xfc", 4) + "junk after the picture";
  write_file(dir_ / "junk.png", whole.substr(0, whole.size() - 12) + junk);
  write_file(dir_ / "cut.png", whole.substr(0, whole.size() * 2 / 3));
  ASSERT_EQ(run_command("vips copy " + q(dir_ / "junk.png") + "[fail_on=truncated] " + q(home_.tmp() / "by_vips.v") +
                        " 2>/dev/null && echo ok"),
            "ok\n");
  auto compress = [&](const fs::path& input) {
    ToolRequest request{"Compress", {input}, nlohmann::json::object(), home_.tmp() / "cache"};
    return run_image_tool_request(request, null_job_context());
  };
  auto jpg = convert_image(dir_ / "junk.png", "JPG", null_job_context());
  ASSERT_TRUE(jpg) << jpg.error();
  EXPECT_EQ(vips_field(*jpg, "width"), "120");
  auto compressed = compress(dir_ / "junk.png");
  ASSERT_TRUE(compressed) << compressed.error();
  EXPECT_EQ(vips_field(*compressed, "height"), "80");
  for (int run = 0; run < 3; ++run) {
    auto cut_jpg = convert_image(dir_ / "cut.png", "JPG", null_job_context());
    ASSERT_FALSE(cut_jpg) << *cut_jpg;
    auto cut_small = compress(dir_ / "cut.png");
    ASSERT_FALSE(cut_small) << *cut_small;
    EXPECT_TRUE(cut_jpg.error().starts_with("This PNG file could not be read.\n")) << cut_jpg.error();
    EXPECT_TRUE(cut_small.error().starts_with("This PNG file could not be read.\n")) << cut_small.error();
  }
}

// vips turns the pixels by an Orientation stored as LONG or ASCII too; the outputs must not say 6.
TEST_F(HostileImage, OrientationOfAnyStoredTypeEndsAsOne) {
  make("vips black %t/b.v 40 20 --bands 3 && vips draw_rect %t/b.v '255 255 255' 0 0 10 5 --fill && "
       "vips jpegsave %t/b.v %d/long.jpg && exiftool -q -overwrite_original -Orientation#=6 %d/long.jpg && "
       "cp %d/long.jpg %d/ascii.jpg");
  // Little-endian entries as exiftool wrote them: tag 274, SHORT, count 1, value 6.
  const std::string shorter("\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00", 12);
  patch(dir_ / "long.jpg", shorter, std::string("\x12\x01\x04\x00\x01\x00\x00\x00\x06\x00\x00\x00", 12));
  patch(dir_ / "ascii.jpg", shorter, std::string("\x12\x01\x02\x00\x02\x00\x00\x00" "6\x00\x00\x00", 12));
  for (const char* source : {"long.jpg", "ascii.jpg"}) {
    ASSERT_EQ(exif_tag(dir_ / source, "Orientation"), "6") << source;
    for (const char* label : {"JPG", "PNG", "WEBP", "TIFF", "AVIF", "HEIC"}) {
      auto out = convert_image(dir_ / source, label, JobContext{null_progress_sink(), home_.tmp()});
      ASSERT_TRUE(out) << source << " " << label << ": " << out.error();
      EXPECT_EQ(vips_field(*out, "width") + "x" + vips_field(*out, "height"), "20x40") << *out;
      EXPECT_EQ(vips_point(*out, 19, 0).substr(0, 2), "25") << *out << ": the white corner turned to the top right";
      const std::string orientation = exif_tag(*out, "EXIF:Orientation");
      EXPECT_TRUE(orientation == "1" || orientation.empty()) << *out << " says " << orientation;
      fs::remove(*out);
    }
  }
}

// A thumbnail record whose length runs past the block goes with its directory, also into HEIC.
TEST_F(HostileImage, AThumbnailRecordPastTheBlockIsDropped) {
  make("vips black %t/s.v 64 48 --bands 3 && vips jpegsave %t/s.v %t/thumb.jpg && vips jpegsave %t/s.v %d/t.jpg && "
       "exiftool -q -overwrite_original -Make=Maker '-ThumbnailImage<=%t/thumb.jpg' %d/t.jpg && "
       "exiftool -q -overwrite_original -IFD1:Compression= -IFD1:XResolution= -IFD1:YResolution= "
       "-IFD1:ResolutionUnit= %d/t.jpg");
  // IFD1 holds nothing but the record then.
  const std::string length = exif_tag(dir_ / "t.jpg", "ThumbnailLength");
  ASSERT_FALSE(length.empty());
  std::string value(4, '\0');
  for (int i = 0; i < 4; ++i) value[i] = static_cast<char>((std::stoul(length) >> (8 * i)) & 0xFF);
  patch(dir_ / "t.jpg", std::string("\x02\x02\x04\x00\x01\x00\x00\x00", 8) + value,
        std::string("\x02\x02\x04\x00\x01\x00\x00\x00\xFF\xFF\xFF\xFF", 12));
  for (const char* label : {"HEIC", "JPG"}) {
    auto out = convert_image(dir_ / "t.jpg", label, JobContext{null_progress_sink(), home_.tmp()});
    ASSERT_TRUE(out) << label << ": " << out.error();
    EXPECT_EQ(exif_tag(*out, "Make"), "Maker") << label;
    EXPECT_EQ(exif_tag(*out, "ThumbnailLength"), "") << label;
    EXPECT_EQ(exif_tag(*out, "ThumbnailOffset"), "") << label;
  }
}

TEST_F(HostileImage, NamesThatAreNotUtf8KeepTheirBytes) {
  make("vips black %t/b.v 8 8 --bands 3 && vips jpegsave %t/b.v %t/b.jpg");
  const std::string e_acute = "caf\xE9", e_grave = "caf\xE8";
  fs::copy_file(home_.tmp() / "b.jpg", dir_ / (e_acute + ".jpg"));
  fs::copy_file(home_.tmp() / "b.jpg", dir_ / (e_grave + ".jpg"));
  write_file(dir_ / (e_acute + ".png"), "already here");
  for (const auto& stem : {e_acute, e_grave}) {
    auto out = convert_image(dir_ / (stem + ".jpg"), "PNG", null_job_context());
    ASSERT_TRUE(out) << out.error();
  }
  EXPECT_EQ(read_file(dir_ / (e_acute + ".png")), "already here");
  EXPECT_EQ(vips_field(dir_ / (e_acute + " (2).png"), "width"), "8");
  EXPECT_EQ(vips_field(dir_ / (e_grave + ".png"), "width"), "8");
  EXPECT_EQ(files_in(dir_).size(), 5u);
}

}  // namespace
}  // namespace quorla

// The eraser's step files, ids and keys, and its preview files: digests against known FNV-1a values,
// files written and read back, every refusal of the reader on a damaged copy, and previews read back
// with vipsheader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "image/ai/erase_files.h"
#include "image/ai/erase_preview.h"
#include "image/image_test_util.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// Checks how erase steps are named and kept on disk: ids and keys come from digests, a step file
// is written and read back to the byte, and preview boxes and regions are scaled down and saved as
// a PNG. The damage tests write a good file, take its bytes with bytes_of, change a copy and store
// it with put_bytes over the same path, so a refusal by the reader comes from that one change.
// Files live in a TestHome that belongs to the test.
std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Opening the stream truncates the file, so a shorter copy leaves no tail of a longer one. The
// temporary stream closes at the end of the statement, so a reader called next finds the bytes
// written out.
void put_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(EraseFiles, DigestsIdsAndKeys) {
  Fnv1a empty, a;
  a.text("a");
  // With nothing fed, the digest is the 64-bit FNV-1a offset basis. This pins the start value, and
  // the next check pins one round of xor and multiply.
  EXPECT_EQ(empty.hex(), "cbf29ce484222325");
  EXPECT_EQ(a.hex(), "af63dc4c8601ec8c");
  for (const char* id : {"0123456789abcdef", "ffffffffffffffff"}) EXPECT_TRUE(is_step_id(id)) << id;
  // One departure each: a capital, a letter past f, 15 characters, 17 characters, and no
  // characters.
  for (const char* id : {"0123456789abcdeF", "0123456789abcdeg", "0123456789abcde", "0123456789abcdef0", ""})
    EXPECT_FALSE(is_step_id(id)) << id;

  const EraseStep object{EraseKind::object, {{0.02, {{0.1, 0.2}, {0.3, 0.4}}}}};
  const std::string key = "0123456789abcdef";
  const std::string id = erase_step_id(key, object, "");
  EXPECT_TRUE(is_step_id(id));
  // The id follows the step's values, so a copy gets the same one. Another kind, the same two
  // points in the other order, or another photo key must each give a new id.
  EXPECT_EQ(erase_step_id(key, EraseStep(object), ""), id);
  EXPECT_NE(erase_step_id(key, EraseStep{EraseKind::cut, object.strokes}, ""), id);
  EXPECT_NE(erase_step_id(key, EraseStep{EraseKind::object, {{0.02, {{0.3, 0.4}, {0.1, 0.2}}}}}, ""), id);
  EXPECT_NE(erase_step_id("fedcba9876543210", object, ""), id);
  const EraseStep cutout{EraseKind::cutout, {}};
  // A cut-out has no strokes, so the name in the third argument is all that tells these two ids
  // apart.
  EXPECT_NE(erase_step_id(key, cutout, "u2netp.onnx"), erase_step_id(key, cutout, "none"));
  // The documented feed of a cut-out step after the key.
  Fnv1a by_hand;
  // 0xff closes each field and cannot occur in UTF-8 text, so the end of one field is never taken
  // for the start of the next. The byte 1 is the kind, cutout.
  by_hand.text(key);
  by_hand.byte(0xff);
  by_hand.byte(1);
  by_hand.byte(0xff);
  by_hand.text("none");
  by_hand.byte(0xff);
  EXPECT_EQ(erase_step_id(key, cutout, "none"), by_hand.hex());

  TestHome home;
  const fs::path photo = home.tmp() / "photo.png";
  write_text(photo, "pixels");
  const std::string migan = photo_erase_key(photo, EraseModel::migan, std::nullopt);
  EXPECT_TRUE(is_step_id(migan));
  EXPECT_NE(photo_erase_key(photo, EraseModel::lama, std::nullopt), migan);
  // other.png is not written in this test; passing its path is enough to change the key.
  EXPECT_NE(photo_erase_key(photo, EraseModel::migan, home.tmp() / "other.png"), migan);
  EXPECT_EQ(photo_erase_key(photo, EraseModel::migan, std::nullopt), migan);
  // Sets the access and modification times to 1000 s and 5 ns while path and content stay the
  // same, so the key has to follow the file's times too.
  struct timespec times[2] = {{1000, 5}, {1000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);
  EXPECT_NE(photo_erase_key(photo, EraseModel::migan, std::nullopt), migan);
}

class StepFiles : public ::testing::Test {
 protected:
  // Uses EXPECT because gtest's ASSERT macros need a function that returns void, and this one
  // returns the path.
  fs::path write(const std::vector<ErasePatch>& patches, std::uint32_t w = 8, std::uint32_t h = 6) {
    const fs::path path = home_.tmp() / "erase-0-00000000000000aa.bin";
    auto written = write_erase_step_file(path, "00000000000000ff", 2, w, h, patches);
    EXPECT_TRUE(written) << written.error();
    return path;
  }
  TestHome home_;
};

TEST_F(StepFiles, WrittenAndReadBack) {
  // The second patch ends exactly on the right and bottom edges, 4 + 4 = 8 and 0 + 6 = 6, which
  // the reader must accept.
  const std::vector<ErasePatch> patches = {{{1, 2, 3, 4, 5, 6}, 1, 2, 2, 1, 3},
                                           {std::vector<std::uint8_t>(4 * 6 * 4, 9), 4, 0, 4, 6, 4}};
  const fs::path path = write(patches);
  const auto bytes = bytes_of(path);
  // The header takes 37 bytes: 8 of magic, 16 of parent id, 1 of kind, 8 for the picture's size
  // and 4 for the count. Each patch has 17 bytes, four 4-byte numbers and the bands, before its
  // pixels: 2 x 1 x 3 = 6 and 4 x 6 x 4 = 96, so 173 in all.
  ASSERT_EQ(bytes.size(), 37u + 17 + 6 + 17 + 96);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 24), "QUERASE200000000000000ff");
  EXPECT_FALSE(fs::exists(home_.tmp() / "erase-0-00000000000000aa.part"));
  auto read = read_erase_step_file(path, 8, 6);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->parent, "00000000000000ff");
  EXPECT_EQ(read->kind, 2);
  EXPECT_EQ(read->patches, patches);
  auto header = read_step_header(path, 8, 6);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->parent, "00000000000000ff");

  // Damaged copies: every one is refused.
  const auto refused = [&](std::vector<std::uint8_t> changed, std::uint32_t w, std::uint32_t h) {
    // Each call overwrites the file, so every damaged copy starts again from bytes. The header
    // check after the second call therefore reads an undamaged file and is refused for the size
    // alone.
    put_bytes(path, changed);
    return !read_erase_step_file(path, w, h);
  };
  EXPECT_TRUE(refused(bytes, 9, 6));
  EXPECT_TRUE(refused(bytes, 8, 5));
  EXPECT_FALSE(read_step_header(path, 8, 5));
  auto longer = bytes;
  longer.push_back(0);
  EXPECT_TRUE(refused(longer, 8, 6));
  auto shorter = bytes;
  shorter.pop_back();
  EXPECT_TRUE(refused(shorter, 8, 6));
  auto two_bands = bytes;
  two_bands[37 + 16] = 2;
  EXPECT_TRUE(refused(two_bands, 8, 6));
  auto past_edge = bytes;
  past_edge[37] = 7;  // left 7 + width 2 > 8
  EXPECT_TRUE(refused(past_edge, 8, 6));
  auto bad_parent = bytes;
  bad_parent[8] = 'F';
  EXPECT_TRUE(refused(bad_parent, 8, 6));
  auto bad_kind = bytes;
  bad_kind[24] = 4;
  EXPECT_TRUE(refused(bad_kind, 8, 6));
  // One byte short of the header, so the count in bytes 33 to 36 is incomplete.
  EXPECT_TRUE(refused(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 36), 8, 6));
  EXPECT_FALSE(read_erase_step_file(home_.tmp() / "none.bin", 8, 6));
}

TEST_F(StepFiles, CountIsCappedAtTenThousand) {
  const std::vector<ErasePatch> many(10000, ErasePatch{{1, 2, 3}, 0, 0, 1, 1, 3});
  const fs::path path = write(many);
  auto bytes = bytes_of(path);
  // The count is little-endian, and 10000 is 0x2710, so changing its two low bytes is enough. The
  // file still holds 10000 patches: the read succeeds because the count is cut to 10000 before the
  // patches are matched against the file's length.
  bytes[33] = 0x20;  // 20000 = 0x4e20
  bytes[34] = 0x4e;
  put_bytes(path, bytes);
  auto read = read_erase_step_file(path, 8, 6);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->patches.size(), 10000u);
}

TEST_F(StepFiles, AFailedWriteLeavesNoPart) {
  const fs::path blocked = home_.tmp() / "erase-0-00000000000000bb.bin";
  fs::create_directories(blocked / "inside");  // a folder in the way of the rename
  auto written = write_erase_step_file(blocked, "00000000000000ff", 0, 8, 6, {});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Could not keep the erase step.\n")) << written.error();
  // A reason must follow the first line; its words depend on the system, so only the length is
  // checked.
  EXPECT_GT(written.error().size(), std::string("Could not keep the erase step.\n").size());
  EXPECT_FALSE(fs::exists(home_.tmp() / "erase-0-00000000000000bb.part"));
  auto nowhere = write_erase_step_file(home_.tmp() / "missing" / "erase-0-00000000000000cc.bin", "00000000000000ff",
                                       0, 8, 6, {});
  EXPECT_FALSE(nowhere);
}

TEST(ErasePreview, BoxesRegionsAndFiles) {
  // One changed pixel of a large photo still covers a preview pixel; a box at the edge ends there.
  EXPECT_EQ(scale_box_to_preview({1000, 500, 1001, 501}, 4000, 2000, 100, 50), (PatchBox{25, 12, 26, 13}));
  // The scale is 1/40, with starts rounded down and ends rounded up: 3990 / 40 = 99.75 gives 99,
  // and 4000 / 40 is exactly 100, so the box does not pass the preview's edge.
  EXPECT_EQ(scale_box_to_preview({3990, 1990, 4000, 2000}, 4000, 2000, 100, 50), (PatchBox{99, 49, 100, 50}));
  // A fully transparent 16-bit RGBA region gives colour 0 and alpha 0; grey spreads to RGB.
  PixelImage clear = new_pixel_image(8, 8, 4, true);
  // Sets only the first of each pixel's four samples, so strong colour sits under alpha 0. The
  // resize must not let that hidden colour through.
  for (std::size_t i = 0; i < 64; ++i) write_sample(clear, 4 * i, 60000);
  PixelImage p = resize_preview_region(clear, 4, 4, {0, 0, 4, 4});
  EXPECT_EQ(p.bands, 4u);
  EXPECT_EQ(p.pixels, std::vector<std::uint8_t>(64, 0));
  PixelImage grey = new_pixel_image(4, 2, 1, false);
  std::fill(grey.pixels.begin(), grey.pixels.end(), 90);
  // The region is in preview pixels: the right one of a 2 x 1 preview, so a single pixel comes
  // back.
  PixelImage g = resize_preview_region(grey, 2, 1, {1, 0, 2, 1});
  EXPECT_EQ(g.pixels, (std::vector<std::uint8_t>{90, 90, 90}));

  TestHome home;
  const fs::path photo = home.tmp() / "photo.png";
  write_text(photo, "x");
  const fs::path out = home.tmp() / "erase-0-00000000000000aa-2.png";
  auto saved = save_preview_png(g, out, photo, null_progress_sink());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(vips_field(out, "width"), "1");
  EXPECT_EQ(vips_field(out, "bands"), "3");
  EXPECT_FALSE(job_scratch_left(home.tmp()));
}

}  // namespace
}  // namespace quorla

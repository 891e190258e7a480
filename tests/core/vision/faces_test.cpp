// Face detection: the astronaut's face in the file's own pixels at any size, format and stored
// orientation, and the messages when detection or the picture is not there.
#include "core/vision/faces.h"

#include <gtest/gtest.h>

#include "core/vision/pictures.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

using testing::quoted;
using testing::sh;
using testing::TestHome;

// The astronaut's face as the detector finds it in the 512-pixel original.
FaceBox original_face() {
  auto faces = detect_faces_default(testing::astronaut());
  EXPECT_TRUE(faces.ok()) << faces.error();
  EXPECT_EQ(faces->size(), 1u);
  return faces->empty() ? FaceBox{} : faces->front();
}

// Whether `list` has a box within `tolerance` (a fraction of the expected size) of `expected`.
bool has_box_near(const std::vector<FaceBox>& list, const FaceBox& expected, double tolerance) {
  const double slack = tolerance * expected.width;
  for (const auto& f : list) {
    if (std::abs(f.x - expected.x) <= slack && std::abs(f.y - expected.y) <= slack &&
        std::abs(f.width - expected.width) <= slack && std::abs(f.height - expected.height) <= slack) {
      return true;
    }
  }
  return false;
}

TEST(DetectFaces, FindsTheAstronautInTheFilesOwnPixels) {
  const FaceBox face = original_face();
  EXPECT_GT(face.width, 60);

  // 4000 px: searched at 1600 (scale 2.5), the box comes back in the file's pixels.
  auto big = detect_faces_default(testing::enlarged(testing::astronaut(), 7.8125, "astronaut-4000.png"));
  ASSERT_TRUE(big.ok()) << big.error();
  const FaceBox scaled{face.x * 7.8125, face.y * 7.8125, face.width * 7.8125, face.height * 7.8125};
  EXPECT_TRUE(has_box_near(*big, scaled, 0.10));

  // A smaller search side finds the same face, scaled back the same way.
  auto small = detect_faces(testing::astronaut(), 400);
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_TRUE(has_box_near(*small, face, 0.10));
}

TEST(DetectFaces, RotatedJpegAndItsHeicCopyGiveBoxesInTheStoredGrid) {
  TestHome home;
  const fs::path png = home.tmp() / "wide.png", jpg = home.tmp() / "turned.jpg", heic = home.tmp() / "turned.heic";
  ASSERT_EQ(sh(fmt::format("vips crop {0} {1} 0 0 512 400 && vips copy {1} {2}[Q=95] && "
                           "exiftool -q -overwrite_original -n -Orientation=6 {2} && heif-enc -q 90 {2} -o {3}",
                           quoted(testing::astronaut()), quoted(png), jpg.string(), quoted(heic)))
                .status,
            0);
  auto plain = detect_faces_default(png);
  ASSERT_TRUE(plain.ok()) << plain.error();
  ASSERT_EQ(plain->size(), 1u);
  for (const fs::path& file : {jpg, heic}) {
    auto faces = detect_faces_default(file);
    ASSERT_TRUE(faces.ok()) << file << ": " << faces.error();
    ASSERT_EQ(faces->size(), 1u) << file;
    EXPECT_TRUE(has_box_near(*faces, plain->front(), 0.10)) << file;
  }
}

TEST(DetectFaces, MessagesWhenDetectionOrThePictureIsMissing) {
  TestHome home;
  set_face_cascade_path(home.tmp() / "no-cascade.xml");
  // The picture does not exist either: the answer comes before it would be opened.
  auto none = detect_faces_default(home.tmp() / "missing.png");
  set_face_cascade_path({});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Face detection is not available on this PC.");

  testing::write_file(home.tmp() / "broken.xml", "<opencv_storage><cascade>nothing</cascade></opencv_storage>");
  set_face_cascade_path(home.tmp() / "broken.xml");
  auto broken = detect_faces_default(testing::astronaut());
  set_face_cascade_path({});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "Face detection is not available on this PC.");

  auto missing = detect_faces_default(home.tmp() / "missing.png");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Quorla could not read this image.\n" + (home.tmp() / "missing.png").string() +
                                 ": No such file or directory (os error 2)");

  // A blank picture has no faces: an empty list, not a message.
  ASSERT_EQ(sh(fmt::format("vips black {} 300 200", quoted(home.tmp() / "blank.png"))).status, 0);
  auto blank = detect_faces_default(home.tmp() / "blank.png");
  ASSERT_TRUE(blank.ok()) << blank.error();
  EXPECT_TRUE(blank->empty());
}

}  // namespace
}  // namespace quorla

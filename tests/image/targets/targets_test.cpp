// The image targets' table agrees with the menu's vocabulary: every target the menu offers for a
// picture is in it, each names the extension the vocabulary gives its label, and every target
// has a way to be made.
#include "image/targets.h"

#include <gtest/gtest.h>

#include "core/file_kinds.h"

namespace quorla {
namespace {

TEST(ImageTargets, MatchTheMenuVocabulary) {
  for (const auto& target : image_targets()) {
    EXPECT_EQ(extension_of_format(target.label), target.extension) << target.label;
    EXPECT_NE(target.make, nullptr) << target.label;
    EXPECT_EQ(find_image_target(target.label), &target);
  }
  for (const char* file : {"a.png", "a.jpg", "a.svg", "a.heic", "a.cr2"}) {
    for (auto label : convert_targets(file)) EXPECT_NE(find_image_target(label), nullptr) << file << " " << label;
  }
  EXPECT_EQ(find_image_target("jpg"), nullptr);  // labels are exact
  EXPECT_EQ(find_image_target("MP4"), nullptr);
}

}  // namespace
}  // namespace quorla

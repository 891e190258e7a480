// The vision module: programs start without OpenCV and Tesseract, and a copy of a program whose
// module is missing or broken answers each feature's own message instead of failing to start.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/vision/pictures.h"
#include "core/vision/vision_loader.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

using testing::quoted;
using testing::sh;
using testing::TestHome;

TEST(VisionModule, ProgramsStartWithoutTheVisionLibraries) {
  const fs::path bin = fs::path(QUORLA_BINARY_DIR) / "bin";
  for (const fs::path& program : {bin / "quorla-convert", bin / "quorla-vision", fs::read_symlink("/proc/self/exe")}) {
    auto deps = sh("ldd " + quoted(program));
    ASSERT_EQ(deps.status, 0) << deps.out;
    EXPECT_EQ(deps.out.find("libopencv"), std::string::npos) << program << "\n" << deps.out;
    EXPECT_EQ(deps.out.find("libtesseract"), std::string::npos) << program << "\n" << deps.out;
  }
  // The build lays the module out where every program of the build looks first after its own folder.
  const auto candidates = vision_module_candidates(bin);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], bin / "libquorla_vision.so");
  EXPECT_EQ(candidates[1], fs::path(QUORLA_BINARY_DIR) / "lib/libquorla_vision.so");
  EXPECT_TRUE(fs::is_regular_file(candidates[1]));
}

TEST(VisionModule, MissingOrBrokenModuleGivesEachFeaturesMessage) {
  TestHome home;
  // A copy of the driver in a folder of its own, with the build's helpers: no module beside it or
  // in ../lib, then a file by the module's name that is not a library.
  const fs::path bin = home.root() / "copy/bin";
  fs::create_directories(bin);
  fs::copy_file(fs::path(QUORLA_BINARY_DIR) / "bin/quorla-vision", bin / "quorla-vision");
  const auto text = testing::text_picture(home.tmp(), "t.png", "Ready");

  struct Case {
    std::string args;
    std::string headline;
  };
  const Case cases[] = {
      {"--faces " + quoted(testing::astronaut()), "Face detection is not available on this PC."},
      {"--text --lang en " + quoted(text), "Quorla could not read the text in this image."},
  };
  for (const bool broken : {false, true}) {
    if (broken) testing::write_file(bin / "libquorla_vision.so", "not a library");
    for (const Case& c : cases) {
      auto run = sh(fmt::format("QUORLA_VENDOR={} {} {} 2>/dev/null; echo \" $?\"",
                                quoted(fs::path(QUORLA_BINARY_DIR) / "vendor"), quoted(bin / "quorla-vision"), c.args));
      const auto space = run.out.rfind(' ');
      ASSERT_NE(space, std::string::npos) << run.out;
      EXPECT_EQ(run.out.substr(space + 1), "1\n") << c.args << "\n" << run.out;
      auto answer = nlohmann::json::parse(run.out.substr(0, space), nullptr, false);
      ASSERT_TRUE(answer.is_object()) << run.out;
      const auto message = answer.value("message", std::string());
      EXPECT_EQ(message_headline(message), c.headline) << message;
      EXPECT_NE(message.find(broken ? "could not be loaded" : "is missing"), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace quorla

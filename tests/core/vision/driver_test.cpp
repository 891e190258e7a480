// The developer driver tools/quorla-vision: one JSON line per run and its exit codes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/vision/pictures.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

using testing::quoted;
using testing::TestHome;

// Runs the quorla-vision tool through a shell and checks its exit code and JSON answer together.
// The shell prints the exit code on a line after the tool's output, and vision() splits the two
// into a Run; without any output the answer stays a null JSON value. The tests expect 0 for a
// result, 1 for a message and 2 for arguments that don't fit together.
struct Run {
  int code;
  nlohmann::json answer;
};

Run vision(const std::string& args) {
  auto r = testing::run_command_line(fmt::format("QUORLA_BUILD_DIR='{}' '{}/tools/quorla-vision' {} 2>/dev/null; echo \"$?\"",
                                                 QUORLA_BINARY_DIR, QUORLA_SOURCE_DIR, args));
  // Starts before the final newline, so it finds the one in front of the code. For "2\n" alone
  // there is none, and the JSON stays empty.
  auto nl = r.out.rfind('\n', r.out.size() - 2);
  std::string code = r.out.substr(nl == std::string::npos ? 0 : nl + 1);
  std::string json = nl == std::string::npos ? "" : r.out.substr(0, nl);
  return {std::stoi(code), json.empty() ? nlohmann::json() : nlohmann::json::parse(json)};
}

TEST(VisionDriver, AnswersFacesWordsAndMessages) {
  TestHome home;
  auto faces = vision("--faces " + quoted(testing::astronaut()));
  EXPECT_EQ(faces.code, 0);
  ASSERT_EQ(faces.answer["faces"].size(), 1u);
  EXPECT_GT(faces.answer["faces"][0]["width"].get<double>(), 60);

  const auto text = testing::text_picture(home.tmp(), "t.png", "Ready");
  auto words = vision("--text --lang en-GB " + quoted(text));
  EXPECT_EQ(words.code, 0);
  ASSERT_EQ(words.answer["words"].size(), 1u);
  EXPECT_EQ(words.answer["words"][0]["text"], "Ready");
  EXPECT_EQ(words.answer["words"][0]["line"], 0);

  auto yoruba = vision("--text --lang yo " + quoted(text));
  EXPECT_EQ(yoruba.code, 1);
  EXPECT_EQ(message_headline(yoruba.answer["message"].get<std::string>()), "Quorla cannot read text in yo yet.");

  EXPECT_EQ(vision("--faces --lang en " + quoted(text)).code, 2);
  EXPECT_EQ(vision(quoted(text)).code, 2);
}

}  // namespace
}  // namespace quorla

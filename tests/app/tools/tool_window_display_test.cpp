// One tool window in the real program under a virtual X server, opened by the developer driver as
// a drop on that tool would open it: the page starts with its files served from the loopback
// address, the window takes the page's size and the settings' colour, the file server refuses a
// request without the window's token, and the page's close button ends the session and the driver.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/files.h"
#include "support/log_records.h"
#include "support/program.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "support/x11.h"
#include "tool_window_on_screen.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::TestHome;
using testing::WinInfo;
using testing::find_window;

const fs::path kOpenTool = fs::path(QUORLA_BINARY_DIR) / "bin/quorla-open-tool";

std::vector<json> records(const TestHome& home, std::string_view kind) {
  return testing::of_kind(testing::program_log(home), kind);
}

// One pixel of the screen as R, G, B.
std::array<int, 3> screen_pixel(const fs::path& folder, int x, int y) {
  auto shot = folder / "screen.xwd";
  testing::shell("xwd -root -silent > " + testing::q(shot));
  auto out = testing::shell(fmt::format("ffmpeg -v error -i {} -vf crop=1:1:{}:{} -f rawvideo -pix_fmt rgb24 - | od -An -tu1",
                                        testing::q(shot), x, y),
                            true)
                 .out;
  std::array<int, 3> rgb{-1, -1, -1};
  std::istringstream in(out);
  in >> rgb[0] >> rgb[1] >> rgb[2];
  return rgb;
}

TEST(ToolWindowDisplay, ExamplePageStartsLooksRightAndClosesCleanly) {
  TestHome home;
  fs::create_directories(home.config());
  testing::write_text(home.config() / "settings.json", R"({"color": "#29b6ff", "style": "glossy"})");
  fs::path photo = home.root() / "photo.png";
  ASSERT_EQ(testing::shell("ffmpeg -v error -f lavfi -i testsrc2=s=64x48 -frames:v 1 " + testing::q(photo)).status, 0);
  auto before = testing::read_bytes(photo);

  testing::Program program({kOpenTool.string(), "--page", "_example", "Crop", photo.string()});
  std::optional<WinInfo> window;
  ASSERT_TRUE(testing::eventually([&] {
    window = find_window("Crop photo.png");
    return window && window->width == 820 && !records(home, "editor_resize").empty();
  }, 120s)) << "no 820 x 620 window: " << testing::window_seen(window, home);  // a first start in a fresh home on two busy cores can take long
  EXPECT_EQ(window->height, 620);
  auto init = records(home, "editor_init");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0]["id"], 1);
  for (const auto& e : records(home, "editor_error")) EXPECT_NE(e["what"], "error card") << e.dump();
  ASSERT_TRUE(testing::eventually([&] { return !records(home, "editor_open").empty(); }, 30s));
  // Shown once: by the page's tool_init, or by the 2.5 s fallback when a loaded machine starts the
  // page late (the page's own init is checked above either way).
  auto opened = records(home, "editor_open");
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0]["by"] == "tool_init" || opened[0]["by"] == "fallback") << opened[0].dump();

  // The title band in the settings' colour (the default coral would be 255, 121, 68).
  ASSERT_TRUE(testing::eventually([&] {
    auto rgb = screen_pixel(home.root(), window->x + 60, window->y + 22);
    return std::abs(rgb[0] - 47) <= 8 && std::abs(rgb[1] - 186) <= 8 && std::abs(rgb[2] - 255) <= 8;
  }, 30s)) << "title band not in the settings' colour";

  // The loopback server answers no request without a window's token.
  fs::path cache = home.state() / "cache" / "1";
  EXPECT_TRUE(fs::is_directory(cache));
  auto server = records(home, "file_server");
  ASSERT_EQ(server.size(), 1u);
  auto port = server[0]["port"].get<int>();
  EXPECT_EQ(testing::shell(fmt::format("curl -s -o /dev/null -w '%{{http_code}}' http://127.0.0.1:{}/in/0", port), true).out,
            "403");

  // The close button: 28 px round, 8 px from the right edge, in the middle of the 44 px band.
  testing::xdotool(fmt::format("mousemove {} {} click 1", window->x + window->width - 22, window->y + 22));
  auto code = program.wait_exit(20s);
  ASSERT_TRUE(code) << "the driver did not end";
  EXPECT_EQ(*code, 0);
  auto closed = records(home, "editor_close");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["reason"], "tool_close");
  EXPECT_EQ(closed[0]["cache_deleted"], true);
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_FALSE(find_window("Crop photo.png"));
  EXPECT_EQ(testing::read_bytes(photo), before);
}

}  // namespace
}  // namespace quorla

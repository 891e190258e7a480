// The media tool pages in the real program under a virtual X server, opened by the developer driver as a drop
// on the tool would open them: the queries go through the real media family, the media comes from the
// loopback file server, the waveform and the film strip draw, and Space plays (a PulseAudio server with a
// null sink stands in for the sound card).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>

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
using testing::window_seen;

const fs::path kOpenTool = fs::path(QUORLA_BINARY_DIR) / "bin/quorla-open-tool";

// A PulseAudio server of the test's own with one null sink, at the runtime folder's default socket.
class NullSound {
 public:
  NullSound() {
    fs::create_directories(fs::path(std::getenv("XDG_RUNTIME_DIR")) / "pulse");
    std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                     "--use-pid-file=no", "--load=module-null-sink sink_name=quiet",
                                     "--load=module-native-protocol-unix auth-anonymous=1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~NullSound() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool ready() const {
    return pid_ > 0 && testing::eventually([] { return testing::shell("pactl info", true).status == 0; }, 30s);
  }

 private:
  pid_t pid_ = -1;
};

// A part of the screen as 0xRRGGBB values, row by row.
struct Shot {
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;
  std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
};

Shot grab(int x, int y, int width, int height) {
  Shot s;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return s;
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, width, height, AllPlanes, ZPixmap);
  if (image) {
    s.width = width;
    s.height = height;
    s.px.reserve(static_cast<std::size_t>(width) * height);
    for (int j = 0; j < height; ++j)
      for (int i = 0; i < width; ++i) s.px.push_back(static_cast<std::uint32_t>(XGetPixel(image, i, j)) & 0xffffffu);
    XDestroyImage(image);
  }
  XCloseDisplay(d);
  return s;
}

int red(std::uint32_t c) { return (c >> 16) & 0xff; }
int green(std::uint32_t c) { return (c >> 8) & 0xff; }
int blue(std::uint32_t c) { return c & 0xff; }

// The page's body: below the title band, above the footer.
Shot body_of(const WinInfo& w) { return grab(w.x + 8, w.y + 52, w.width - 16, w.height - 52 - 64); }

std::size_t changed_pixels(const Shot& a, const Shot& b) {
  if (a.px.size() != b.px.size()) return a.px.size() + b.px.size();
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.px.size(); ++i) n += a.px[i] != b.px[i];
  return n;
}

std::vector<json> records(const TestHome& home, std::string_view kind) {
  return testing::of_kind(testing::program_log(home), kind);
}

bool queries_answered(const TestHome& home, std::initializer_list<std::string_view> ops) {
  auto done = records(home, "editor_query");
  return std::all_of(ops.begin(), ops.end(), [&](std::string_view op) {
    return std::any_of(done.begin(), done.end(), [&](const json& r) { return r["op"] == op && r["ok"] == true; });
  });
}

// Space on the page: the focus goes to the helper line first, which no control holds.
void press_space(const WinInfo& w) {
  testing::xdotool(fmt::format("mousemove {} {} click 1", w.x + 40, w.y + 60));
  testing::xdotool("key space");
}

void close_window(testing::Program& program, const WinInfo& w) {
  testing::xdotool("key Escape");
  testing::xdotool(fmt::format("mousemove {} {} click 1", w.x + w.width - 22, w.y + 22));
  auto code = program.wait_exit(20s);
  if (!code) {
    // A dirty page asks first: Discard.
    testing::xdotool("key Return");
    code = program.wait_exit(10s);
  }
  EXPECT_TRUE(code) << "the driver did not end";
}

// No error card on the page, and no request of the page refused by the file server.
void expect_no_error_card(const TestHome& home) {
  for (const auto& e : records(home, "editor_error")) EXPECT_NE(e["what"], "error card") << e.dump();
  EXPECT_TRUE(records(home, "file_refused").empty()) << json(records(home, "file_refused")).dump();
}

// The program's last records, for a page that did not answer.
std::string log_tail(const TestHome& home, std::size_t count = 40) {
  auto all = testing::program_log(home);
  std::string out;
  for (std::size_t i = all.size() > count ? all.size() - count : 0; i < all.size(); ++i) out += all[i].dump() + "\n";
  return out;
}

void expect_plays(const WinInfo& w, const TestHome& home) {
  // Still before it plays (once the pictures have come in).
  Shot before = body_of(w);
  EXPECT_TRUE(testing::eventually([&] {
    std::this_thread::sleep_for(600ms);
    Shot now = body_of(w);
    bool still = changed_pixels(before, now) < 60;
    before = std::move(now);
    return still;
  }, 15s)) << "the page keeps moving before it plays";
  press_space(w);
  Shot last = body_of(w);
  bool moving = testing::eventually([&] {
    std::this_thread::sleep_for(400ms);
    Shot now = body_of(w);
    bool differs = changed_pixels(last, now) > 20;
    last = std::move(now);
    return differs;
  }, 30s);
  EXPECT_TRUE(moving) << "Space did not play: the page stands still\n" << log_tail(home);
}

TEST(ToolPagesDisplay, AudioTrimDrawsTheWaveFromTheRealQueriesAndPlays) {
  TestHome home;
  fs::create_directories(home.config());
  testing::write_text(home.config() / "settings.json", R"({"color": "#29b6ff", "style": "glossy"})");
  NullSound sound;
  ASSERT_TRUE(sound.ready()) << "no PulseAudio server";
  fs::path wav = home.root() / "tones.wav";
  ASSERT_EQ(testing::shell("ffmpeg -v error -f lavfi -i sine=f=440:r=44100:d=3 -f lavfi -i sine=f=660:r=44100:d=3 "
                           "-filter_complex amerge=inputs=2 -c:a pcm_s16le " + testing::q(wav)).status, 0);

  testing::Program program({kOpenTool.string(), "Trim", wav.string()});
  std::optional<WinInfo> window;
  ASSERT_TRUE(testing::eventually([&] {
    window = find_window("Trim tones.wav");
    return window && window->width == 760 && !records(home, "editor_resize").empty();
  }, 120s)) << "no 760 x 560 window: " << window_seen(window, home);  // a first start in a fresh home on two busy cores can take long
  ASSERT_TRUE(testing::eventually([&] { return queries_answered(home, {"probe", "proxy", "peaks"}); }, 20s))
      << json(records(home, "editor_query")).dump();

  // The wave in the settings' colour (a light blue) fills a good part of the stage.
  std::size_t wave = 0;
  ASSERT_TRUE(testing::eventually([&] {
    Shot body = body_of(*window);
    wave = std::count_if(body.px.begin(), body.px.end(),
                         [](std::uint32_t c) { return blue(c) > 200 && red(c) < 150 && green(c) > 120; });
    return wave > 15000;
  }, 15s)) << wave << " wave pixels";
  expect_no_error_card(home);
  expect_plays(*window, home);
  expect_no_error_card(home);
  close_window(program, *window);
}

TEST(ToolPagesDisplay, VideoTrimShowsTheFilmStripAndPlays) {
  TestHome home;
  fs::create_directories(home.config());
  testing::write_text(home.config() / "settings.json", R"({"color": "#29b6ff", "style": "glossy"})");
  NullSound sound;
  ASSERT_TRUE(sound.ready()) << "no PulseAudio server";
  fs::path clip = home.root() / "clip.mp4";
  ASSERT_EQ(testing::shell("ffmpeg -v error -f lavfi -i testsrc2=s=320x240:r=30:d=4 -f lavfi -i sine=f=440:r=48000:d=4 "
                           "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest " + testing::q(clip)).status, 0);

  const fs::path output = home.root() / "output.txt";
  testing::Program program({kOpenTool.string(), "Trim", clip.string()}, output);
  std::optional<WinInfo> window;
  ASSERT_TRUE(testing::eventually([&] {
    window = find_window("Trim clip.mp4");
    return window && window->width == 860 && !records(home, "editor_resize").empty();
  }, 120s)) << "no 860 x 680 window: " << window_seen(window, home);  // a first start in a fresh home on two busy cores can take long
  ASSERT_TRUE(testing::eventually([&] { return queries_answered(home, {"probe", "proxy", "filmstrip", "frame"}); }, 30s))
      << json(records(home, "editor_query")).dump();

  // The film strip: a row of colourful tiles across the whole width (the picture above is letterboxed).
  ASSERT_TRUE(testing::eventually([&] {
    Shot body = body_of(*window);
    for (int y = 0; y < body.height; ++y) {
      int colourful = 0;
      for (int x = 0; x < body.width; ++x) {
        std::uint32_t c = body.at(x, y);
        int hi = std::max({red(c), green(c), blue(c)}), lo = std::min({red(c), green(c), blue(c)});
        colourful += hi - lo > 60;
      }
      if (colourful > body.width * 7 / 10) return true;
    }
    return false;
  }, 15s)) << "no film strip";
  expect_no_error_card(home);
  expect_plays(*window, home);
  expect_no_error_card(home);
  close_window(program, *window);
  // The media plays without a word from the web view's GStreamer about missing parts.
  const std::string said = testing::read_text(output);
  for (const char* word : {"WebVTT", "gst-plugins", "GStreamer", "AL lib", "ALSA lib"})
    EXPECT_EQ(said.find(word), std::string::npos) << word << " in:\n" << said;
}

// Three 300 x 400 pages, each with a line of text.
std::string three_page_pdf() {
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>"};
  for (int i = 0; i < 3; ++i) {
    std::string text = fmt::format("BT /F1 24 Tf 20 40 Td (Page {}) Tj ET", i + 1);
    objs.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents {} 0 R >>", 4 + 2 * i));
    objs.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", text.size(), text));
  }
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> at;
  for (std::size_t n = 0; n < objs.size(); ++n) {
    at.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", n + 1, objs[n]);
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objs.size() + 1);
  for (std::size_t a : at) out += fmt::format("{:010} 00000 n \n", a);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objs.size() + 1, xref);
  return out;
}

TEST(ToolPagesDisplay, PdfPagesAsksTheRealPdfFamilyForEveryPage) {
  TestHome home;
  fs::create_directories(home.config());
  fs::path pdf = home.root() / "three.pdf";
  testing::write_text(pdf, three_page_pdf());

  testing::Program program({kOpenTool.string(), "Pages", pdf.string()});
  std::optional<WinInfo> window;
  ASSERT_TRUE(testing::eventually([&] {
    window = find_window("Pages three.pdf");
    return window && window->width == 780 && !records(home, "editor_resize").empty();
  }, 120s)) << "no 780 x 680 window: " << window_seen(window, home);  // a first start in a fresh home on two busy cores can take long
  // One thumbnail per page, each through the real PDF family and the loopback server.
  ASSERT_TRUE(testing::eventually([&] {
    auto done = records(home, "editor_query");
    return std::count_if(done.begin(), done.end(), [](const json& r) { return r["op"] == "thumb" && r["ok"] == true; }) == 3;
  }, 30s)) << json(records(home, "editor_query")).dump();
  EXPECT_TRUE(queries_answered(home, {"info"}));
  expect_no_error_card(home);
  close_window(program, *window);
}

TEST(ToolPagesDisplay, PhotoEditShowsTheProxyAndASliderRepaintsIt) {
  TestHome home;
  fs::create_directories(home.config());
  fs::path photo = home.root() / "street.png";
  ASSERT_EQ(testing::shell("ffmpeg -v error -f lavfi -i testsrc2=s=1200x800 -frames:v 1 " + testing::q(photo)).status, 0);

  testing::Program program({kOpenTool.string(), "Edit", photo.string()});
  std::optional<WinInfo> window;
  ASSERT_TRUE(testing::eventually([&] {
    window = find_window("Edit street.png");
    return window && window->width == 980 && !records(home, "editor_resize").empty();
  }, 120s)) << "no 980 x 680 window: " << window_seen(window, home);  // a first start in a fresh home on two busy cores can take long
  ASSERT_TRUE(testing::eventually([&] { return queries_answered(home, {"probe", "proxy"}); }, 20s))
      << json(records(home, "editor_query")).dump();
  // The preview panel (left of the side column) holds the photo's colours once the proxy has loaded.
  auto preview = [&] { return grab(window->x + 20, window->y + 110, window->width * 6 / 10, window->height - 250); };
  Shot before;
  ASSERT_TRUE(testing::eventually([&] {
    std::this_thread::sleep_for(300ms);
    before = preview();
    return std::count_if(before.px.begin(), before.px.end(), [](std::uint32_t c) { return green(c) > 200 && red(c) < 80; }) > 500;
  }, 20s)) << "the preview did not show the photo";
  expect_no_error_card(home);
  // A click near the right end of the Exposure slider brightens the preview.
  testing::xdotool(fmt::format("mousemove {} {} click 1", window->x + window->width - 170, window->y + 134));
  EXPECT_TRUE(testing::eventually([&] {
    std::this_thread::sleep_for(300ms);
    return changed_pixels(before, preview()) > 2000;
  }, 30s)) << "the slider did not repaint the preview";
  expect_no_error_card(home);
  // The page has a change now: Escape asks first (the question's scrim tints the whole page), and
  // Return takes the focused Discard.
  Shot asked = body_of(*window);
  testing::xdotool("key Escape");
  EXPECT_TRUE(testing::eventually([&] { return changed_pixels(asked, body_of(*window)) > asked.px.size() / 2; }, 20s))
      << "Escape did not ask about the change";
  testing::xdotool("key Return");
  EXPECT_TRUE(program.wait_exit(20s)) << "the driver did not end";
}

}  // namespace
}  // namespace quorla

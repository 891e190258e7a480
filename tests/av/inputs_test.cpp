// What ffprobe and ffmpeg may open of a dropped file: the file alone. A playlist or a concat list
// named .mp4 is refused before it names anything, and neither the local file it names (watched with
// inotify) nor the address it names (a listener that counts connections) is touched. And the texts
// of failed runs: ffmpeg's reason, without heap addresses and without paths the user did not give.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "av/convert.h"
#include "av/ffmpeg.h"
#include "av/helper_text.h"
#include "core/media_inputs.h"
#include "av/av_test_util.h"
#include "base/file_io.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// A TCP listener on 127.0.0.1 that nobody should call.
struct Listener {
  UniqueFd fd;
  int port = 0;
  Listener() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd.get(), 8) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    port = ntohs(a.sin_port);
  }
  int calls() {
    int n = 0;
    while (true) {
      UniqueFd c(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c) return n;
      ++n;
    }
  }
};

// Opens of one file, seen by inotify.
struct OpenWatch {
  UniqueFd fd;
  explicit OpenWatch(const fs::path& file) : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd) ::inotify_add_watch(fd.get(), file.c_str(), IN_OPEN | IN_ACCESS);
  }
  int opens() {
    int n = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t got; (got = ::read(fd.get(), buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + got; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) ++n;
    return n;
  }
};

TEST(MediaInputs, PlaylistsAndConcatListsOpenNothingTheyName) {
  TestHome home;
  const fs::path dir = home.root() / "media";
  fs::create_directories(dir);
  make_media("-f lavfi -i testsrc2=s=64x48:r=10:d=1 -c:v mpeg2video -f mpegts", dir / "other.ts");
  Listener listener;
  ASSERT_GT(listener.port, 0);
  const std::string url = fmt::format("http://127.0.0.1:{}/x.ts", listener.port);
  write_file(dir / "playlist.mp4", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                                   "#EXTINF:1.0,\n" + url + "\n#EXTINF:1.0,\nother.ts\n#EXT-X-ENDLIST\n");
  write_file(dir / "concat.mp4", "ffconcat version 1.0\nfile other.ts\nfile other.ts\n");
  write_file(dir / "online.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + url + "\n#EXT-X-ENDLIST\n");

  // The fixtures are what they claim: a plain ffprobe follows them to the local file. (The address
  // it leaves alone already: ffmpeg's file protocol lets a list name only files; the listener is
  // there to show that nothing ever reaches it.)
  OpenWatch watch(dir / "other.ts");
  for (const char* name : {"concat.mp4", "playlist.mp4"}) {
    ASSERT_EQ(run_command_line("timeout 10 ffprobe -v quiet -show_format " + q(dir / name) + " >/dev/null 2>&1").status, 0);
    EXPECT_GT(watch.opens(), 0) << name;
  }

  const std::string refused = "This file could not be read.\nit is a playlist or a list of other files, not a media file";
  for (const char* name : {"playlist.mp4", "concat.mp4", "online.mp4"}) {
    auto probed = probe_media(dir / name, null_progress_sink());
    ASSERT_FALSE(probed.ok()) << name;
    EXPECT_EQ(probed.error(), refused) << name;
    auto converted = convert_media(dir / name, "MP3", null_job_context());
    EXPECT_EQ(converted.error(), refused) << name;
  }
  // ffmpeg itself, handed such a file past the probe, refuses it the same way.
  auto run = run_ffmpeg({"-i", (dir / "concat.mp4").string(), "-f", "null", "-"}, "error", std::nullopt, 0, 0,
                        null_progress_sink());
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_NE(run->exit_code, 0);
  EXPECT_EQ(run->stderr_text, "it is a playlist or a list of other files, not a media file");
  EXPECT_EQ(watch.opens(), 0);
  EXPECT_EQ(listener.calls(), 0);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"concat.mp4", "online.mp4", "other.ts", "playlist.mp4"}));

  // Media of the menu's kinds still read: the guard leaves their demuxers alone.
  make_media("-f lavfi -i sine=d=0.2", dir / "tone.wav");
  make_media("-f lavfi -i testsrc2=s=32x32:r=5:d=0.4", dir / "anim.gif");
  for (const char* name : {"tone.wav", "anim.gif", "other.ts"}) EXPECT_TRUE(probe_media(dir / name, null_progress_sink()).ok()) << name;
}

TEST(MediaInputs, FailedRunsReadWithoutAddressesOrPathsTheUserDidNotGive) {
  TestHome home;
  const fs::path dir = home.root() / "media";
  fs::create_directories(dir);
  write_file(dir / "damaged.mp4", std::string(2000, 'x'));
  auto probed = probe_media(dir / "damaged.mp4", null_progress_sink());
  ASSERT_FALSE(probed.ok());
  EXPECT_EQ(probed.error(),
            "This file could not be read.\nmoov atom not found\ndamaged.mp4: Invalid data found when processing input");

  const std::vector<std::pair<std::string, std::string>> names = {
      {"/home/u/clip.mp4", "clip.mp4"}, {"/home/u/.~quorla-1-2.mp4", "the new file"}, {"/home/u", "the folder"}};
  const std::pair<std::string, std::string> cases[] = {
      {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55fc1a2b3c40] moov atom not found\n/home/u/clip.mp4: Invalid data found\n",
       "moov atom not found\nclip.mp4: Invalid data found"},
      {"[aac @ 0x1] [mp4 @ 0xABCDEF] too many packets\r\n\n   \n", "too many packets"},
      {"[info] kept as written\n[x @ 0xzz] not an address\n", "[info] kept as written\n[x @ 0xzz] not an address"},
      {"Error writing trailer of /home/u/.~quorla-1-2.mp4: No space left on device",
       "Error writing trailer of the new file: No space left on device"},
      {"1\n2\n3\n4\n5\n6\n7\n8", "3\n4\n5\n6\n7\n8"},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(clean_helper_lines(raw, names), shown) << raw;
}

}  // namespace
}  // namespace quorla

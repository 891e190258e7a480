// The options every file input of ffmpeg and ffprobe gets: where they go on a command line, and
// which demuxers they leave out.
#include "core/media_inputs.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace quorla {
namespace {

TEST(MediaInputOptions, GoBeforeEachFileInputAndKeepAForcedDemuxer) {
  testing::TestHome home;
  auto options = media_input_options();
  ASSERT_TRUE(options.ok()) << options.error();
  // Two options, each followed by its value; the fixed indexes below rely on this.
  ASSERT_EQ(options->size(), 4u);
  EXPECT_EQ((*options)[0], "-protocol_whitelist");
  EXPECT_EQ((*options)[1], "file,pipe");
  EXPECT_EQ((*options)[2], "-format_whitelist");
  // The added commas let a name match only as a whole entry, also at either end of the list.
  const std::string list = "," + (*options)[3] + ",";
  for (const char* kept : {",mov,mp4,m4a,3gp,3g2,mj2,", ",matroska,webm,", ",wav,", ",gif,", ",mpegts,", ",image2,"})
    EXPECT_NE(list.find(kept), std::string::npos) << kept;
  for (const char* left : {",hls,", ",concat,", ",dash,", ",sdp,", ",rtsp,", ",lavfi,"})
    EXPECT_EQ(list.find(left), std::string::npos) << left;

  // Three inputs: a lavfi source, which is no file and gets nothing, a list read by a forced
  // concat demuxer, and a plain file.
  auto args = with_media_input_options({"-f", "lavfi", "-i", "sine=d=1", "-f", "concat", "-safe", "0", "-i",
                                        "/t/list.txt", "-ss", "2", "-i", "/t/a b.mp4", "-f", "mp4", "/t/out.mp4"});
  ASSERT_TRUE(args.ok()) << args.error();
  std::vector<std::string> want = {"-f", "lavfi", "-i", "sine=d=1", "-f", "concat", "-safe", "0"};
  want.insert(want.end(), options->begin(), options->end());
  // The last element is the format list just appended. Concat is not in it, so the forced demuxer
  // is put in front for this input alone.
  want.back() = "concat," + want.back();
  want.insert(want.end(), {"-i", "/t/list.txt", "-ss", "2"});
  // The plain file gets the unchanged options directly before its -i, after -ss. The later "-f
  // mp4" belongs to the output and changes nothing.
  want.insert(want.end(), options->begin(), options->end());
  want.insert(want.end(), {"-i", "/t/a b.mp4", "-f", "mp4", "/t/out.mp4"});
  EXPECT_EQ(*args, want);
}

}  // namespace
}  // namespace quorla

// The metadata window's details and the tag editor end to end: fixtures made by ffmpeg (and by
// TagLib where ffmpeg cannot write what the case needs), outputs read back by exiftool and ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <fmt/format.h>

#include "av/av_test_util.h"
#include "av/details.h"
#include "av/media_tags.h"
#include "av/tools.h"
#include "support/driver.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

// The md5 of each packet of the first sound stream: equal lists mean the sound was not touched.
std::string audio_packet_hashes(const fs::path& file) {
  // Hashes cover packet payloads and leave out timestamps and container framing, so a remuxed copy
  // still gives an equal string, while re-encoded sound does not. The csv writer with p=0 drops
  // the section name, which leaves one bare hash per line in packet order.
  return run_command("ffprobe -v error -select_streams a:0 -show_packets -show_data_hash md5 -show_entries "
                     "packet=data_hash -of csv=p=0 " + q(file));
}

// The groups of a details answer as {name: {key: field}}.
std::map<std::string, std::map<std::string, json>> groups_of(const json& answer) {
  // Turns the two nested lists into maps so that a test can reach a field by name. The order of
  // groups and fields is lost here, so tests of the order use group_names. Should a group repeat a
  // key, the later field replaces the earlier one. Asking the map for an absent group or key gives
  // a null JSON, which then fails the comparison with a text, even with an empty one.
  std::map<std::string, std::map<std::string, json>> out;
  for (const auto& g : answer["groups"])
    for (const auto& f : g["fields"]) out[g["name"]][f["key"]] = f;
  return out;
}

// Keeps the order of the answer, which the maps of groups_of do not.
std::vector<std::string> group_names(const json& answer) {
  std::vector<std::string> names;
  for (const auto& g : answer["groups"]) names.push_back(g["name"]);
  return names;
}

// Fixture for edits made in process. Sources go into dir_ and the copies are expected beside them,
// while helper files that would disturb a listing of dir_ go to home_.tmp() or are removed.
class MediaTags : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is kept apart from home_.tmp(), so names_in(dir_) counts just sources and outputs
    // and shows up a leftover file.
    dir_ = home_.root() / "media";
    fs::create_directories(dir_);
  }
  // Runs one tool, chosen by its label, on one file. The settings may be null as well as an
  // object: the "Remove metadata" tests pass both forms.
  ConverterResult run(const std::string& label, const json& settings, const fs::path& file) {
    return run_media_tool(ToolRequest{label, {file}, settings, std::nullopt}, null_job_context());
  }
  // A WMA with a front cover written the way other programs write it (ffmpeg's muxer cannot).
  fs::path wma_with_cover() {
    const fs::path wma = dir_ / "cover.wma";
    make_media("-f lavfi -i sine=d=1 -metadata title=Orig", wma);
    const fs::path png = dir_ / "c.png";
    make_media("-f lavfi -i color=blue:s=32x32:d=1 -frames:v 1", png);
    TagLib::ASF::File file(wma.c_str());
    TagLib::ASF::Picture picture;
    picture.setMimeType("image/png");
    picture.setType(TagLib::ASF::Picture::FrontCover);
    // The PNG holds zero bytes, so the length must be given to ByteVector along with the pointer;
    // as a C string the picture would end at the first zero.
    const std::string bytes = read_file(png);
    picture.setPicture(TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size())));
    file.tag()->addAttribute("WM/Picture", TagLib::ASF::Attribute(picture));
    // EXPECT is used because the ASSERT macros return without a value, which does not compile in a
    // function that returns a path.
    EXPECT_TRUE(file.save());
    // The picture now lives inside the WMA, so its source is removed to leave nothing but the WMA
    // in the folder.
    fs::remove(png);
    return wma;
  }

  TestHome home_;
  fs::path dir_;
};

// Reads three kinds of file: an MP3 with two tags, an MP3 without any, and a video with chapters
// and a turned picture. The MP3s are read by a direct call, the video through the driver.
TEST_F(MediaTags, DetailsOfAudioAndVideo) {
  // Two tags that both hold a title: one row, from the tag the reader lists first (ID3v2).
  const fs::path two = dir_ / "two.mp3";
  make_media("-f lavfi -i sine=d=1 -c:a libmp3lame -b:a 128k -write_xing 0", two);
  {
    // The inner block closes the TagLib file before read_media_details opens the same path.
    // Passing true creates the tag if the file has none.
    TagLib::MPEG::File file(two.c_str());
    file.ID3v2Tag(true)->setTitle("Second");
    file.ID3v1Tag(true)->setTitle("First");
    // Both tag types are named and StripNone is given, so neither title is dropped on saving. As
    // the titles differ, the value in the answer shows which tag it came from.
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v1 | TagLib::MPEG::File::ID3v2, TagLib::File::StripNone));
  }
  auto answer = read_media_details(two, null_progress_sink());
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The whole list is compared, so an empty "Pictures" or "Other" group showing up for this file
  // would fail too.
  EXPECT_EQ(group_names(*answer), (std::vector<std::string>{"File", "Sound", "Tags"}));
  auto groups = groups_of(*answer);
  EXPECT_EQ(groups["File"]["file.format"]["value"], "MP3");
  EXPECT_EQ(groups["File"]["file.audio"]["value"], "mp3 44100 Hz, 1 channel");
  // A file under 1,000,000 bytes in whole kilobytes (a one-second MP3 is about 16 KB).
  EXPECT_EQ(groups["File"]["file.size"]["value"], fmt::format("{} KB", std::lround(fs::file_size(two) / 1000.0)));
  EXPECT_EQ(groups["Sound"]["file.bitrate"]["value"], "128 kbps");
  // Comparing the complete object also catches a flag that is missing or an extra member, which
  // checks of single values would let through.
  EXPECT_EQ(groups["Tags"]["TrackTitle"], json({{"key", "TrackTitle"}, {"label", "Title"}, {"value", "Second"},
                                                {"editable", true}, {"removable", true}}));

  // Untagged: the eleven fields, empty, editable, not removable; a title written there is a new tag.
  const fs::path bare = dir_ / "bare.mp3";
  make_media("-f lavfi -i sine=d=1 -c:a libmp3lame -write_id3v2 0 -write_xing 0", bare);
  answer = read_media_details(bare, null_progress_sink());
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The tags are taken as the last group, so the name is checked next, before its fields are read
  // by position.
  const json tags = answer->at("groups").back();
  ASSERT_EQ(tags["name"], "Tags");
  // An assertion that stops the test, because index 10 is read below and must exist.
  ASSERT_EQ(tags["fields"].size(), 11u);
  EXPECT_EQ(tags["fields"][0], json({{"key", "TrackTitle"}, {"label", "Title"}, {"value", ""}, {"editable", true},
                                     {"removable", false}}));
  EXPECT_EQ(tags["fields"][10]["label"], "Copyright");
  // This edit starts from a file with no tag to change, so the writer has to create one.
  auto set = run("Metadata", {{"set", {{"TrackTitle", "New"}}}}, bare);
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_EQ(exif_tag(*set, "-Title"), "New");

  // A video through ffprobe, asked the way the tool window asks: the driver's query.
  const fs::path meta = dir_ / "meta.txt";
  // The time base of 1/1000 makes the chapter times milliseconds: One runs from 0 to 1 s and Two
  // from 1 to 2 s. The title before the first chapter belongs to the whole file.
  write_file(meta, ";FFMETADATA1\ntitle=Trip\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n");
  // The intermediate file stays out of dir_. The upper-case extension checks that the format is
  // still shown as MOV.
  const fs::path plain = home_.tmp() / "plain.mp4", clip = dir_ / "clip.MOV";
  // The inputs are numbered from 0, so the metadata file is input 2: it gives no stream, but
  // -map_metadata 2 and -map_chapters 2 take the title and the chapters from it.
  make_media("-f lavfi -i testsrc2=s=160x120:r=30:d=2 -f lavfi -i sine=r=48000:d=2 -i " + q(meta) +
                 " -map 0 -map 1 -map_metadata 2 -map_chapters 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                 "-c:a aac -ac 2",
             plain);
  // A phone's portrait clip: stored 160x120, shown turned (ffmpeg writes the turn only on a stream copy).
  make_media("-i " + q(plain) + " -c copy -metadata:s:v:0 rotate=90 -f mov", clip);
  auto driver = run_driver(home_, "--query metadata " + q(clip));
  ASSERT_EQ(driver.code, 0) << driver.out << driver.err;
  answer = json::parse(driver.out)["answer"];
  const auto names = group_names(*answer);
  // The first two names and the last one are checked by position, so three must exist. What lies
  // between them is left open, since the stream tags depend on what ffmpeg writes.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), "File");
  EXPECT_EQ(names[1], "Tags");
  EXPECT_EQ(names.back(), "Other");
  groups = groups_of(*answer);
  EXPECT_EQ(groups["File"]["file.format"]["value"], "MOV");
  EXPECT_EQ(groups["File"]["file.length"]["value"], "0:02");
  // The size is the one shown on screen: the quarter turn swaps the stored 160x120 to 120x160.
  EXPECT_EQ(groups["File"]["file.video"]["value"], "h264 120x160, 30.000 fps");
  EXPECT_EQ(groups["File"]["file.audio"]["value"], "aac 48000 Hz, 2 channels");
  // A video's fields go by ffmpeg's keys, here "title", while the MP3 above used "TrackTitle".
  EXPECT_EQ(groups["Tags"]["title"]["value"], "Trip");
  EXPECT_TRUE(groups["Tags"]["title"]["editable"]);
  // The fixture sets no artist, yet the row is there with an empty value, so that one can be typed
  // in.
  EXPECT_EQ(groups["Tags"]["artist"]["value"], "");
  EXPECT_EQ(groups["Other"]["chapters"]["value"], "2");
  // The key counts streams from 0 and the label from 1: stream 1 is the sound and is labelled
  // "audio 2".
  EXPECT_EQ(groups["Streams"]["stream:1:handler_name"]["label"], "audio 2: handler name");
}

// One title edit for each of eight containers. The copy must carry the new title and the same
// sound packets, and the source must stay byte for byte as it was.
TEST_F(MediaTags, TitleWrittenInEveryAudioFormatWithoutTouchingTheSound) {
  for (const char* ext : {"mp3", "flac", "m4a", "ogg", "opus", "wav", "aiff", "wma"}) {
    const fs::path song = dir_ / fmt::format("song.{}", ext);
    make_media("-f lavfi -i sine=r=48000:d=1 -metadata title=Orig -metadata artist=Someone", song);
    // The source's bytes are kept from before the edit, as the comparison at the end of the loop
    // needs the state the tool started from.
    const std::string before = read_file(song);
    auto r = run("Metadata", {{"set", {{"TrackTitle", "X"}}}}, song);
    ASSERT_TRUE(r.ok()) << ext << ": " << r.error();
    // The names differ by extension, so no copy meets an older one and none gets a number.
    EXPECT_EQ(*r, dir_ / fmt::format("song clean.{}", ext));
    EXPECT_EQ(exif_tag(*r, "-Title"), "X") << ext;
    EXPECT_EQ(audio_packet_hashes(*r), audio_packet_hashes(song)) << ext;
    EXPECT_EQ(read_file(song), before) << ext;
  }
  // Eight sources and eight copies make 16 names; any further file would be a leftover.
  EXPECT_EQ(names_in(dir_).size(), 16u) << "a scratch copy was left behind";
}

// Makes two copies from one source: a title edit that must keep the cover, and a full strip that
// must drop it. Both must leave the sound packets alone.
TEST_F(MediaTags, WmaCoverSurvivesAnEditAndGoesWithRemoveMetadata) {
  const fs::path wma = wma_with_cover();
  // Checks the fixture first. Without a cover that exiftool can see, the later check that the
  // cover is gone would pass for the wrong reason.
  ASSERT_EQ(exif_tag(wma, "-PictureType"), "Front Cover");
  auto edited = run("Metadata", {{"set", {{"TrackTitle", "X"}}}}, wma);
  ASSERT_TRUE(edited.ok()) << edited.error();
  EXPECT_EQ(exif_tag(*edited, "-Title"), "X");
  EXPECT_EQ(exif_tag(*edited, "-PictureType"), "Front Cover");
  EXPECT_EQ(audio_packet_hashes(*edited), audio_packet_hashes(wma));
  auto details = read_media_details(*edited, null_progress_sink());
  ASSERT_TRUE(details.ok()) << details.error();
  // The tool's own reader must find the cover too, beside the independent reading by exiftool.
  EXPECT_EQ(groups_of(*details)["Pictures"]["cover"]["value"], "1 picture");

  auto cleaned = run("Remove metadata", json::object(), wma);
  ASSERT_TRUE(cleaned.ok()) << cleaned.error();
  // The edit above already took "cover clean.wma", so the second copy of the same source is
  // numbered. Swapping the two runs would swap the names.
  EXPECT_EQ(*cleaned, dir_ / "cover clean (2).wma");
  EXPECT_EQ(exif_tag(*cleaned, "-Title"), "");
  EXPECT_EQ(exif_tag(*cleaned, "-PictureType"), "");
  EXPECT_EQ(audio_packet_hashes(*cleaned), audio_packet_hashes(wma));
}

TEST_F(MediaTags, RemoveMetadataOfAVideoDropsTitleAndChapters) {
  const fs::path meta = dir_ / "meta.txt";
  write_file(meta, ";FFMETADATA1\ntitle=Trip\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n");
  const fs::path clip = dir_ / "clip.mp4";
  make_media("-f lavfi -i testsrc2=s=160x120:r=25:d=2 -f lavfi -i sine=d=2 -i " + q(meta) +
                 " -map 0 -map 1 -map_metadata 2 -map_chapters 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac",
             clip);
  // Null settings strip the file here, just as the empty object does in the WMA test, because the
  // label itself asks for it.
  auto r = run("Remove metadata", nullptr, clip);
  ASSERT_TRUE(r.ok()) << r.error();
  auto report = probe(*r, "-show_chapters");
  // A file without container tags has no "tags" member at all, so that is asked before the title
  // is looked up.
  EXPECT_FALSE(report["format"].contains("tags") && report["format"]["tags"].contains("title"));
  EXPECT_TRUE(report["chapters"].empty());
  EXPECT_EQ(streams_of(report, "video").size(), 1u);
  EXPECT_EQ(streams_of(report, "audio").size(), 1u);
  // The MP4 muxer also stores chapters as a text track, which ffprobe lists as a data stream. A
  // copy that lost the chapter list but kept this track would still carry the chapter titles.
  EXPECT_EQ(streams_of(report, "data").size(), 0u);
}

// The tags ffprobe shows of a file, container and streams, as "f:key=value" and "s<n>:key=value"
// (keys in lower case: Matroska stores them in upper case, ffmpeg's bit-exact writer in lower).
std::set<std::string> shown_tags(const fs::path& file) {
  auto lower = [](std::string k) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return k;
  };
  std::set<std::string> out;
  const json report = probe(file);
  // The report is const, and reading an absent key of a const JSON object is undefined, so each
  // level is asked for before it is read.
  if (report.contains("format") && report["format"].contains("tags"))
    for (const auto& [k, v] : report["format"]["tags"].items()) out.insert("f:" + lower(k) + "=" + v.get<std::string>());
  if (report.contains("streams"))
    for (std::size_t i = 0; i < report["streams"].size(); ++i)
      if (report["streams"][i].contains("tags"))
        for (const auto& [k, v] : report["streams"][i]["tags"].items())
          out.insert(fmt::format("s{}:{}={}", i, lower(k), v.get<std::string>()));
  return out;
}

// Sets a plain ffmpeg strip as the yardstick: for each container, what the tool leaves must also
// be left by ffmpeg, with the encoder name compared by key alone.
TEST_F(MediaTags, RemoveMetadataLeavesNoTagThatAPlainStripLeaves) {
  // Files ffmpeg wrote with container and stream tags; each copy of ours keeps no tag that
  // "ffmpeg -map_metadata -1" takes away (the name of the writing program, which that run puts in
  // itself, is matched by its key).
  const std::string tags = "-metadata title=T -metadata artist=A -metadata album=Al -metadata comment=C "
                           "-metadata date=2020 -metadata genre=G";
  struct Case {
    const char* ext;
    std::string args;
  } cases[] = {
      {"mp3", "-f lavfi -i sine=d=1 " + tags},
      {"m4a", "-f lavfi -i sine=d=1 " + tags + " -metadata:s:a:0 language=eng -metadata:s:a:0 handler_name=Snd"},
      {"flac", "-f lavfi -i sine=d=1 " + tags},
      {"ogg", "-f lavfi -i sine=d=1 " + tags + " -metadata:s:a:0 language=eng"},
      {"wma", "-f lavfi -i sine=d=1 " + tags + " -metadata:s:a:0 language=eng"},
      {"aiff", "-f lavfi -i sine=d=1 " + tags + " -metadata copyright=Cp"},
      {"wav", "-f lavfi -i sine=d=1 " + tags},
      {"opus", "-f lavfi -i sine=d=1 " + tags + " -metadata:s:a:0 language=eng"},
      {"mp4", "-f lavfi -i testsrc2=s=64x48:d=1 -f lavfi -i sine=d=1 -c:v libx264 -pix_fmt yuv420p " + tags +
                  " -metadata:s:v:0 language=eng -metadata:s:v:0 handler_name=Vid -metadata:s:a:0 language=fra"},
      {"mkv", "-f lavfi -i testsrc2=s=64x48:d=1 -f lavfi -i sine=d=1 -c:v libx264 -pix_fmt yuv420p " + tags +
                  " -metadata:s:v:0 language=eng -metadata:s:a:0 title=Voice"},
  };
  for (const auto& c : cases) {
    const fs::path source = dir_ / fmt::format("tagged.{}", c.ext), plain = home_.tmp() / fmt::format("plain.{}", c.ext);
    make_media(c.args, source);
    // The yardstick is a stream copy of the same source with all streams mapped, so the two
    // results differ in how tags are treated and not in the streams chosen.
    make_media("-i " + q(source) + " -map 0 -c copy -map_metadata -1", plain);
    auto ours = run("Remove metadata", nullptr, source);
    ASSERT_TRUE(ours.ok()) << c.ext << ": " << ours.error();
    const auto left = shown_tags(*ours), stripped = shown_tags(plain);
    // Checks that the source really carries the title, or the comparison would prove nothing. Some
    // containers show it on the file and others, such as Ogg, on the first stream, so either place
    // will do.
    ASSERT_TRUE(shown_tags(source).contains("f:title=T") || shown_tags(source).contains("s0:title=T")) << c.ext;
    for (const auto& tag : left) {
      // The key ends at the first equals sign, as a value may contain more of them: "f:title=A=B"
      // gives "f:title".
      const std::string key = tag.substr(0, tag.find('='));
      // Matches both "f:encoder" and "s0:encoder", since the place prefix comes before the colon.
      const bool writer = key.ends_with(":encoder");
      // For the encoder any value under the same key will do, and the added "=" stops a longer key
      // that merely begins alike from matching. Other tags must match in key and value.
      const bool kept = writer ? std::any_of(stripped.begin(), stripped.end(), [&](const auto& t) { return t.starts_with(key + "="); })
                               : stripped.contains(tag);
      EXPECT_TRUE(kept) << c.ext << " keeps " << tag;
    }
    EXPECT_EQ(audio_packet_hashes(*ours), audio_packet_hashes(source)) << c.ext;  // the sound untouched
  }
}

// Four codecs in one kind of container: the copy must not fall back to a muxer that refuses the
// codec, nor re-encode the sound to make it fit.
TEST_F(MediaTags, RemoveMetadataOfAnM4aKeepsEveryCodecItHolds) {
  // M4A files of sound that ffmpeg's "ipod" muxer cannot hold: each copy keeps its codec and its
  // packets, and loses its title.
  for (const char* codec : {"eac3", "flac", "libopus", "aac"}) {
    const fs::path source = dir_ / fmt::format("{}.m4a", codec);
    // The format is forced to mp4, because the .m4a extension alone would make ffmpeg pick the
    // "ipod" muxer. The experimental setting lets ffmpeg use combinations it marks as such.
    make_media(fmt::format("-f lavfi -i sine=d=1:r=48000 -ac 2 -c:a {} -strict experimental -metadata title=T -f mp4", codec),
               source);
    // The codec's name is read from the file, because the loop holds encoder names: "libopus" is
    // reported as "opus".
    const std::string name = streams_of(probe(source), "audio").at(0).value("codec_name", "");
    auto r = run("Remove metadata", nullptr, source);
    ASSERT_TRUE(r.ok()) << codec << ": " << r.error();
    const auto out = probe(*r);
    EXPECT_EQ(streams_of(out, "audio").at(0).value("codec_name", ""), name) << codec;
    EXPECT_FALSE(out["format"].contains("tags") && out["format"]["tags"].contains("title")) << codec;
    EXPECT_EQ(audio_packet_hashes(*r), audio_packet_hashes(source)) << codec;
  }
}

// Each refusal must give its exact message and write no file, whether the fault lies in a key, a
// value or the kind of file.
TEST_F(MediaTags, RefusalsNameTheFieldAndLeaveNothing) {
  const fs::path song = dir_ / "song.flac";
  make_media("-f lavfi -i sine=d=1 -metadata title=Orig", song);
  // "Title" is the label of TrackTitle and not its key, so it is refused. The value of 20001
  // characters is one over the longest accepted. A rejected setting gives a general line first and
  // the reason on the second.
  const std::pair<json, const char*> cases[] = {
      {{{"remove", {"Title"}}}, "Unknown field \"Title\"."},
      {{{"remove", {"chapters"}}}, "Unknown field \"chapters\"."},
      {{{"set", {{"Lyrics", "la"}}}}, "The field \"Lyrics\" cannot be changed."},
      {{{"set", {{"TrackTitle", std::string(20001, 'x')}}}}, "The metadata settings are not valid.\na value is too long"},
  };
  for (const auto& [settings, message] : cases) EXPECT_EQ(run("Metadata", settings, song).error(), message);

  const fs::path ts = dir_ / "clip.ts";
  make_media("-f lavfi -i testsrc2=s=64x48:d=1 -c:v mpeg2video", ts);
  // Calls the editor directly, so the refusal tested is its own and not that of the tool lookup.
  EXPECT_EQ(edit_media_tags(ts, json::object(), false, null_job_context()).error(),
            "Quorla cannot change the details of this file.");
  // Five refused runs later the folder holds just the two sources.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"clip.ts", "song.flac"}));
}

}  // namespace
}  // namespace quorla

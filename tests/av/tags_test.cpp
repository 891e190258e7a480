// Field names and labels, the metadata settings, the stream-copy arguments of the tag editor and
// the details' length text: pure functions, checked against hand-worked cases.
#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "av/details.h"
#include "av/media_tags.h"
#include "av/tag_keys.h"

namespace quorla {
namespace {

using nlohmann::json;

// Checks the label rules first, then that keys and properties map to each other one to one, then
// what happens to names outside the table.
TEST(TagKeys, LabelsAndNamesMeetInOneTable) {
  struct Case {
    const char* key;
    const char* label;
  };
  // The first two labels cannot come from splitting the key, so they need a table entry. The
  // others show the splitting: a capital after a small letter or digit starts a word, an
  // underscore becomes a space, and a run of capitals stays one word. The last row needs this to
  // work beyond ASCII, as Ö both starts a word and is put in lower case.
  const Case labels[] = {{"TrackTitle", "Title"},
                         {"CopyrightMessage", "Copyright"},
                         {"AlbumArtistSortOrder", "Album artist sort order"},
                         {"R128TrackGain", "R128 track gain"},
                         {"Isrc", "Isrc"},
                         {"MusicBrainzReleaseId", "Music brainz release id"},
                         {"MUSICBRAINZ_TRACKID", "Musicbrainz trackid"},
                         {"PERFORMER:GUITAR", "Performer:guitar"},
                         {"StraßeÖl", "Straße öl"}};
  for (const auto& c : labels) EXPECT_EQ(item_key_label(c.key), c.label) << c.key;

  std::set<std::string_view> properties;
  // Each row is followed there and back. Two keys sharing a property would leave the way back
  // ambiguous, which is why a failed insert is an error.
  for (const auto& row : generic_tag_keys()) {
    EXPECT_TRUE(properties.insert(row.property).second) << "two keys share " << row.property;
    EXPECT_EQ(property_of_tag_key(row.key), std::string(row.property));
    EXPECT_EQ(tag_key_of_property(row.property), row.key);
  }
  // An offered field without a generic key could be shown but not mapped to a property for
  // writing.
  for (const auto& field : editable_tag_fields()) EXPECT_TRUE(is_generic_tag_key(field.key)) << field.key;

  // A property without a generic key is shown, and edited, under its own name; nothing else passes.
  EXPECT_EQ(property_of_tag_key("PERFORMER:GUITAR"), "PERFORMER:GUITAR");
  EXPECT_EQ(tag_key_of_property("PERFORMER:GUITAR"), "PERFORMER:GUITAR");
  // These are a label, a property that goes by its generic key, keys the details use for other
  // things, an empty name, and a name with an equals sign. Letting one through would give a field
  // a second name or an unusable one.
  for (const char* shown_otherwise : {"Title", "TITLE", "cover", "chapters", "stream:0:title", "", "A=B"})
    EXPECT_FALSE(property_of_tag_key(shown_otherwise)) << shown_otherwise;
}

// Covers both ways to ask for a full strip, the order in which edits come out, and each reason for
// refusing settings.
TEST(MetadataSettings, ReadsEveryFormAndRefusesBadOnes) {
  auto edit = read_metadata_edit(nullptr, false);
  ASSERT_TRUE(edit.ok());
  EXPECT_TRUE(edit->remove_all);  // a menu run without settings strips everything
  // An empty object is not the same as null: it asks for an edit with no changes.
  EXPECT_FALSE(read_metadata_edit(json::object(), false)->remove_all);
  // A remove_all that is not a boolean counts as false and is not an error.
  EXPECT_FALSE(read_metadata_edit({{"remove_all", "yes"}}, false)->remove_all);
  // The argument wins over the settings, so the strip cannot be switched off by a false in them.
  EXPECT_TRUE(read_metadata_edit({{"remove_all", false}}, true)->remove_all);
  EXPECT_FALSE(read_metadata_edit(json::array(), false)->remove_all);

  // The inputs are chosen to show order: "cover" comes before "TrackTitle" though it sorts after
  // it, and the set keys are given out of order.
  edit = read_metadata_edit({{"remove", {"cover", "TrackTitle"}}, {"set", {{"b", "2"}, {"A", ""}, {"a", "1"}}}}, false);
  ASSERT_TRUE(edit.ok());
  EXPECT_EQ(edit->remove, (std::vector<std::string>{"cover", "TrackTitle"}));
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Pairs come out sorted by byte, capitals first, because a JSON object stores its keys sorted.
  // The empty value of "A" is kept.
  EXPECT_EQ(edit->set, (Pairs{{"A", ""}, {"a", "1"}, {"b", "2"}}));
  // Exactly 20000 characters still pass; the table below refuses 20001.
  EXPECT_TRUE(read_metadata_edit({{"set", {{"k", std::string(20000, 'x')}}}}, false).ok());

  // When adding a case, mind that the JSON library reads a braced list as an object only if each
  // element is itself a pair starting with text, so {"TrackTitle", 3} is a list. The last value is
  // built with length 3 to keep its zero byte, which is refused with the same message as a long
  // value.
  const std::pair<json, const char*> bad[] = {
      {{{"remove", "TrackTitle"}}, "remove is not a list"},
      {{{"remove", {"TrackTitle", 3}}}, "remove has a non-text key"},
      {{{"set", {"TrackTitle"}}}, "set is not an object"},
      {{{"set", {{"TrackTitle", 3}}}}, "set has a non-text value"},
      {{{"set", {{"TrackTitle", std::string(20001, 'x')}}}}, "a value is too long"},
      {{{"set", {{"TrackTitle", std::string("a\0b", 3)}}}}, "a value is too long"},
  };
  for (const auto& [settings, reason] : bad)
    EXPECT_EQ(read_metadata_edit(settings, false).error(), std::string("The metadata settings are not valid.\n") + reason)
        << settings.dump();
}

// Fixture that builds the ffmpeg arguments from made-up stream data, so no file or ffmpeg run is
// needed.
class TagCopyArgs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stream 0 is video, 1 audio and 2 data. The same streams go into info_ and details_, which
    // must agree on the indexes because stream keys are looked up by them.
    for (auto [index, type] : {std::pair{0, "video"}, {1, "audio"}, {2, "data"}}) {
      MediaStream s;
      s.index = index;
      s.codec_type = type;
      info_.streams.push_back(s);
      details_.streams.push_back({type, static_cast<std::uint64_t>(index), {{"handler_name", "H"}, {"title", "T"}}});
    }
    details_.format_tags = {{"encoder", "Lavf"}, {"title", "Old"}};
  }
  // Runs the two real steps in turn. An error in reading the settings is returned before any
  // argument is built, so one call can test the errors of both steps.
  Result<std::vector<std::string>> args(const json& settings, bool remove_all = false, std::string_view muxer = "mp4") {
    auto edit = read_metadata_edit(settings, remove_all);
    if (!edit) return edit.take_error();
    return build_tag_copy_args(info_, details_, *edit, muxer);
  }
  static std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
  }
  MediaInfo info_;
  FfprobeDetails details_;
};

TEST_F(TagCopyArgs, BuildsTheWorkedExamples) {
  // The data stream is left out of the maps. An empty value, as in "handler_name=", is how ffmpeg
  // deletes a tag. "Title" is written as "title", since names to set are matched without regard to
  // case.
  auto chosen = args({{"remove", {"chapters", "stream:1:handler_name"}}, {"set", {{"Title", "Trip"}}}});
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_EQ(joined(*chosen),
            "-map 0:0 -map 0:1 -c copy -map_chapters -1 -metadata:s:1 handler_name= -metadata title=Trip "
            "-movflags +faststart");

  auto all = args(json::object(), true);
  ASSERT_TRUE(all.ok());
  std::string expected = "-map 0:0 -map 0:1 -c copy -map_metadata -1 -map_chapters -1 -fflags +bitexact -flags:v "
                         "+bitexact -flags:a +bitexact";
  // Seven keys for each of the two kept streams give 14 options. They are blanked whether or not
  // the stream has them: the fixture holds no "language", for example.
  for (int n : {0, 1})
    for (const char* key : {"handler_name", "language", "encoder", "creation_time", "vendor_id", "title", "comment"})
      expected += fmt::format(" -metadata:s:{} {}=", n, key);
  EXPECT_EQ(joined(*all), expected + " -movflags +faststart");
  // Under remove_all the list is not examined.
  EXPECT_TRUE(args({{"remove", {"nonsense"}}}, true).ok());

  // The index "+1" is read as 1 and written back plainly. The encoder tag sits on the file, so it
  // takes no stream part, and Matroska gets no -movflags.
  EXPECT_EQ(joined(*args({{"remove", {"stream:+1:title", "encoder"}}}, false, "matroska")),
            "-map 0:0 -map 0:1 -c copy -metadata:s:1 title= -metadata encoder=");
}

TEST_F(TagCopyArgs, RefusesKeysItCannotPlace) {
  // The cases are a negative index, a missing name, a missing index, a non-number, a number too
  // large for 64 bits, the data stream that is not kept, a tag the stream lacks, and "Encoder":
  // unlike names to set, names to remove must match in case.
  for (const char* key : {"stream:-1:title", "stream:1", "stream::title", "stream:x:title",
                          "stream:99999999999999999999:title", "stream:2:title", "stream:1:missing", "Encoder"})
    EXPECT_EQ(args({{"remove", {key}}}).error(), fmt::format("Unknown field \"{}\".", key));
  EXPECT_EQ(args({{"set", {{"Lyrics", "x"}}}}).error(), "The field \"Lyrics\" cannot be changed.");
  EXPECT_EQ(joined(*args({{"set", {{"TITLE", "x"}}}}, false, "matroska")), "-map 0:0 -map 0:1 -c copy -metadata title=x");

  // A cover picture left out by "cover" cannot have its tags removed; a file of data streams keeps nothing.
  info_.streams[0].attached_pic = true;
  // Dropping the cover removes stream 0 from the output, so an option for its title would have no
  // stream to act on.
  EXPECT_EQ(args({{"remove", {"cover", "stream:0:title"}}}).error(), "Unknown field \"stream:0:title\".");
  // The braced list copies the data stream before the vector is replaced, so reading from the
  // vector being assigned to is fine.
  info_.streams = {info_.streams[2]};
  EXPECT_EQ(args(json::object()).error(), "This file has nothing Quorla can keep.");
}

TEST(MediaDetails, LengthTextAndFfprobeReport) {
  // Seconds are rounded before they are split into minutes and hours, so the rounding carries
  // over: 3599.4 becomes 3599 and shows 59:59, while 3599.5 becomes 3600 and shows 1:00:00. For
  // 3723, one hour and two minutes leave 3 s, and minutes get two digits once there is an hour.
  const std::pair<double, const char*> lengths[] = {{0, "0:00"},        {5, "0:05"},        {59.5, "1:00"},
                                                    {247, "4:07"},      {3599.4, "59:59"},  {3599.5, "1:00:00"},
                                                    {3723, "1:02:03"}};
  for (auto [seconds, text] : lengths) EXPECT_EQ(format_media_length(seconds), text) << seconds;

  auto details = parse_ffprobe_details(R"({"format":{"tags":{"title":"T","TITLE":"U","n":3}},
      "streams":[{"index":1,"codec_type":"audio","tags":{"language":"eng"}},{"index":-2,"codec_type":7}],
      "chapters":[{},{}]})");
  ASSERT_TRUE(details.ok());
  // The number under "n" is dropped as it is not text. Keys that differ only in case both stay,
  // sorted with capitals first.
  EXPECT_EQ(details->format_tags, (TagList{{"TITLE", "U"}, {"title", "T"}}));
  ASSERT_EQ(details->streams.size(), 2u);
  EXPECT_EQ(details->streams[0].index, 1u);
  EXPECT_EQ(details->streams[0].tags, (TagList{{"language", "eng"}}));
  // A negative index becomes 0 and a codec type that is not text becomes empty, so a strange
  // report still yields its streams.
  EXPECT_EQ(details->streams[1].index, 0u);
  EXPECT_EQ(details->streams[1].codec_type, "");
  // Chapters are counted as entries, so empty ones count too.
  EXPECT_EQ(details->chapter_count, 2u);
  // Searching backwards from position 0 can match only at the start, so this checks the first line
  // and leaves the parser's own wording after it open.
  EXPECT_EQ(parse_ffprobe_details("{").error().rfind("This file could not be read.\n", 0), 0u);
}

}  // namespace
}  // namespace quorla

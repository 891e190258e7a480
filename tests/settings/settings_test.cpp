// The settings record: what the reader accepts, the problem texts it reports, and the text forms.
#include "settings/settings.h"

#include <gtest/gtest.h>

namespace quorla {
namespace {

using Problems = std::vector<std::string>;

// A complete valid object with the members of `patch` put in whole and the keys in `drop` taken out.
json valid_with(const json& patch, const std::vector<std::string>& drop = {}) {
  // The base is the defaults in JSON form, so a problem the reader reports comes from the patch or
  // the dropped keys and not from the rest of the object.
  json v = settings_to_json(default_settings());
  // A table row's empty patch `{}` becomes a JSON null, not an object, and leaves the defaults as
  // they are.
  if (patch.is_object()) {
    // Members are replaced, not merged: a patch of {"keys": {"shift": false}} leaves a "keys"
    // object without "ctrl" and "space", which is how the tests reach missing inner members.
    for (const auto& [key, value] : patch.items()) v[key] = value;
  }
  // Runs after the patch, so a key named in both is gone in the end. Erasing a key that is not
  // there does nothing.
  for (const auto& k : drop) v.erase(k);
  return v;
}

// The exact bytes of the default file: two blanks per level, this member order, an empty list on
// one line and no line break after the last brace. A changed default or a new member has to be put
// in here and in the compact text of the next test.
const char* const kDefaultFileText = R"({
  "version": 1,
  "color": "#f2eee8",
  "style": "glossy",
  "theme": "glossy",
  "ink": "black",
  "keys": {
    "shift": true,
    "ctrl": true,
    "space": true
  },
  "start_with_windows": true,
  "quor": {
    "color_mode": "match",
    "color": "#f2eee8",
    "eyes": "dots",
    "mouth": "smile",
    "top": "none",
    "cheeks": "blush",
    "random": false
  },
  "ask_save_location": false,
  "last_save_folder": "",
  "open_on": "last",
  "last_section": "convert",
  "guide_done": false,
  "upscale": 2,
  "show_terminal": false,
  "show_tabs": true,
  "hidden": []
})";

TEST(SettingsText, DefaultFileFormIsExact) { EXPECT_EQ(settings_file_text(default_settings()), kDefaultFileText); }

TEST(SettingsText, HiddenEntriesEscapesAndCompactForm) {
  Settings s;
  s.hidden = {"tools:image:Upscale", "actions:all:Open with"};
  // In memory this holds two double quotes, one backslash and one tab. The file text escapes these
  // four characters and keeps the ë as plain UTF-8.
  s.last_save_folder = "/home/zoë/\"my\" files\\\t";
  s.upscale = 4;
  std::string text = settings_file_text(s);
  EXPECT_NE(text.find("  \"last_save_folder\": \"/home/zoë/\\\"my\\\" files\\\\\\t\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"upscale\": 4,\n"), std::string::npos);
  // A list with entries takes one line per entry at four blanks, unlike the empty `[]` of the
  // default form.
  EXPECT_TRUE(text.ends_with("  \"hidden\": [\n    \"tools:image:Upscale\",\n    \"actions:all:Open with\"\n  ]\n}"))
      << text;

  // The compact form has the same members in the same order, without line breaks or blanks between
  // them.
  EXPECT_TRUE(settings_json_text(s).ends_with(
      R"("upscale":4,"show_terminal":false,"show_tabs":true,"hidden":["tools:image:Upscale","actions:all:Open with"]})"));
  EXPECT_EQ(settings_json_text(default_settings()),
            R"({"version":1,"color":"#f2eee8","style":"glossy","theme":"glossy","ink":"black",)"
            R"("keys":{"shift":true,"ctrl":true,"space":true},"start_with_windows":true,)"
            R"("quor":{"color_mode":"match","color":"#f2eee8","eyes":"dots","mouth":"smile","top":"none","cheeks":"blush","random":false},)"
            R"("ask_save_location":false,"last_save_folder":"","open_on":"last","last_section":"convert","guide_done":false,)"
            R"("upscale":2,"show_terminal":false,"show_tabs":true,"hidden":[]})");
}

TEST(SettingsText, EveryFormReadsBackToTheSameRecord) {
  // These members are set away from their defaults on purpose: the reader fills a missing member
  // with its default, so one lost in writing would otherwise go unnoticed.
  Settings s;
  s.color = "#00aa11";
  s.quor.eyes = "x-2";
  s.keys.ctrl = false;
  s.hidden = {"convert:image:PNG"};
  s.guide_done = true;
  s.last_section = "tools";
  for (const json& form : {json::parse(settings_file_text(s)), json::parse(settings_json_text(s)), settings_to_json(s)}) {
    SettingsRead read = settings_from_json(form);
    EXPECT_EQ(read.settings, s);
    EXPECT_TRUE(read.problems.empty());
  }
  EXPECT_TRUE(settings_from_json(json::parse(kDefaultFileText)).problems.empty());
}

// An input that is not an object reads like an empty one: 5 and [1] give the same six problems as
// {}. The other members may be absent without a problem, "quor" as a whole among them.
TEST(SettingsRead, NoMembersGiveDefaultsAndSixProblems) {
  const Problems expected = {"color None", "style None", "keys.shift", "keys.ctrl", "keys.space", "start_with_windows"};
  for (const json& v : {json::object(), json(nullptr), json(5), json("x"), json::array({1})}) {
    SettingsRead read = settings_from_json(v);
    EXPECT_EQ(read.problems, expected) << v;
    EXPECT_EQ(read.settings, default_settings()) << v;
  }
}

// Three styles of problem text are pinned here. "color", "style" and their like in "quor" give
// Some("...") for a refused string and None for a missing or non-string value, so 5 reads as
// "color None". "theme", "ink" and the parts of "quor" show the refused JSON value itself. The
// rest give the member's name alone.
TEST(SettingsRead, ProblemTable) {
  struct Case {
    json patch;
    std::vector<std::string> drop;
    Problems problems;
  };
  // A missing "quor" is no problem, but one that is there needs "color_mode" and "color", and the
  // number 3 is reported as lacking both. "upscale" must be a JSON integer: 4 is accepted, while
  // 4.0 is refused like 3 and "4".
  const std::vector<Case> cases = {
      {{{"color", 5}}, {}, {"color None"}},
      {{}, {"color"}, {"color None"}},
      {{{"color", "#12"}}, {}, {R"(color Some("#12"))"}},
      {{{"color", "#ggg000"}}, {}, {R"(color Some("#ggg000"))"}},
      {{{"style", "neon"}}, {}, {R"(style Some("neon"))"}},
      {{{"style", "Glossy"}}, {}, {R"(style Some("Glossy"))"}},
      {{{"style", "a\"b\\c\td\n\x01"}}, {}, {R"(style Some("a\"b\\c\td\n\u{1}"))"}},
      {{}, {"style"}, {"style None"}},
      {{{"theme", "dark"}}, {}, {R"(theme "dark")"}},
      {{{"theme", json::object({{"a", json::array({1, true, nullptr})}})}}, {}, {R"(theme {"a":[1,true,null]})"}},
      {{{"ink", 5}}, {}, {"ink 5"}},
      {{{"ink", "Black"}}, {}, {R"(ink "Black")"}},
      {{}, {"theme", "ink", "ask_save_location", "upscale", "hidden", "quor", "guide_done", "show_tabs"}, {}},
      {{{"keys", {{"shift", false}}}}, {}, {"keys.ctrl", "keys.space"}},
      {{{"keys", {{"shift", "no"}, {"ctrl", 0}, {"space", true}}}}, {}, {"keys.shift", "keys.ctrl"}},
      {{{"keys", "all"}}, {}, {"keys.shift", "keys.ctrl", "keys.space"}},
      {{{"start_with_windows", "yes"}}, {}, {"start_with_windows"}},
      {{{"quor", {{"color_mode", "fixed"}, {"color", "#000000"}, {"top", "a-part-id-of-25-bytes-xyz"}}}},
       {},
       {R"(quor.top "a-part-id-of-25-bytes-xyz")"}},
      {{{"quor", {{"color_mode", "Fixed"}, {"color", 7}, {"mouth", ""}, {"cheeks", nullptr}, {"random", "no"}}}},
       {},
       {R"(quor.color_mode Some("Fixed"))", "quor.color None", R"(quor.mouth "")", "quor.cheeks null", "quor.random"}},
      {{{"quor", 3}}, {}, {"quor.color_mode None", "quor.color None"}},
      {{{"ask_save_location", 1}}, {}, {"ask_save_location"}},
      {{{"upscale", 3}}, {}, {"upscale"}},
      {{{"upscale", 4.0}}, {}, {"upscale"}},
      {{{"upscale", -4}}, {}, {"upscale"}},
      {{{"upscale", "4"}}, {}, {"upscale"}},
      {{{"hidden", "tools:image:Upscale"}}, {}, {"hidden"}},
      // Silently replaced: the values the settings page never edits.
      {{{"version", 7}, {"open_on", "first"}, {"last_section", "menu"}, {"guide_done", "true"}, {"show_terminal", 1}},
       {},
       {}},
      // Problems come in reading order, whatever the order in the input.
      {{{"hidden", 5}, {"upscale", 3}, {"theme", 1}, {"color", "x"}}, {}, {R"(color Some("x"))", "theme 1", "upscale", "hidden"}},
  };
  for (const auto& c : cases) {
    SettingsRead read = settings_from_json(valid_with(c.patch, c.drop));
    // The vectors are compared in order, so the sequence of the problems counts as well as their
    // texts.
    EXPECT_EQ(read.problems, c.problems) << c.patch << " without " << ::testing::PrintToString(c.drop);
  }
}

TEST(SettingsRead, AcceptedAndReplacedValues) {
  SettingsRead read = settings_from_json(valid_with({{"color", "#ABCDEF"},
                                                     {"quor", {{"color_mode", "random"}, {"color", "#A0B0C0"}, {"eyes", "big-eyes-2"}}},
                                                     {"upscale", 4},
                                                     {"version", 7},
                                                     {"open_on", "first"},
                                                     {"last_section", "menu"},
                                                     {"keys", {{"shift", false}}}}));
  const Settings& s = read.settings;
  // Upper-case hex digits are accepted and stored in lower case.
  EXPECT_EQ(s.color, "#abcdef");
  EXPECT_EQ(s.quor.color, "#a0b0c0");
  EXPECT_EQ(s.quor.color_mode, "random");
  EXPECT_EQ(s.quor.eyes, "big-eyes-2");
  EXPECT_EQ(s.quor.mouth, "smile");  // a "quor" object without the member keeps the default
  EXPECT_EQ(s.upscale, 4);
  // Version 7, "first" and "menu" are replaced by the defaults; the problem table shows that this
  // is done without a report.
  EXPECT_EQ(s.version, 1u);
  EXPECT_EQ(s.open_on, "last");
  EXPECT_EQ(s.last_section, "convert");
  EXPECT_FALSE(s.keys.shift);
  // Each key is read by itself: the missing "ctrl" and "space" fall back to true while the given
  // "shift" stays false.
  EXPECT_TRUE(s.keys.ctrl);
  EXPECT_TRUE(s.keys.space);

  // The refused 4.0 is not rounded or converted; the default 2 takes its place.
  EXPECT_EQ(settings_from_json(valid_with({{"upscale", 4.0}})).settings.upscale, 2);
  EXPECT_EQ(settings_from_json(valid_with({{"quor", {{"eyes", "Big Eyes"}}}})).problems,
            (Problems{"quor.color_mode None", "quor.color None", R"(quor.eyes "Big Eyes")"}));
}

// A folder that is too long or holds a NUL byte is replaced by the empty string, and no problem is
// reported.
TEST(SettingsRead, LastSaveFolderLimits) {
  struct Case {
    std::string folder;
    std::string stored;
  };
  // 4096 bytes is the longest folder kept; one more byte empties it. The NUL row gives its length,
  // 8, because the literal would otherwise end after "/tmp/a".
  const std::string max(4096, 'a');
  const std::vector<Case> cases = {
      {"/home/u/Pictures", "/home/u/Pictures"},
      {max, max},
      {max + "a", ""},
      {std::string("/tmp/a\0b", 8), ""},
  };
  for (const auto& c : cases) {
    SettingsRead read = settings_from_json(valid_with({{"last_save_folder", c.folder}}));
    // Prints the size, as the longest folders would flood the message.
    EXPECT_EQ(read.settings.last_save_folder, c.stored) << c.folder.size();
    EXPECT_TRUE(read.problems.empty());
  }
}

// A kept entry has the form section:group:label. A label may hold a blank but no hyphen or colon,
// and 40 letters pass where 41 do not; a group of 17 letters is refused.
TEST(SettingsRead, HiddenList) {
  struct Case {
    json hidden;
    std::vector<std::string> kept;
    // How many times "hidden" is reported. Each refused or repeated string counts once, but a
    // row's non-strings count once together: "bad", 1 and null give 2, not 3.
    int problems;
  };
  const std::vector<Case> cases = {
      {{"tools:image:Upscale", "tools:image:Upscale"}, {"tools:image:Upscale"}, 1},
      {{"convert:image:PNG", 7, true}, {"convert:image:PNG"}, 1},
      {{"actions:all:Open with", "convert:doc:PDF"}, {"actions:all:Open with", "convert:doc:PDF"}, 0},
      {{"tools:Image:Upscale", "tools:image:", "tools:image:Up-scale", "other:image:PNG", "tools:image:Up:scale",
        "tools::Crop", "tools:abcdefghijklmnopq:Crop", "toolsimageCrop", "tools:image", "Tools:image:Crop",
        "tools:image:" + std::string(41, 'a')},
       {},
       11},
      {{"bad", 1, "convert:image:JPG", nullptr, "convert:image:" + std::string(40, 'a')},
       {"convert:image:JPG", "convert:image:" + std::string(40, 'a')},
       2},
  };
  for (const auto& c : cases) {
    SettingsRead read = settings_from_json(valid_with({{"hidden", c.hidden}}));
    EXPECT_EQ(read.settings.hidden, c.kept) << c.hidden;
    // Round brackets build a vector of that many copies of "hidden"; a count of 0 gives an empty
    // one.
    EXPECT_EQ(read.problems, Problems(c.problems, "hidden")) << c.hidden;
  }
}

TEST(SettingsRead, HiddenListKeepsTheFirst300) {
  json hidden = json::array();
  // The labels L0 to L300 all differ, so the last entry is refused for the limit and not as a
  // repeat.
  for (int i = 0; i < 301; ++i) hidden.push_back("convert:image:L" + std::to_string(i));
  SettingsRead read = settings_from_json(valid_with({{"hidden", hidden}}));
  ASSERT_EQ(read.settings.hidden.size(), 300u);
  EXPECT_EQ(read.settings.hidden.back(), "convert:image:L299");
  EXPECT_EQ(read.problems, Problems{"hidden"});
}

TEST(SettingsRead, QuotedLiteral) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"neon", R"("neon")"},
      {"", R"("")"},
      {"é ünï 漢 😀", "\"é ünï 漢 😀\""},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\x7f\xc2\x85", R"("\u{7f}\u{85}")"},
      {"zero\u200bwidth\u00a0nbsp\ufeff", R"("zero\u{200b}width\u{a0}nbsp\u{feff}")"},
      {"\xff", "\"\xEF\xBF\xBD\""},  // a broken byte reads as the replacement character
      {"'single'", R"("'single'")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quoted_literal(in), out) << in;
}

// Every bubble the settings page can offer must be a key the reader keeps, or hiding it would be
// refused as a whole by the store.
TEST(BubbleGroups, ShapeAndEveryKeyIsAcceptedAsHidden) {
  json groups = bubble_groups_json();
  // The number of groups and the places of the first and last are fixed here, so adding or moving
  // a group means changing these lines.
  ASSERT_EQ(groups.size(), 16u);
  EXPECT_EQ(groups[0], json::parse(R"({"group":"image","labels":["JPG","PNG","WEBP","HEIC","TIFF","AVIF","BMP","PDF"],"section":"convert"})"));
  EXPECT_EQ(groups[15]["section"], "actions");
  EXPECT_EQ(groups[15]["group"], "all");
  json hidden = json::array();
  for (const auto& g : groups) {
    for (const auto& label : g["labels"]) {
      // Builds the key the store would hold, for example "convert:image:JPG" from the first group.
      hidden.push_back(g["section"].get<std::string>() + ":" + g["group"].get<std::string>() + ":" + label.get<std::string>());
    }
  }
  SettingsRead read = settings_from_json(valid_with({{"hidden", hidden}}));
  // An empty list also proves that no two bubbles share a key and that all of them together fit
  // within the limit of 300, since either would be reported as "hidden".
  EXPECT_TRUE(read.problems.empty()) << ::testing::PrintToString(read.problems);
  EXPECT_EQ(read.settings.hidden.size(), hidden.size());
}

}  // namespace
}  // namespace quorla

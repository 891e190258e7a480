// The settings store: load and first start, migration, saves and the set-aside of an unusable
// file, changes from the settings page, the single-field writers, and a writer racing a change.
#include "settings/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "support/log_records.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_in_child;
using testing::TestHome;
using testing::write_file;

// Runs `body` in a child process with the log writer started, and returns the records of `kind`.
std::vector<json> logged_records(const std::function<void()>& body, std::string_view kind) {
  return testing::of_kind(testing::run_logged(body), kind);
}

// The store refuses an object with required members missing, so a test starts from the complete
// defaults and changes what it cares about. The patch works on top-level members: a patched "quor"
// replaces the default one whole.
json page_settings(const json& patch = json::object()) {
  json v = settings_to_json(default_settings());
  for (const auto& [key, value] : patch.items()) v[key] = value;
  return v;
}

// Records what the store hands to the seams of autostart and the menu.
struct HookCalls {
  std::vector<bool> autostart;
  std::vector<json> menu;
  // The hooks hold a pointer to this object, so it must stay where it was built for as long as
  // they are set. Tests create it after their setup, so that calls made during the setup aren't
  // recorded.
  HookCalls() {
    set_autostart_hook([this](bool on) { autostart.push_back(on); });
    set_menu_settings_hook([this](const json& payload) { menu.push_back(payload); });
  }
  // The hooks outlive the test, and left in place they would write into a destroyed object during
  // the next one.
  ~HookCalls() {
    set_autostart_hook(nullptr);
    set_menu_settings_hook(nullptr);
  }
};

// Whatever is found at load, the live settings end up as the defaults and one record tells why. A
// file is written only when there was none; an empty, broken or unreadable one stays as it is.
TEST(SettingsLoad, Table) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> setup;
    bool first_run;
    json problems;               // expected, or a text the problems begin with
    bool problems_is_prefix;
    std::optional<std::string> file_after;  // none: the file is as the setup left it
  };
  const std::vector<Case> cases = {
      {"no folder at all", [](const fs::path&) {}, true, nullptr, false, settings_file_text(default_settings())},
      {"empty object", [](const fs::path& f) { write_file(f, "{}"); }, false,
       json{"color None", "style None", "keys.shift", "keys.ctrl", "keys.space", "start_with_windows"}, false,
       std::nullopt},
      {"not JSON", [](const fs::path& f) { write_file(f, "{\"color\": oops"); }, false,
       "broken file: [json.exception.parse_error.101] parse error at line 1", true, std::nullopt},
      {"not readable", [](const fs::path& f) { fs::create_directories(f); }, false,
       "read failed: Is a directory (os error 21)", false, std::nullopt},
  };
  for (const auto& c : cases) {
    TestHome home;
    const fs::path file = home.config() / "settings.json";
    c.setup(file);
    // A missing file and a folder in its place both give an empty text here, since neither can be
    // read as a file.
    const std::string before = fs::is_regular_file(file) ? read_file(file) : "";
    // The load happens in a child process, so its results are judged by the log record and by what
    // is on disk.
    auto records = logged_records([] { load_settings(); }, "settings");
    ASSERT_EQ(records.size(), 1u) << c.name;
    const json& r = records[0];
    EXPECT_EQ(r["from"], "load") << c.name;
    EXPECT_EQ(r["path"], file.string()) << c.name;
    EXPECT_EQ(r["first_run"], c.first_run) << c.name;
    if (c.problems_is_prefix) {
      // The type is tested first because get<std::string>() throws on a list or null, which would
      // hide the message below.
      EXPECT_TRUE(r["problems"].is_string() && r["problems"].get<std::string>().starts_with(c.problems.get<std::string>()))
          << c.name << ": " << r["problems"];
    } else {
      EXPECT_EQ(r["problems"], c.problems) << c.name;
    }
    EXPECT_EQ(r["settings"], settings_to_json(default_settings())) << c.name;
    if (c.file_after) {
      EXPECT_EQ(read_file(file), *c.file_after) << c.name;
    } else if (fs::is_regular_file(file)) {
      EXPECT_EQ(read_file(file), before) << c.name;
    }
    EXPECT_FALSE(fs::exists(home.config() / "settings.json.bad")) << c.name << ": nothing is set aside at load";
  }
}

TEST(SettingsLoad, ValuesOfTheFileBecomeLive) {
  TestHome home;
  // The upper-case colour shows that values are normalised on the way in: "#ABCDEF" becomes
  // "#abcdef".
  write_file(home.config() / "settings.json", page_settings({{"color", "#ABCDEF"}, {"upscale", 4}}).dump());
  load_settings();
  Settings live = current_settings();
  EXPECT_EQ(live.color, "#abcdef");
  EXPECT_EQ(live.upscale, 4);
}

TEST(SettingsSave, UnusableFileIsSetAsideOnceBeforeTheFirstSave) {
  // One text breaks the JSON grammar; the other has bytes that can't occur in UTF-8 before an
  // otherwise valid {}. Both must come back byte for byte from the .bad file.
  for (const std::string& broken : {std::string("{\"color\": oops"), std::string("\xff\xfe{}", 4)}) {
    TestHome home;
    const fs::path file = home.config() / "settings.json";
    write_file(file, broken);
    load_settings();
    // Loading leaves the broken file alone, so this first save is what moves it aside and writes a
    // good one in its place.
    remember_last_section("tools");
    EXPECT_EQ(read_file(home.config() / "settings.json.bad"), broken);
    EXPECT_EQ(json::parse(read_file(file))["last_section"], "tools");
    mark_guide_done();  // a later save replaces the good file, never moves it aside
    EXPECT_EQ(read_file(home.config() / "settings.json.bad"), broken);
    EXPECT_EQ(json::parse(read_file(file))["guide_done"], true);
  }
}

TEST(SettingsSave, UnreadableFolderEntryIsSetAsideToo) {
  TestHome home;
  const fs::path file = home.config() / "settings.json";
  // A folder stands where the file should be. Reading it fails, and the set-aside must move it
  // with its contents, as the file inside shows.
  fs::create_directories(file);
  write_file(file / "inside", "kept");
  load_settings();
  auto stored = apply_new_settings(page_settings({{"ink", "white"}}));
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(read_file(home.config() / "settings.json.bad" / "inside"), "kept");
  EXPECT_EQ(read_file(file), settings_file_text(*stored));
}

TEST(SettingsSave, WhenTheSetAsideFailsTheFileIsNotReplaced) {
  TestHome home;
  const fs::path file = home.config() / "settings.json";
  write_file(file, "garbage");
  write_file(home.config() / "settings.json.bad" / "blocker", "x");  // a folder that a rename cannot replace
  load_settings();
  HookCalls hooks;
  // The broken file can't be moved aside, so the save gives up rather than destroy it, and the
  // page's change is dropped from the live record as well.
  auto stored = apply_new_settings(page_settings({{"ink", "white"}}));
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(), "Could not save the settings.");
  EXPECT_EQ(read_file(file), "garbage");
  EXPECT_EQ(current_settings().ink, "black");
  // Unlike the page, a single-field writer has no one to report a failure to here, so its value
  // goes live although the file stays as it was.
  remember_last_section("actions");
  EXPECT_EQ(read_file(file), "garbage");
  EXPECT_EQ(current_settings().last_section, "actions");  // the live record keeps a writer's change
  // The menu hears about a page change only once it is stored, so the failed one must not reach
  // it.
  EXPECT_TRUE(hooks.menu.empty());
}

TEST(SettingsChange, KeepsTheLiveFieldsAndTellsAutostartAndTheMenu) {
  TestHome home;
  load_settings();
  // These three fields belong to the single-field writers. They are given values that differ from
  // what the page sends next, so a page value winning would show.
  mark_guide_done();
  remember_last_section("actions");
  remember_save_folder("/home/u/Out");
  HookCalls hooks;

  // The page sends a complete object that may hold old copies of the writers' fields. Those three
  // are taken from the live record, while the colours come from the page.
  auto stored = apply_new_settings(page_settings({{"color", "#112233"},
                                                  {"guide_done", false},
                                                  {"last_section", "tools"},
                                                  {"last_save_folder", "/elsewhere"},
                                                  {"quor", {{"color_mode", "fixed"}, {"color", "#445566"}}}}));
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_TRUE(stored->guide_done);
  EXPECT_EQ(stored->last_section, "actions");
  EXPECT_EQ(stored->last_save_folder, "/home/u/Out");
  EXPECT_EQ(stored->color, "#112233");
  EXPECT_EQ(current_settings(), *stored);
  // The reply, the live record and the file must agree, so the file is compared with the text made
  // from the returned settings.
  EXPECT_EQ(read_file(settings_file_path()), settings_file_text(*stored));
  EXPECT_TRUE(hooks.autostart.empty()) << "start_with_windows did not change";
  ASSERT_EQ(hooks.menu.size(), 1u);
  // The menu gets a selection of the settings, not the whole record, and the style appears under
  // both "style" and "theme".
  EXPECT_EQ(hooks.menu[0], (json{{"color", "#112233"},
                                 {"style", "glossy"},
                                 {"theme", "glossy"},
                                 {"ink", "black"},
                                 {"quor", quor_to_json(stored->quor)}}));
  EXPECT_EQ(hooks.menu[0]["quor"]["color"], "#445566");

  // The first change turns start_with_windows from its default true to false and calls the hook.
  // The second sends false again with another ink, and must not call it, which leaves a single
  // entry.
  ASSERT_TRUE(apply_new_settings(page_settings({{"start_with_windows", false}})).ok());
  ASSERT_TRUE(apply_new_settings(page_settings({{"start_with_windows", false}, {"ink", "white"}})).ok());
  EXPECT_EQ(hooks.autostart, std::vector<bool>{false});
}

TEST(SettingsChange, RefusedChangeLeavesFileAndRecord) {
  // A message names each bad field in order. A bad colour or style is shown with its value, null
  // being written as None, while the others give just their name. A hidden entry listed twice is
  // refused too, and one bad field is enough to refuse the whole change.
  const std::vector<std::pair<json, std::string>> cases = {
      {page_settings({{"color", nullptr}, {"upscale", 3}}), "Some settings were not valid: color None, upscale."},
      {page_settings({{"hidden", {"tools:image:Crop", "tools:image:Crop"}}}), "Some settings were not valid: hidden."},
      {json::object(),
       "Some settings were not valid: color None, style None, keys.shift, keys.ctrl, keys.space, start_with_windows."},
  };
  for (const auto& [value, message] : cases) {
    TestHome home;
    load_settings();
    // The first load has just written the defaults, so there is a file whose text can be compared
    // after the refusal.
    const std::string before = read_file(settings_file_path());
    HookCalls hooks;
    auto stored = apply_new_settings(value);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error(), message);
    EXPECT_EQ(read_file(settings_file_path()), before);
    EXPECT_EQ(current_settings(), default_settings());
    EXPECT_TRUE(hooks.menu.empty() && hooks.autostart.empty());
  }
}

TEST(SettingsChange, RefusalAndSaveFailureAreLogged) {
  TestHome home;
  auto records = logged_records(
      [] {
        load_settings();
        (void)apply_new_settings(page_settings({{"upscale", 3}}));
        // Saves go through this temporary path, and a folder there makes opening it for writing
        // fail whoever runs the test, which removing permissions would not do for root.
        fs::create_directories(settings_file_path().string() + ".tmp");  // the save cannot write
        (void)apply_new_settings(page_settings({{"ink", "white"}}));
      },
      "error");
  // The refusal is logged with the message the page gets. The failed save logs the system's own
  // error, which the page sees only as a general sentence.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["where"], "set_settings");
  EXPECT_EQ(records[0]["error"], "Some settings were not valid: upscale.");
  EXPECT_EQ(records[1]["where"], "settings save");
  EXPECT_EQ(records[1]["error"], "Is a directory (os error 21)");
}

TEST(SettingsChange, FailedSaveKeepsThePageChangeOutButAWritersChangeIn) {
  TestHome home;
  load_settings();
  // The file itself is good here, so this failure comes from the write and not from a set-aside as
  // in the earlier test.
  fs::create_directories(settings_file_path().string() + ".tmp");
  auto stored = apply_new_settings(page_settings({{"ink", "white"}}));
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(), "Could not save the settings.");
  EXPECT_EQ(current_settings().ink, "black");
  // This save fails as well, but the section is kept in memory, where the page's ink was turned
  // away.
  remember_last_section("tools");
  EXPECT_EQ(current_settings().last_section, "tools");
}

TEST(SettingsWriters, WriteOnlyRealChanges) {
  TestHome home;
  load_settings();
  const fs::path file = settings_file_path();
  struct Step {
    std::function<void()> act;
    bool writes;
  };
  // The steps share one record, so a repeat such as the second mark_guide_done() changes nothing
  // and must not write. Section names are matched exactly: "menu" and "Tools" are ignored, "tools"
  // is stored.
  const std::vector<Step> steps = {
      {[] { remember_last_section("menu"); }, false},
      {[] { remember_last_section("convert"); }, false},  // already the live section
      {[] { remember_last_section("Tools"); }, false},
      {[] { remember_last_section("tools"); }, true},
      {[] { mark_guide_done(); }, true},
      {[] { mark_guide_done(); }, false},
      {[] { remember_save_folder("/a b/c"); }, true},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Removing the file first makes its existence afterwards the proof of a write. fs::remove
    // doesn't mind when an earlier step wrote nothing.
    fs::remove(file);
    steps[i].act();
    EXPECT_EQ(fs::exists(file), steps[i].writes) << "step " << i;
  }
  Settings live = current_settings();
  EXPECT_EQ(live.last_section, "tools");
  EXPECT_TRUE(live.guide_done);
  EXPECT_EQ(live.last_save_folder, "/a b/c");
  // Each write stores the whole live record, so the last step's file also holds the section and
  // the guide flag, although the files that first held them were removed.
  EXPECT_EQ(read_file(file), settings_file_text(live));
}

TEST(SettingsMigration, Table) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path under the config home, content
    std::optional<std::string> from;
    std::vector<std::string> copied;
    std::string settings_after;  // content of our settings.json after, empty when none
    std::string stats_after;
  };
  // Dravonek is looked at before Vesko, and a former folder is used only when it has a
  // settings.json; the files are never mixed from two folders. Our own settings.json stops the
  // migration altogether, while our own stats.json just keeps the former one from being copied.
  // The contents aren't JSON because they are copied unread.
  const std::vector<Case> cases = {
      {"both former folders",
       {{"Dravonek/settings.json", "D1"}, {"Dravonek/stats.json", "D2"}, {"Vesko/settings.json", "V1"}, {"Vesko/stats.json", "V2"}},
       "Dravonek",
       {"settings.json", "stats.json"},
       "D1",
       "D2"},
      {"our stats kept",
       {{"Dravonek/settings.json", "D1"}, {"Dravonek/stats.json", "D2"}, {"Quorla/stats.json", "Q2"}},
       "Dravonek",
       {"settings.json"},
       "D1",
       "Q2"},
      {"only the second former folder", {{"Vesko/settings.json", "V1"}}, "Vesko", {"settings.json"}, "V1", ""},
      {"former folder without settings is passed over",
       {{"Dravonek/stats.json", "D2"}, {"Vesko/settings.json", "V1"}, {"Vesko/stats.json", "V2"}},
       "Vesko",
       {"settings.json", "stats.json"},
       "V1",
       "V2"},
      {"ours exists", {{"Quorla/settings.json", "Q1"}, {"Dravonek/settings.json", "D1"}}, std::nullopt, {}, "Q1", ""},
      {"no former folder", {}, std::nullopt, {}, "", ""},
  };
  for (const auto& c : cases) {
    TestHome home;
    // Our folder and the former ones are siblings, so the table's paths start from their common
    // parent.
    const fs::path base = home.config().parent_path();
    for (const auto& [rel, content] : c.files) write_file(base / rel, content);
    auto migration = migrate_old_settings();
    // Both must be present or both absent, which is what makes reading *c.from below valid.
    ASSERT_EQ(migration.has_value(), c.from.has_value()) << c.name;
    if (migration) {
      EXPECT_EQ(migration->from, *c.from) << c.name;
      EXPECT_EQ(migration->copied, c.copied) << c.name;
    }
    // A missing file reads as empty, so the table can use "" for it; none of the contents in the
    // table is empty.
    auto content = [](const fs::path& p) { return fs::exists(p) ? read_file(p) : std::string(); };
    EXPECT_EQ(content(home.config() / "settings.json"), c.settings_after) << c.name;
    EXPECT_EQ(content(home.config() / "stats.json"), c.stats_after) << c.name;
    // The setup's files must all still be there unchanged: a migration copies and doesn't move,
    // and our own files are not overwritten.
    for (const auto& [rel, data] : c.files) EXPECT_EQ(read_file(base / rel), data) << c.name << ": " << rel;
    EXPECT_FALSE(fs::exists(home.config() / "settings.json.tmp")) << c.name;
  }
}

TEST(SettingsConcurrency, WriterRacingPageChangesLosesNeither) {
  TestHome home;
  load_settings();
  constexpr int kRounds = 300;
  // Counted by the threads and checked after the joins, as a failure in the middle of the race
  // would otherwise be reported once for each round.
  std::atomic<int> lost_colors{0}, lost_sections{0}, failed{0};
  // Each thread owns its fields: nothing the other does may ever undo them.
  std::thread page([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::string color = fmt::format("#0000{:02x}", i % 256);
      // The page also sends the section "convert" each round. If that copy ever won over the live
      // value, the writer would find its section gone.
      if (!apply_new_settings(page_settings({{"color", color}, {"last_section", "convert"}})).ok()) ++failed;
      // Only this thread changes the colour, so any other value means that a writer stored an
      // older copy of the record.
      if (current_settings().color != color) ++lost_colors;
    }
  });
  std::thread writer([&] {
    const char* sections[] = {"tools", "actions"};
    for (int i = 0; i < kRounds; ++i) {
      // The two sections alternate so that each call is a real change; a repeated name would be
      // skipped and there would be less to race.
      remember_last_section(sections[i % 2]);
      remember_save_folder(fmt::format("/out/{}", i));
      Settings now = current_settings();
      if (now.last_section != sections[i % 2] || now.last_save_folder != fmt::format("/out/{}", i)) ++lost_sections;
    }
  });
  page.join();
  writer.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(lost_colors, 0);
  EXPECT_EQ(lost_sections, 0);
  Settings live = current_settings();
  // The last round is 299, and 299 % 256 is 43, so the colour ends as #00002b. 299 is odd, which
  // makes "actions" the last section.
  EXPECT_EQ(live.color, fmt::format("#0000{:02x}", (kRounds - 1) % 256));
  EXPECT_EQ(live.last_section, "actions");
  EXPECT_EQ(live.last_save_folder, fmt::format("/out/{}", kRounds - 1));
  // The last save of either thread must hold the newest fields of both, so a snapshot taken
  // earlier may not reach the file after it.
  EXPECT_EQ(read_file(settings_file_path()), settings_file_text(live));
  EXPECT_FALSE(fs::exists(settings_file_path().string() + ".tmp"));
}

}  // namespace
}  // namespace quorla

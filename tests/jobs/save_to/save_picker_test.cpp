// The "Save to" question itself, over a stand-in dialog: where it opens, what it logs, and that only
// a pick is remembered.
#include "jobs/save_picker.h"

#include <gtest/gtest.h>

#include "jobs/job_fixture.h"
#include "settings/store.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

struct SavePickerTest : ::testing::Test {
  SavePickerTest() {
    fs::create_directories(home.tmp() / "last");
    fs::create_directories(home.tmp() / "pics");
    // The home member is built before this body runs, so the settings are loaded with the test
    // home in place.
    load_settings();
  }
  // The anchor source outlives the fixture; without the reset a later test would still get the
  // position set here.
  ~SavePickerTest() override { set_menu_anchor_source(nullptr); }

  // A dialog that notes its request and answers `choice`.
  FolderDialog dialog(FolderChoice choice, bool owner_foreground = true) {
    return [this, choice, owner_foreground](const FolderDialogRequest& request) {
      seen.push_back(request);
      // The callback is set only for a question without an owner window, so it has to be tested
      // before the call. The value given here ends up as "owner_foreground" in the log.
      if (request.on_hidden_owner) request.on_hidden_owner(owner_foreground);
      return choice;
    };
  }

  testing::TestHome home;
  testing::Captured out;
  std::vector<FolderDialogRequest> seen;
};

TEST_F(SavePickerTest, OpensInTheLastFolderWhileItExistsElseBesideTheFirstInput) {
  const fs::path last = home.tmp() / "last";
  const fs::path gone = home.tmp() / "gone";
  const fs::path pic = home.tmp() / "pics" / "a.jpg";
  struct Case {
    std::string remembered;
    std::optional<fs::path> hint;
    std::optional<fs::path> start;
  };
  // The remembered folder wins only while it exists; otherwise the parent of the hint is used. The
  // parent of "/" is "/" itself and that of "a.jpg" is empty, and both must give no start folder.
  const std::vector<Case> cases = {
      {"", pic, pic.parent_path()},
      {last.string(), pic, last},
      {gone.string(), pic, pic.parent_path()},  // deleted meanwhile: skipped, not cleared
      {"", std::nullopt, std::nullopt},
      {"", fs::path("/"), std::nullopt},  // a root has no parent folder to offer
      {"", fs::path("a.jpg"), std::nullopt},
  };
  for (const auto& c : cases) {
    remember_save_folder(c.remembered);
    EXPECT_EQ(save_folder_start(c.hint), c.start) << c.remembered << " " << c.hint.value_or("-");
    // Looking up the start folder never rewrites the setting, not even for the deleted folder.
    EXPECT_EQ(current_settings().last_save_folder, c.remembered);
  }
}

TEST_F(SavePickerTest, APickIsLoggedAndRemembered) {
  set_menu_anchor_source([] { return std::optional<std::pair<int, int>>({300, 400}); });
  const fs::path chosen = home.tmp() / "last";
  const fs::path pic = home.tmp() / "pics" / "a.jpg";

  // No owner window is passed, so the dialog reports on its hidden owner; false is used here so
  // that the logged value is seen to come from that report.
  auto choice = pick_save_folder(7, pic, std::nullopt, dialog(FolderChoice::picked(chosen), false));
  EXPECT_EQ(choice.outcome, FolderChoice::Outcome::picked);
  EXPECT_EQ(choice.folder, chosen);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, "Save to");
  EXPECT_EQ(seen[0].accept_label, "Save here");
  EXPECT_EQ(seen[0].start, pic.parent_path());
  EXPECT_EQ(seen[0].owner_window, std::nullopt);
  EXPECT_EQ(seen[0].anchor, (std::optional<std::pair<int, int>>({300, 400})));
  // The whole list is compared, so a second record would fail as well.
  EXPECT_EQ(out.logs("picker"), (std::vector<nlohmann::json>{
                                    {{"ev", "picker"}, {"title", "Save to"}, {"owner_foreground", false}}}));
  EXPECT_EQ(out.logs("save_to"),
            (std::vector<nlohmann::json>{{{"ev", "save_to"}, {"id", 7}, {"start", pic.parent_path().string()},
                                          {"picked", chosen.string()}, {"error", nullptr}}}));
  // Checked in memory and, next, in the settings file, since the pick has to survive a restart.
  EXPECT_EQ(current_settings().last_save_folder, chosen.string());
  EXPECT_NE(testing::read_file(settings_file_path()).find(chosen.string()), std::string::npos);
}

TEST_F(SavePickerTest, ACancelOrAFailureIsLoggedAndChangesNothing) {
  const fs::path last = home.tmp() / "last";
  // Stored beforehand so that a cancel that cleared or replaced it would show.
  remember_save_folder(last.string());
  struct Case {
    FolderChoice choice;
    nlohmann::json error;
  };
  const std::vector<Case> cases = {
      {FolderChoice::cancelled(), nullptr},
      {FolderChoice::failed("cannot open display"), "cannot open display"},
  };
  for (const auto& c : cases) {
    // With an owner window there is no hidden owner to report on, so the callback stays empty and
    // the record names "editor" instead. Without a hint, the start can only be the remembered
    // folder.
    auto choice = pick_save_folder(3, std::nullopt, "tool-3", dialog(c.choice));
    EXPECT_EQ(choice.outcome, c.choice.outcome);
    EXPECT_EQ(seen.back().owner_window, std::optional<std::string>("tool-3"));
    EXPECT_FALSE(seen.back().on_hidden_owner);
    EXPECT_EQ(out.logs("picker").back(),
              (nlohmann::json{{"ev", "picker"}, {"title", "Save to"}, {"owner", "editor"}}));
    EXPECT_EQ(out.logs("save_to").back(), (nlohmann::json{{"ev", "save_to"}, {"id", 3}, {"start", last.string()},
                                                          {"picked", nullptr}, {"error", c.error}}));
    EXPECT_EQ(current_settings().last_save_folder, last.string());
  }
  // One "picker" record for each question, even when the dialog failed to open.
  EXPECT_EQ(out.logs("picker").size(), 2u);
}

}  // namespace
}  // namespace quorla

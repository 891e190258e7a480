// The menu's drop target over the menu model: what a drag entering the armed menu shows and
// answers, where a drop on a ring item goes, and that every other drop fails for the source and
// closes the menu without starting anything.
#include <gtest/gtest.h>

#include <cmath>

#include "app/menu/droptarget.h"
#include "app/menu/menu_fixture.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

// Drives the handlers from menu_drop_handlers() the way a drag does, through wants_files, enter,
// over, drop and leave, and checks the answered effect, the menu events and the logged records.
// The fixture installs drop routes that start nothing and append a Routed entry to routed_
// instead, so a test can see which way a drop went and with which id, label and files. ask_ and
// held_ steer the answers those routes give. A test arms and enters the menu before it looks up a
// label, because the label's place on the ring depends on the offers of the entered section.
struct Routed {
  // The route taken: "jobs", "save_to", "action", or "editor " followed by the page name, as in
  // "editor photo-crop".
  std::string how;
  std::uint64_t id = 0;
  // Passed in by the jobs and save_to routes; the editor and action routes receive no section, so
  // their lambdas fill in a constant.
  std::optional<MenuSection> section;
  std::string label;
  std::vector<fs::path> paths;
};

class DropTargetTest : public testing::MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    DropRoutes r;
    // The lambdas capture this, so the routes must not outlive the fixture; TearDown replaces them
    // with empty ones.
    r.submit_jobs = [this](std::uint64_t id, MenuSection section, const std::string& label,
                           std::vector<fs::path> paths) { routed_.push_back({"jobs", id, section, label, paths}); };
    r.start_save_to_thread = [this](std::uint64_t id, MenuSection section, std::string label,
                                    std::vector<fs::path> paths) {
      routed_.push_back({"save_to", id, section, label, paths});
    };
    r.start_editor_open_thread = [this](std::uint64_t id, FileKind, std::string label, std::string page,
                                        std::vector<fs::path> paths) {
      routed_.push_back({"editor " + page, id, MenuSection::Tools, label, paths});
    };
    r.start_file_action = [this](std::uint64_t id, std::string label, std::vector<fs::path> paths) {
      routed_.push_back({"action", id, MenuSection::Actions, label, paths});
    };
    // Reads the member at call time, so a test may change ask_ after SetUp and the next drop sees
    // the new value. button_held works the same way with held_.
    r.ask_save_location = [this] { return ask_; };
    r.remember_last_section = [this](std::string_view s) { remembered_ = s; };
    r.button_held = [this] { return held_; };
    set_drop_routes(r);
    handlers_ = menu_drop_handlers();
  }
  void TearDown() override {
    // Ends a drag that a test left open while the routes and the base fixture still exist; only
    // then are the routes cleared and the menu torn down.
    handlers_.leave();
    set_drop_routes({});
    MenuTest::TearDown();
  }

  // An offer of local files carrying both the URI list and the icon list. With no paths it still
  // claims both formats, which the last test uses for an entry without files.
  static DragOffer files(std::vector<fs::path> paths) {
    DragOffer o;
    o.formats = {"text/uri-list", "x-special/gnome-icon-list"};
    o.has_uri_list = true;
    o.has_icon_list = true;
    o.paths = std::move(paths);
    return o;
  }

  // The screen point over ring item i of n in the menu at kRect.
  static std::pair<int, int> item(std::size_t i, std::size_t n) {
    // Item 0 sits at the top and the rest follow clockwise: i = 2 of n = 8 gives 90 degrees and
    // the page point (390, 240). The radius of 150 keeps every item clear of the hub, and even the
    // top item, at y = 90, lies below the pills.
    double a = (360.0 / n) * i * M_PI / 180.0;
    return screen(240 + 150 * std::sin(a), 240 - 150 * std::cos(a));
  }

  // Arms the menu in `section` and enters it with a.png (or `paths`) at `point`; gives the effect.
  unsigned enter_at(std::pair<int, int> point, unsigned allowed = kEffectCopy | kEffectMove,
                    MenuSection section = MenuSection::Convert, std::vector<fs::path> paths = {"/tmp/a.png"}) {
    arm(7, section);
    // wants_files is asked before the offer is known, so it judges only the point, the effects and
    // the menu's state; an armed menu must say yes.
    EXPECT_TRUE(handlers_.wants_files(point.first, point.second, allowed));
    return handlers_.enter(files(paths), point.first, point.second, allowed);
  }

  // Gives the list's size when the label is not offered, so callers compare the result with
  // count() before trusting it. The state lock is released on return, before count() takes it
  // again.
  std::size_t index_of(MenuSection section, std::string_view label) {
    auto s = lock_menu_state();
    const Labels& list = s->offers[static_cast<int>(section)];
    return std::find(list.begin(), list.end(), label) - list.begin();
  }
  // The screen point of `label` in a menu entered with a.png in `section`; the menu is reset after.
  std::pair<int, int> point_of(MenuSection section, std::string_view label) {
    // The offers are read only after an entry, so this makes a throwaway one. Leaving, resetting
    // and draining the events afterwards lets the caller arm the menu afresh.
    enter_at(screen(240, 240), kEffectCopy, section);
    std::size_t i = index_of(section, label), n = count(section);
    EXPECT_LT(i, n) << label;
    handlers_.leave();
    reset_menu_state();
    take_events();
    return item(i, n);
  }
  std::size_t count(MenuSection section) { return lock_menu_state()->offers[static_cast<int>(section)].size(); }

  DragDestHandlers handlers_;
  std::vector<Routed> routed_;
  bool ask_ = false;
  bool held_ = false;
  std::string remembered_;
};

TEST_F(DropTargetTest, EnteringShowsTheOffersAndAnswersCopyOnlyOverAnItem) {
  unsigned effect = enter_at(screen(240, 240));  // the hub
  EXPECT_EQ(effect, kEffectNone);
  auto events = take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].name, "menu:show");
  EXPECT_EQ(events[0].payload["file"]["kind"], "image");
  auto enters = records_of("enter");
  ASSERT_EQ(enters.size(), 1u);
  const json r = enters[0].payload;
  EXPECT_EQ(r["id"], 7);
  EXPECT_EQ(r["kind"], "files");
  EXPECT_EQ(r["count"], 1);
  EXPECT_EQ(r["paths"], json({"/tmp/a.png"}));
  EXPECT_EQ(r["has_hdrop"], true);
  EXPECT_EQ(r["has_shellidlist"], true);
  EXPECT_EQ(r["formats"], json({"text/uri-list", "x-special/gnome-icon-list"}));
  EXPECT_EQ(r["effect_in"], kEffectCopy | kEffectMove);
  EXPECT_EQ(r["effect"], 0);
  EXPECT_FALSE(r["items"]["convert"].empty());

  // The item count sets the angles, so it is read from the entered menu instead of being fixed
  // here.
  std::size_t n = count(MenuSection::Convert);
  struct Case {
    std::pair<int, int> point;
    unsigned allowed;
    unsigned expected;
  };
  // The allowed effects do not change the answer: over an item, a source offering only move or
  // only link is still told copy. The hub, the Convert pill at (140, 30) and the point at x = 600,
  // outside the 480-wide page, all answer none.
  for (Case c : {Case{item(1, n), kEffectCopy, kEffectCopy}, Case{item(0, n), kEffectCopy | kEffectMove, kEffectCopy},
                 Case{item(1, n), kEffectMove, kEffectCopy}, Case{item(1, n), kEffectLink, kEffectCopy},
                 Case{screen(240, 240), kEffectCopy, kEffectNone}, Case{screen(140, 30), kEffectCopy, kEffectNone},
                 Case{screen(600, 240), kEffectCopy, kEffectNone}}) {
    EXPECT_EQ(handlers_.over(c.point.first, c.point.second, c.allowed), c.expected)
        << c.point.first << "," << c.point.second << " allowed " << c.allowed;
  }
}

TEST_F(DropTargetTest, DragsWithoutLocalFilesShowNothing) {
  arm(3);
  DragOffer remote;
  remote.formats = {"text/uri-list"};
  remote.has_uri_list = true;
  remote.other_uris = 2;
  // Item 0 is at angle zero whatever the count, so this point is on the ring for any number of
  // items, and the refusals below cannot come from a missed item.
  auto [x, y] = item(0, 8);
  ASSERT_TRUE(handlers_.wants_files(x, y, kEffectCopy));
  // wants_files agreed because the menu is armed; the refusal comes only once the offer shows two
  // URIs that are not local files and no paths.
  EXPECT_EQ(handlers_.enter(remote, x, y, kEffectCopy), kEffectNone);
  DragOffer text;
  text.formats = {"text/plain"};
  EXPECT_EQ(handlers_.enter(text, x, y, kEffectCopy), kEffectNone);
  auto enters = records_of("enter");
  ASSERT_EQ(enters.size(), 2u);
  EXPECT_EQ(enters[0].payload["kind"], "virtual");
  EXPECT_EQ(enters[1].payload["kind"], "other");
  // The refusal lasts beyond the entry: moving over the same ring point still answers none.
  EXPECT_EQ(handlers_.over(x, y, kEffectCopy), kEffectNone);
  for (auto& e : take_events()) EXPECT_NE(e.name, "menu:show");
}

TEST_F(DropTargetTest, ABusyMenuRefusesAtOnce) {
  // Nothing was armed, so wants_files refuses and writes the "enter" record itself; enter is never
  // called in this test.
  EXPECT_FALSE(handlers_.wants_files(10, 20, kEffectCopy));
  auto enters = records_of("enter");
  ASSERT_EQ(enters.size(), 1u);
  EXPECT_EQ(enters[0].payload, json({{"busy", true}, {"x", 10}, {"y", 20}, {"effect", 0}}));
  EXPECT_EQ(handlers_.over(10, 20, kEffectCopy), kEffectNone);
  // A drop that arrives in spite of the refusal, with a usable file, must still fail and reach no
  // route.
  EXPECT_EQ(handlers_.drop(files({"/tmp/a.png"}), 10, 20, kEffectCopy), kEffectNone);
  EXPECT_EQ(records_of("drop").back().payload, json({{"busy", true}, {"effect_in", 1}, {"effect_out", 0}}));
  EXPECT_TRUE(routed_.empty());
}

TEST_F(DropTargetTest, LeaveMovesTheHoverNowhere) {
  std::size_t n = 8;
  // The entry has to land on something other than "none", because a hover event is sent only when
  // the target changes. Item 1 of 8 is at 45 degrees, on the ring.
  enter_at(item(1, n));
  take_events();
  handlers_.leave();
  auto events = take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "menu:hover");
  EXPECT_EQ(events[0].payload["target"], "none");
  EXPECT_EQ(records_of("leave").size(), 1u);
  EXPECT_EQ(lock_menu_state()->mode, MenuMode::Menu) << "the poller closes the menu, not the leave";
}

TEST_F(DropTargetTest, ADropOnAConvertItemStartsTheJobs) {
  // The same drop runs twice: without asking it goes straight to the jobs, with asking it goes to
  // the save location picker.
  for (bool ask : {false, true}) {
    routed_.clear();
    ask_ = ask;
    enter_at(screen(240, 240));
    // The index comes from the entry's a.png, while the drop below carries two files; the ring is
    // not rebuilt for the drop.
    std::size_t i = index_of(MenuSection::Convert, "JPG");
    auto [x, y] = item(i, count(MenuSection::Convert));
    // Drains the events of the entry, so that events[0] below is the first one the drop sends.
    take_events();
    // A source offering only "move" (Shift held) gets its drop taken as the copy it is.
    const unsigned offered = ask ? kEffectMove : kEffectCopy | kEffectMove;
    EXPECT_EQ(handlers_.drop(files({"/tmp/a.png", "/tmp/b.png"}), x, y, offered), kEffectCopy);
    auto events = take_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].name, "menu:drop");
    EXPECT_EQ(events[0].payload, json({{"section", "convert"}, {"index", i}, {"label", "JPG"}, {"count", 2}}));
    const json r = records_of("drop").back().payload;
    EXPECT_EQ(r["hit"], "Vesko(" + std::to_string(i) + ")");
    EXPECT_EQ(r["effect_out"], 1);
    EXPECT_EQ(r["performed_drop_effect"], "set");
    EXPECT_EQ(remembered_, "convert");
    ASSERT_EQ(routed_.size(), 1u);
    EXPECT_EQ(routed_[0].how, ask ? "save_to" : "jobs");
    EXPECT_EQ(routed_[0].id, 7u);
    EXPECT_EQ(routed_[0].section, MenuSection::Convert);
    EXPECT_EQ(routed_[0].label, "JPG");
    // The drop's own list wins over the entry's, which held only a.png.
    EXPECT_EQ(routed_[0].paths, (std::vector<fs::path>{"/tmp/a.png", "/tmp/b.png"}));
    // Jobs turn the ring into the badge; the picker holds the menu itself.
    EXPECT_EQ(lock_menu_state()->mode, ask ? MenuMode::Menu : MenuMode::Badge);
    // Neither round ends idle, so the menu is reset before the next enter_at arms it.
    reset_menu_state();
  }
}

TEST_F(DropTargetTest, ToolsAndActionsGoTheirWays) {
  struct Case {
    MenuSection section;
    std::string label;
    std::string how;
  };
  // Tools split by item: "Crop" opens an editor page, while "Remove background" runs as a job like
  // a conversion does.
  for (const Case& c : {Case{MenuSection::Tools, "Crop", "editor photo-crop"},
                        Case{MenuSection::Tools, "Remove background", "jobs"},
                        Case{MenuSection::Actions, "Copy path", "action"}}) {
    routed_.clear();
    take_events();
    enter_at(screen(240, 240), kEffectCopy, c.section);
    std::size_t i = index_of(c.section, c.label);
    ASSERT_LT(i, count(c.section)) << c.label;
    auto [x, y] = item(i, count(c.section));
    // With no offer at the drop, the routed paths can only come from the files remembered at the
    // entry.
    EXPECT_EQ(handlers_.drop(std::nullopt, x, y, kEffectCopy), kEffectCopy) << c.label;
    ASSERT_EQ(routed_.size(), 1u) << c.label;
    EXPECT_EQ(routed_[0].how, c.how);
    EXPECT_EQ(routed_[0].label, c.label);
    EXPECT_EQ(routed_[0].paths, std::vector<fs::path>{"/tmp/a.png"}) << "the entry's files when the drop has none";
    if (c.how.starts_with("editor")) {
      // Opening an editor closes the menu at once, unlike jobs, which leave the badge behind.
      EXPECT_EQ(lock_menu_state()->mode, MenuMode::Idle);
      EXPECT_EQ(records_of("hide").back().payload["reason"], "editor");
    }
    reset_menu_state();
  }
}

TEST_F(DropTargetTest, EveryOtherDropFailsAndCloses) {
  struct Case {
    std::string name;
    std::pair<int, int> point;
    unsigned allowed;
    std::string outcome;
    bool held = false;
    MenuSection section = MenuSection::Convert;
  };
  // The drop a GTK source makes on Space, the button still down, lands on an action item.
  const auto move_to = point_of(MenuSection::Actions, "Move to");
  for (const Case& c :
       {Case{"hub", screen(240, 240), kEffectCopy, "failed: no ring item"},
        Case{"pill", screen(140, 30), kEffectCopy, "failed: no ring item"},
        Case{"button held", move_to, kEffectCopy | kEffectMove,
             "failed: the button is still held", true, MenuSection::Actions}}) {
    routed_.clear();
    // Set before the drop, which asks button_held. In the third case the point is a valid action
    // item, so the held button alone makes it fail.
    held_ = c.held;
    enter_at(screen(240, 240), kEffectCopy | kEffectMove, c.section);
    auto [x, y] = c.point;
    EXPECT_EQ(handlers_.drop(files({"/tmp/a.png"}), x, y, c.allowed), kEffectNone) << c.name;
    const json r = records_of("drop").back().payload;
    EXPECT_EQ(r["effect_out"], 0) << c.name;
    // Records pile up over the cases, so back() picks the one this drop wrote. The outcome text
    // tells a missed item from a held button, though both answer none.
    EXPECT_EQ(r["performed_drop_effect"], c.outcome) << c.name;
    EXPECT_EQ(records_of("hide").back().payload["reason"], "cancel") << c.name;
    EXPECT_TRUE(routed_.empty()) << c.name;
    // Each failed drop leaves the menu idle, so the next case can arm it without a reset.
    EXPECT_EQ(lock_menu_state()->mode, MenuMode::Idle);
  }
  held_ = false;

  // No files at all: neither at the drop nor at the entry.
  routed_.clear();
  // The entry has an empty path list, so the drop has no remembered files to fall back on.
  enter_at(screen(240, 240), kEffectCopy, MenuSection::Convert, {});
  DragOffer empty;
  empty.has_uri_list = true;
  // Again the top of the ring, which does not depend on the count of 8.
  auto [x, y] = item(0, 8);
  EXPECT_EQ(handlers_.drop(empty, x, y, kEffectCopy), kEffectNone);
  EXPECT_TRUE(routed_.empty());
}

}  // namespace
}  // namespace quorla

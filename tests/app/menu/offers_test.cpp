// What "menu:show" offers for a selection, and when it is sent.
#include "app/menu/offers.h"
#include "menu_fixture.h"

namespace quorla::testing {
namespace {

using Paths = std::vector<std::filesystem::path>;

// Compares whole JSON strings, so case counts: "JPG" does not match "jpg". An empty list gives
// false, so a check that a label is absent passes on it too.
bool contains(const json& list, std::string_view label) {
  return std::find(list.begin(), list.end(), json(label)) != list.end();
}

class MenuShow : public MenuTest {};

TEST_F(MenuShow, OneImage) {
  settings_.look = json{{"color", "#112233"}, {"style", "flat"}, {"theme", "dark"}, {"ink", "white"},
                        {"quor", {{"eyes", "dots"}}}};
  // Calls arm_menu directly because the fixture's arm() fixes the scale at 1.0, and 1.25 has to be
  // seen arriving in the payload.
  arm_menu(5, MenuSection::Convert, "shift", kRect, 1.25, clock_);
  show_menu(Paths{"/home/u/Pictures/Beach.PNG"});
  auto ev = take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "menu:show");
  const json& p = ev[0].payload;
  EXPECT_EQ(p["id"], 5);
  EXPECT_EQ(p["section"], "convert");
  // The name keeps the case of the path, while the extension is lowered: "Beach.PNG" gives "png".
  EXPECT_EQ(p["file"], (json{{"count", 1}, {"name", "Beach.PNG"}, {"kind", "image"}, {"ext", "png"}}));
  EXPECT_EQ(p["settings"], (json{{"color", "#112233"}, {"style", "flat"}, {"theme", "dark"}, {"ink", "white"},
                                 {"quor", {{"eyes", "dots"}}}, {"show_tabs", true}}));
  EXPECT_EQ(p["converted"], 41);
  EXPECT_EQ(p["stats"], (json{{"converted", 7}}));
  EXPECT_EQ(p["scale"], 1.25);
  // Checked first, since the absence of "PNG" would prove nothing on an empty list.
  EXPECT_FALSE(p["items"]["convert"].empty());
  EXPECT_FALSE(contains(p["items"]["convert"], "PNG"));
  EXPECT_TRUE(contains(p["items"]["convert"], "JPG"));
  EXPECT_FALSE(contains(p["items"]["actions"], "Terminal"));

  // The stored offers are what the page got, in the same order.
  auto s = lock_menu_state();
  EXPECT_TRUE(s->entered);
  EXPECT_TRUE(s->shown);
  // Must stop the test on a mismatch, as the loop below indexes both lists by the size of the
  // first.
  ASSERT_EQ(s->offers[0].size(), p["items"]["convert"].size());
  for (std::size_t i = 0; i < s->offers[0].size(); ++i) EXPECT_EQ(s->offers[0][i], p["items"]["convert"][i]);
  EXPECT_EQ(s->paths, Paths{"/home/u/Pictures/Beach.PNG"});
  EXPECT_EQ(guide_steps_, std::vector<std::string>{"open"});
}

TEST_F(MenuShow, SettingsShapeTheOffers) {
  // A key is section, kind and label joined by colons; the actions entry here has "all" in place
  // of a kind.
  settings_.hidden = {"convert:image:JPG", "actions:all:Zip"};
  settings_.show_terminal = true;
  arm(1, MenuSection::Tools);
  show_menu(Paths{"/a/one.png", "/a/two.jpg", "/a/three.png"});
  // Copies the payload, because the vector from take_events() is gone at the end of the statement.
  auto p = take_events().at(0).payload;
  EXPECT_EQ(p["file"]["count"], 3);
  EXPECT_EQ(p["file"]["name"], "one.png");
  EXPECT_EQ(p["section"], "tools");
  EXPECT_FALSE(contains(p["items"]["convert"], "JPG"));
  EXPECT_TRUE(contains(p["items"]["convert"], "WEBP"));
  EXPECT_FALSE(contains(p["items"]["actions"], "Zip"));
  EXPECT_TRUE(contains(p["items"]["actions"], "Terminal"));
  // Opening on Tools adds "sections"; the showing opened on Convert in OneImage marks "open"
  // alone.
  EXPECT_EQ(guide_steps_, (std::vector<std::string>{"open", "sections"}));
}

TEST_F(MenuShow, EveryItemOfASectionHidden) {
  arm(1);
  show_menu(Paths{"/a/x.png"});
  auto first = take_events().at(0).payload;
  // Builds the keys from what the first showing offered, for example "convert:image:JPG", so the
  // test needs no list of formats of its own.
  for (auto& label : first["items"]["convert"]) settings_.hidden.push_back("convert:image:" + label.get<std::string>());
  arm(2);
  show_menu(Paths{"/a/x.png"});
  auto p = take_events().at(0).payload;
  EXPECT_EQ(p["items"]["convert"], json::array());
  EXPECT_TRUE(lock_menu_state()->offers[0].empty());
}

TEST_F(MenuShow, ReenteringKeepsTheFirstOffers) {
  arm(1);
  show_menu(Paths{"/a/x.png"});
  // A copy, with the record released again at the semicolon, before show_menu needs it.
  auto offers = lock_menu_state()->offers[0];
  take_events();
  // Clears only the entered flag, so the next call comes in as a second entry into the same
  // showing.
  lock_menu_state()->entered = false;
  // An audio file, so that offers or paths rebuilt from it would differ from those of the picture.
  show_menu(Paths{"/a/song.mp3"});
  EXPECT_TRUE(take_events().empty());
  auto s = lock_menu_state();
  EXPECT_TRUE(s->entered);
  EXPECT_EQ(s->offers[0], offers);
  EXPECT_EQ(s->paths, Paths{"/a/x.png"});
}

TEST_F(MenuShow, NothingOutsideARingMenu) {
  show_menu(Paths{"/a/x.png"});  // idle
  arm(1);
  close_menu("esc");
  take_events();
  show_menu(Paths{"/a/x.png"});
  EXPECT_TRUE(take_events().empty());
  EXPECT_FALSE(lock_menu_state()->shown);
}

}  // namespace
}  // namespace quorla::testing

// The navigation guard and the start-up sweep of the tool windows' cache folder.
#include <gtest/gtest.h>

#include <mutex>

#include "app/start/editor_cache.h"
#include "app/start/services.h"
#include "app/start/startup.h"
#include "support/test_env.h"

namespace quorla {
namespace {

// The log service is replaced by one that collects records, so each address is checked twice: by
// the verdict the guard returns and by what it logs. An allowed address must leave no record, a
// refused one exactly one "error" record with the address as it was given.
TEST(NavigationGuard, RefusesAndLogsOnlyFileAddresses) {
  std::vector<json> records;
  AppServices s;
  s.log = [&](std::string_view kind, const json& fields) {
    json r = fields;
    r["ev"] = std::string(kind);
    records.push_back(r);
  };
  set_app_services(s);
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"file:///etc/passwd", false},
      {"FILE:///home/me/a.png", false},
      {"quorla-app://localhost/menu.html", true},
      {"quorla://localhost/in/0", true},
      {"https://example.com/file:///x", true},  // only the scheme counts
      {"about:blank", true},
  };
  for (const auto& c : cases) {
    records.clear();
    EXPECT_EQ(block_file_navigation("settings", c.url), c.allowed) << c.url;
    if (c.allowed) EXPECT_TRUE(records.empty()) << c.url;
    else EXPECT_EQ(records, (std::vector<json>{{{"ev", "error"}, {"where", "navigation"}, {"blocked", c.url}}}));
  }
}

TEST(EditorCache, SweepEmptiesTheFolderWithoutFollowingLinks) {
  testing::TestHome home;
  EXPECT_EQ(sweep_editor_cache(), 0u) << "a missing folder removes nothing";
  auto cache = editor_cache_dir();
  EXPECT_EQ(cache, home.state() / "cache");
  testing::write_file(cache / "import-1.png", "x");
  testing::write_file(cache / "tool-2/preview.png", "x");
  testing::write_file(home.root() / "kept/photo.jpg", "mine");
  // The link's target lies outside the cache, so a sweep that went through the link would delete
  // the photo checked at the end.
  std::filesystem::create_directory_symlink(home.root() / "kept", cache / "link");
  // The picture, the link, and tool-2 together with the preview in it count as one each, which
  // makes 3.
  EXPECT_EQ(sweep_editor_cache(), 3u);
  EXPECT_TRUE(std::filesystem::is_empty(cache));
  EXPECT_EQ(testing::read_file(home.root() / "kept/photo.jpg"), "mine");
}

}  // namespace
}  // namespace quorla

// The application context: the grant table of the program's windows and the version it carries.
#include <gtest/gtest.h>

#include "app/pages/permissions.h"
#include "app/start/context.h"

namespace quorla {
namespace {

// Checks what the program is set up with at its start: the permissions each window label holds,
// the parsing of version strings and the contents of the generated context. The grant test asks
// one PermissionAuthority about a table of label and permission pairs, with refusals listed beside
// grants so that a rule that is too wide fails too. The other two tests stand alone and share no
// state with it.
TEST(PagePermissions, GrantEachWindowExactlyItsCommands) {
  const PermissionAuthority grants = page_permissions();
  struct Case {
    const char* label;
    std::string permission;
    bool allowed;
  };
  // Turns a command's name into its permission id; the window and event constants in the table are
  // used as they are.
  auto cmd = [](const char* name) { return command_permission(name); };
  // Tool windows match by the prefix "tool-" at the start of the label: "tool-42" and even a bare
  // "tool-" are granted, while "tool", "toolbox-1" and "my-tool-1" are not.
  const std::vector<Case> cases = {
      {"menu", cmd("app_version"), true},       {"settings", cmd("app_version"), true},
      {"settings", cmd("bubble_groups"), true}, {"menu", cmd("bubble_groups"), false},
      {"guide", cmd("bubble_groups"), false},   {"tool-3", cmd("bubble_groups"), false},
      {"menu", cmd("get_settings"), true},      {"guide", cmd("get_settings"), false},
      {"tool-1", cmd("get_settings"), false},   {"settings", cmd("ui_ready"), true},
      {"guide", cmd("guide_state"), true},      {"menu", cmd("guide_report"), false},
      {"tool-1", cmd("tool_init"), true},       {"tool-42", cmd("tool_log"), true},
      {"tool-", cmd("tool_apply"), true},       {"tool", cmd("tool_init"), false},
      {"toolbox-1", cmd("tool_init"), false},   {"my-tool-1", cmd("tool_init"), false},
      {"menu", cmd("tool_init"), false},        {"settings", cmd("tool_query"), false},
      {"guide", cmd("tool_close"), false},      {"other", cmd("app_version"), false},
      // Events in every window of the program, and nowhere else.
      {"menu", std::string(kEmitPermission), true},   {"guide", std::string(kEmitPermission), true},
      {"tool-9", std::string(kEmitPermission), true}, {"other", std::string(kEmitPermission), false},
      // No page moves, hides or closes the menu; tool windows have their window operations.
      {"menu", std::string(kWindowClosePermission), false},
      {"menu", std::string(kWindowStartDraggingPermission), false},
      {"menu", std::string(kWindowToggleMaximizePermission), false},
      {"menu", std::string(kWindowInternalToggleMaximizePermission), true},
      {"guide", std::string(kWindowInternalToggleMaximizePermission), false},
      {"tool-2", std::string(kWindowClosePermission), true},
      {"tool-2", std::string(kWindowMinimizePermission), true},
      {"tool-2", std::string(kWindowStartDraggingPermission), true},
      {"tool-2", std::string(kWindowToggleMaximizePermission), true},
      // The updater's commands belong to no window.
      {"menu", cmd("check"), false}, {"settings", cmd("download_and_install"), false},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every wrong pair with its
  // label and permission.
  for (const auto& c : cases) EXPECT_EQ(grants.allows(c.label, c.permission), c.allowed) << c.label << " " << c.permission;
  // Pins the size of the command list: adding or removing a granted command means changing this
  // number as well.
  EXPECT_EQ(granted_commands().size(), 21u);
}

TEST(SemVer, ParsesReleasesAndRefusesTheRest) {
  // The minor part is read as the number 10, the pre-release stops at the plus sign, and "build.7"
  // does not end up in it.
  auto v = parse_semver("2.10.3-beta.1+build.7");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->major, 2);
  EXPECT_EQ(v->minor, 10);
  EXPECT_EQ(v->patch, 3);
  EXPECT_EQ(v->pre, "beta.1");
  // In order: no patch number, a leading zero, an empty pre-release, letters for numbers, a fourth
  // number, nothing at all and an empty minor part.
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "a.b.c", "1.0.0.0", "", "1..0"})
    EXPECT_FALSE(parse_semver(bad).ok()) << bad;
}

TEST(AppContext, HoldsTheMenuWindowAndTheUpdateFeed) {
  AppContext context = build_generated_context(PageTable{});
  EXPECT_EQ(context.version.major, 1);
  // Asserted, not just expected, because the next lines index the first element.
  ASSERT_EQ(context.windows.size(), 1u);
  EXPECT_EQ(context.windows[0].label, "menu");
  EXPECT_EQ(context.windows[0].page, "menu.html");
  ASSERT_EQ(context.updater.endpoints.size(), 1u);
  const std::string& endpoint = context.updater.endpoints[0];
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  // 20 is the length of "/updates/latest.json", so only the path's end is compared and the host
  // stays open.
  EXPECT_EQ(endpoint.substr(endpoint.size() - 20), "/updates/latest.json");
  EXPECT_EQ(context.updater.install_mode, "passive");
}

}  // namespace
}  // namespace quorla

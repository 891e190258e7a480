// The menu window's drop target: it takes every drag over the menu window (the web view inside
// never sees one), shows the offers for the dragged files, keeps the hover up to date, answers
// copy over a ring item whatever the source proposed (a file manager offers only "move" while Shift
// is down; the drag protocol lets a target answer copy to any offer), and sends a drop on an item to its
// work: conversion jobs (after the "Save to" picker when the user asked for it), a tool window or
// tool job, or a file action. Files are never moved: the source is never told to delete them.
// Everything here runs on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_kinds.h"
#include "core/menu_order.h"
#include "desktop/drag_dest.h"

namespace quorla {

// Registers the drop target on the menu window and takes drops away from the widgets inside it
// ("ui_ready", "trigger", "timer_800ms", ...). Gives the number of widgets inside the menu window:
// 0 while the window or its web view does not exist yet.
std::size_t register_drop_targets(std::string_view reason);

// Takes drops away from the web view of the window `label` (the page never handles a file drop).
void disable_webview_external_drop(const std::string& label);

// The drop target's answers, as the menu window's drag destination calls them.
DragDestHandlers menu_drop_handlers();

// Where a drop on a ring item goes; the program's routes by default, tests put in their own.
struct DropRoutes {
  std::function<void(std::uint64_t run_id, MenuSection section, const std::string& label,
                     std::vector<std::filesystem::path> paths)>
      submit_jobs;
  std::function<void(std::uint64_t run_id, MenuSection section, std::string label,
                     std::vector<std::filesystem::path> paths)>
      start_save_to_thread;
  std::function<void(std::uint64_t run_id, FileKind kind, std::string label, std::string page,
                     std::vector<std::filesystem::path> paths)>
      start_editor_open_thread;
  std::function<void(std::uint64_t run_id, std::string label, std::vector<std::filesystem::path> paths)>
      start_file_action;
  std::function<bool()> ask_save_location;
  std::function<void(std::string_view section)> remember_last_section;
  // Whether the user still holds the primary button at the drop.
  std::function<bool()> button_held;
};

DropRoutes default_drop_routes();
// Replaces the routes (empty members keep the program's).
void set_drop_routes(DropRoutes routes);

}  // namespace quorla

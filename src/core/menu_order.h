// The menu's vocabulary: what the sections "convert", "tools" and "actions" offer for a selection,
// the default order the settings page shows, the filter of the settings list "hidden", the ring
// order, the tool-window pages and the suffixes tools give their outputs. Pure functions over
// static texts; the returned views point at static storage.
#pragma once

#include <filesystem>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_kinds.h"

namespace quorla {

using Labels = std::vector<std::string_view>;

// The menu's three sections. A job records the section its drop came from; actions make no jobs.
enum class MenuSection : std::uint8_t { Convert = 0, Tools = 1, Actions = 2 };

// "convert", "tools", "actions": the texts of every event, record and setting.
std::string_view section_text(MenuSection section);
// The section a text names; none for anything else.
std::optional<MenuSection> section_from_text(std::string_view text);

// One group of the default menu order, sent by "bubble_groups" as {"section", "group", "labels"}.
struct MenuOrderEntry {
  std::string_view section;  // "convert", "tools" or "actions"
  std::string_view group;    // a menu group, or "all" for the actions
  Labels labels;             // priority order
};

// The 16 groups of the default menu order.
std::vector<MenuOrderEntry> bubble_groups();

// The kind's group in menu lists and hidden keys: its key, except that svg belongs to "image".
std::string_view menu_group(FileKind kind);

// The tools offered for the dragged paths (first one first), in ring order. Only files of the first
// file's kind count towards the one-file or many-file offers.
Labels tools_for_selection(std::span<const std::filesystem::path> paths);

// The file actions, in ring order; "Terminal" only when `show_terminal`.
Labels actions_menu(bool show_terminal);

// What the menu draws for a section: `items` without those hidden by a "section:group:label" entry
// of `hidden`. Convert items keep their order; tools and actions close up around the top of the ring.
Labels visible_menu_items(std::string_view section, FileKind kind, Labels items,
                          std::span<const std::string> hidden);

// Removes, in place, the labels whose key "section:group:label" is in `hidden` (exact bytes).
void drop_hidden_items(Labels& labels, std::string_view section, std::string_view group,
                       std::span<const std::string> hidden);

// Priority order to ring order: the first item at the top of the ring, the following ones
// alternately clockwise and counter-clockwise of it. to_priority_order undoes it.
Labels top_first(const Labels& priority);
Labels to_priority_order(const Labels& ring);

// The tool-window page a tool opens for files of the kind ("photo-crop", "audio-trim", ...), or none
// when the tool runs as a job without a window.
std::optional<std::string_view> tool_id(FileKind kind, std::string_view label);

// The text a tool appends to the stem of its output (" cropped"); empty for "Make PDF" and
// "Extract", " edited" for any label it does not know.
std::string_view tool_suffix(std::string_view label);

}  // namespace quorla

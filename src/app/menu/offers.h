// What the ring offers for the dragged files, and "menu:show": when a drag with files enters the
// armed menu, the offers of all three sections are decided once for the showing and sent to the page.
#pragma once

#include <array>
#include <filesystem>
#include <span>

#include "app/menu/host.h"
#include "core/menu_order.h"

namespace quorla {

// The convert, tools and actions offers for the selection (the first file's kind decides), each in
// ring order, without the items the settings hide.
std::array<Labels, 3> menu_offers(std::span<const std::filesystem::path> paths, const MenuSettingsView& settings);

// UI thread, from the drop target's DragEnter (at least one path). Marks the showing entered; the
// first file list of a showing stores the offers and the paths and sends "menu:show". Does nothing
// unless a ring menu is armed.
void show_menu(std::span<const std::filesystem::path> paths);

}  // namespace quorla

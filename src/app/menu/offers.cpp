// The ring's offers for a selection and the "menu:show" event.
#include "app/menu/offers.h"

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "core/file_kinds.h"

namespace quorla {

// The first path alone decides the kind and the convert targets, while the tools are worked out
// from the whole selection. An empty selection gives three empty lists, which also keeps front()
// from being called on nothing.
std::array<Labels, 3> menu_offers(std::span<const std::filesystem::path> paths, const MenuSettingsView& settings) {
  if (paths.empty()) return {};
  const FileKind kind = kind_of_path(paths.front());
  // show_menu reads this array by the numeric value of MenuSection, so the order here must stay in
  // step with that enum.
  return {
      visible_menu_items("convert", kind, convert_targets(paths.front()), settings.hidden),
      visible_menu_items("tools", kind, tools_for_selection(paths), settings.hidden),
      visible_menu_items("actions", kind, actions_menu(settings.show_terminal), settings.hidden),
  };
}

void show_menu(std::span<const std::filesystem::path> paths) {
  if (paths.empty()) return;
  // Filled under the state lock and sent after it is released. It stays empty on a re-entry, so
  // nothing is sent then.
  MenuEvents events;
  {
    auto s = lock_menu_state();
    if (s->mode != MenuMode::Menu) return;
    s->entered = true;
    s->drag_inside = true;
    // A drag that left the window and came back keeps the offers of its first entry.
    if (!s->shown) {
      const MenuSettingsView settings = menu_out::settings();
      auto offers = menu_offers(paths, settings);
      for (int i = 0; i < 3; ++i) s->offers[i] = std::move(offers[i]);
      // The span only borrows the caller's paths, so the state keeps its own copies.
      s->paths.assign(paths.begin(), paths.end());
      s->shown = true;

      const auto& first = paths.front();
      // Indexing a JSON string, number or array by key would throw, so settings of any other shape
      // start from an empty object.
      json look = settings.look.is_object() ? settings.look : json::object();
      look["show_tabs"] = settings.show_tabs;
      json items = json::object();
      for (MenuSection sec : {MenuSection::Convert, MenuSection::Tools, MenuSection::Actions}) {
        // Starting from an array makes a section without offers arrive as [] and not as null.
        json list = json::array();
        for (auto label : s->offers[static_cast<int>(sec)]) list.push_back(label);
        items[std::string(section_text(sec))] = std::move(list);
      }
      events.emplace_back("menu:show",
                          json{{"id", s->show_id},
                               {"section", section_text(s->section)},
                               {"items", std::move(items)},
                               {"file",
                                {{"count", paths.size()},
                                 {"name", lossy_utf8(first.filename().native())},
                                 {"kind", kind_key(kind_of_path(first))},
                                 {"ext", lowercase_extension(first)}}},
                               {"settings", std::move(look)},
                               {"converted", menu_out::converted_total()},
                               {"stats", menu_out::stats()},
                               {"scale", s->scale}});
      menu_out::mark_guide_step("open");
      if (s->section != MenuSection::Convert) menu_out::mark_guide_step("sections");
    }
  }
  emit_menu_events(events);
}

}  // namespace quorla

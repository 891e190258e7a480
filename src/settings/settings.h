// The user's preferences as one record: its defaults, the reader that turns any JSON value into a
// complete valid record plus short problem texts, and the record's three JSON text forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.h"

namespace quorla {

// The trigger keys that open the menu while files are dragged.
struct Keys {
  bool shift = true;
  bool ctrl = true;
  bool space = true;
  bool operator==(const Keys&) const = default;
};

// The mascot's look.
struct Quor {
  std::string color_mode = "match";
  std::string color = "#f2eee8";
  std::string eyes = "dots";
  std::string mouth = "smile";
  std::string top = "none";
  std::string cheeks = "blush";
  bool random = false;
  bool operator==(const Quor&) const = default;
};

// Members in file order; the defaults are the record of a first start.
struct Settings {
  std::uint32_t version = 1;
  std::string color = "#f2eee8";
  std::string style = "glossy";
  std::string theme = "glossy";
  std::string ink = "black";
  Keys keys;
  bool start_with_windows = true;
  Quor quor;
  bool ask_save_location = false;
  std::string last_save_folder;
  std::string open_on = "last";
  std::string last_section = "convert";
  bool guide_done = false;
  std::uint8_t upscale = 2;
  bool show_terminal = false;
  bool show_tabs = true;
  std::vector<std::string> hidden;  // bubble keys "<section>:<group>:<label>"
  bool operator==(const Settings&) const = default;
};

Settings default_settings();
Quor default_quor();

struct SettingsRead {
  Settings settings;
  std::vector<std::string> problems;  // in the order the keys are read
};

// Never fails: every value it cannot accept becomes its default, most of them with a problem text.
// A value that is not an object reads as an object with no members.
SettingsRead settings_from_json(const json& value);

// Value forms, for log records and event payloads (member order carries no meaning).
json settings_to_json(const Settings& settings);
json quor_to_json(const Quor& quor);
json keys_to_json(const Keys& keys);

// The record in file order without any whitespace: the reply text of the settings commands.
std::string settings_json_text(const Settings& settings);
// The record in file order, two blanks per level, no final line feed: the settings file.
std::string settings_file_text(const Settings& settings);

// "#" and six ASCII hexadecimal digits of either case.
bool is_hex_color(std::string_view text);

// A mascot part member: 1 to 24 of a-z, 0-9 and "-". A present but refused member adds
// "quor.<member> <value as compact JSON>".
std::string read_part_id(const json& quor, std::string_view member, std::string fallback,
                         std::vector<std::string>& problems);

// A key that must be one of two words. A present but refused key adds "<key> <value as compact JSON>".
std::string read_one_of(const json& input, std::string_view key, std::pair<std::string_view, std::string_view> words,
                        std::string fallback, std::vector<std::string>& problems);

// A text as it appears inside a problem: between double quotes, with \" \\ \t \r \n \0 and
// \u{hex} for other characters that do not print.
std::string quoted_literal(std::string_view text);

// The bubbles that the "hidden" list can name, for the settings page: one
// {"section", "group", "labels"} per group of the default menu order, in that order.
json bubble_groups_json();

}  // namespace quorla

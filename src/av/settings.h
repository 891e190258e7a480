// Readers of the settings the tool windows send: a setting that is missing or null takes its
// default, a present one is checked and clamped, a wrong one ends the tool with a sentence naming it.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quorla {

// A number clamped to [lower, upper]; the default comes back unclamped. "The setting {} must be a number.".
Result<double> read_number_setting(const nlohmann::json& settings, std::string_view key, double fallback, double lower,
                                   double upper);

// On/off: a JSON boolean. "The setting {} must be on or off.".
Result<bool> read_on_off_setting(const nlohmann::json& settings, std::string_view key, bool fallback);
// One of `allowed`, matched exactly. "Unknown {} \"{}\".", "The setting {} is not valid.".
Result<std::string> read_choice_setting(const nlohmann::json& settings, std::string_view key, std::string_view fallback,
                                        std::initializer_list<std::string_view> allowed);
// "#rrggbb" (spaces around allowed) to "0xRRGGBB". "The colour \"{}\" is not valid.", "The colour {} is not valid.".
Result<std::string> read_colour_setting(const nlohmann::json& settings, std::string_view key, std::string_view fallback);
std::optional<std::string> parse_hex_colour(std::string_view text);
// A list of at most 500 items; not given: none. "Too many items in {}.", "The setting {} must be a list.".
// The items point into `settings`.
Result<std::vector<const nlohmann::json*>> read_list_setting(const nlohmann::json& settings, std::string_view key);

// One step over the items of the "points" list: the next number clamped to 0..maximum, or the end.
struct PointWalk {
  const std::vector<const nlohmann::json*>* items = nullptr;
  std::size_t next = 0;
  std::optional<std::string> message;  // set when an item was not a finite number
};
std::optional<double> next_point_setting(PointWalk& walk, double maximum);
// All points in order, or "The setting points must be a number." at the first bad item.
Result<std::vector<double>> collect_points_setting(const std::vector<const nlohmann::json*>& items, double maximum);

}  // namespace quorla

/*
 * Reads single values out of a JSON settings object and checks their type before use. The readers
 * look their key up through one helper, so a missing key, a null and settings that are not an
 * object all lead to the default. A value of the wrong type gives an error that names the key, and
 * numbers out of range are clamped instead of refused. Lists are handed out as pointers into the
 * settings, which must therefore outlive them; the point functions walk such a list.
 */
#include "av/settings.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/text.h"

namespace quorla {
namespace {

// The pointer refers into `settings` and is good only while that object lives unchanged.
const nlohmann::json* setting(const nlohmann::json& settings, std::string_view key) {
  if (!settings.is_object()) return nullptr;
  auto it = settings.find(key);
  if (it == settings.end() || it->is_null()) return nullptr;
  return &*it;
}

constexpr std::size_t kMaxListItems = 500;

std::string must_be_number(std::string_view key) { return fmt::format("The setting {} must be a number.", key); }

}  // namespace

Result<double> read_number_setting(const nlohmann::json& settings, std::string_view key, double fallback, double lower,
                                   double upper) {
  const nlohmann::json* v = setting(settings, key);
  if (!v) return fallback;
  if (!v->is_number()) return fail(must_be_number(key));
  double value = v->get<double>();
  // NaN would pass through the min and max below unchanged, since comparisons with it are false.
  if (!std::isfinite(value)) return fail(must_be_number(key));
  // The upper bound is applied last, so it wins if the bounds cross: with 0 and -1 the result is
  // -1, where std::clamp would be undefined.
  return std::min(std::max(value, lower), upper);
}

Result<bool> read_on_off_setting(const nlohmann::json& settings, std::string_view key, bool fallback) {
  const nlohmann::json* v = setting(settings, key);
  if (!v) return fallback;
  if (!v->is_boolean()) return fail(fmt::format("The setting {} must be on or off.", key));
  return v->get<bool>();
}

Result<std::string> read_choice_setting(const nlohmann::json& settings, std::string_view key, std::string_view fallback,
                                        std::initializer_list<std::string_view> allowed) {
  const nlohmann::json* v = setting(settings, key);
  if (!v) return std::string(fallback);
  if (!v->is_string()) return fail(fmt::format("The setting {} is not valid.", key));
  const auto& word = v->get_ref<const std::string&>();
  for (auto a : allowed)
    if (a == word) return word;
  return fail(fmt::format("Unknown {} \"{}\".", key, word));
}

std::optional<std::string> parse_hex_colour(std::string_view text) {
  text = trim_space(text);
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::string out = "0x";
  for (char c : text.substr(1)) {
    // Upper case comes first so that one range check covers both cases: "#1a2b3c" gives
    // "0x1A2B3C".
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
    out += c;
  }
  return out;
}

Result<std::string> read_colour_setting(const nlohmann::json& settings, std::string_view key, std::string_view fallback) {
  const nlohmann::json* v = setting(settings, key);
  // A default that does not parse turns into black instead of an error.
  if (!v) return parse_hex_colour(fallback).value_or("0x000000");
  if (!v->is_string()) return fail(fmt::format("The colour {} is not valid.", key));
  auto colour = parse_hex_colour(v->get_ref<const std::string&>());
  if (!colour) return fail(fmt::format("The colour \"{}\" is not valid.", v->get_ref<const std::string&>()));
  return *colour;
}

Result<std::vector<const nlohmann::json*>> read_list_setting(const nlohmann::json& settings, std::string_view key) {
  const nlohmann::json* v = setting(settings, key);
  std::vector<const nlohmann::json*> items;
  if (!v) return items;
  if (!v->is_array()) return fail(fmt::format("The setting {} must be a list.", key));
  if (v->size() > kMaxListItems) return fail(fmt::format("Too many items in {}.", key));
  for (const auto& item : *v) items.push_back(&item);
  return items;
}

// No value means either the end of the list or a bad item; only walk.message tells them apart, so
// callers must look at it after the last step.
std::optional<double> next_point_setting(PointWalk& walk, double maximum) {
  if (!walk.items || walk.next >= walk.items->size()) return std::nullopt;
  const nlohmann::json& item = *(*walk.items)[walk.next++];
  if (!item.is_number() || !std::isfinite(item.get<double>())) {
    // Moving to the end makes later calls stop at once and keeps the message of the first bad
    // item.
    walk.next = walk.items->size();
    walk.message = must_be_number("points");
    return std::nullopt;
  }
  return std::min(std::max(item.get<double>(), 0.0), maximum);
}

// Points gathered before a bad item are dropped, so the caller gets the whole list or an error.
Result<std::vector<double>> collect_points_setting(const std::vector<const nlohmann::json*>& items, double maximum) {
  PointWalk walk{&items};
  std::vector<double> points;
  while (auto p = next_point_setting(walk, maximum)) points.push_back(*p);
  if (walk.message) return fail(*walk.message);
  return points;
}

}  // namespace quorla

#include "av/settings.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace quorla {
namespace {

const nlohmann::json* setting(const nlohmann::json& settings, std::string_view key) {
  if (!settings.is_object()) return nullptr;
  auto it = settings.find(key);
  if (it == settings.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string must_be_number(std::string_view key) { return fmt::format("The setting {} must be a number.", key); }

}  // namespace

Result<double> read_number_setting(const nlohmann::json& settings, std::string_view key, double fallback, double lower,
                                   double upper) {
  const nlohmann::json* v = setting(settings, key);
  if (!v) return fallback;
  if (!v->is_number()) return fail(must_be_number(key));
  double value = v->get<double>();
  if (!std::isfinite(value)) return fail(must_be_number(key));
  return std::min(std::max(value, lower), upper);
}

std::optional<double> next_point_setting(PointWalk& walk, double maximum) {
  if (!walk.items || !walk.items->is_array() || walk.next >= walk.items->size()) return std::nullopt;
  const nlohmann::json& item = (*walk.items)[walk.next++];
  if (!item.is_number() || !std::isfinite(item.get<double>())) {
    walk.next = walk.items->size();
    walk.message = must_be_number("points");
    return std::nullopt;
  }
  return std::min(std::max(item.get<double>(), 0.0), maximum);
}

Result<std::vector<double>> collect_points_setting(const nlohmann::json& items, double maximum) {
  PointWalk walk{&items};
  std::vector<double> points;
  while (auto p = next_point_setting(walk, maximum)) points.push_back(*p);
  if (walk.message) return fail(*walk.message);
  return points;
}

}  // namespace quorla

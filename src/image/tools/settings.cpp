// The image tools' settings readers.
#include "image/tools/settings.h"

#include <cmath>

#include <fmt/format.h>

namespace quorla {

namespace {

// A settings value that is not an object, null included, counts as having no keys, and a key
// holding null counts as absent. The pointer returned points into `settings`, so it holds only
// while that object lives unchanged.
const nlohmann::json* member(const nlohmann::json& settings, std::string_view key) {
  if (!settings.is_object()) return nullptr;
  auto it = settings.find(std::string(key));
  if (it == settings.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

// A missing key is a success holding an empty optional, so callers can tell it from a failure.
Result<std::optional<double>> read_optional_number(const nlohmann::json& settings, std::string_view key) {
  const nlohmann::json* v = member(settings, key);
  if (!v) return std::optional<double>();
  // The type test comes first because get throws on a value of another type.
  if (!v->is_number() || !std::isfinite(v->get<double>()))
    return fail(fmt::format("The {} setting is not a number.", key));
  return std::optional<double>(v->get<double>());
}

Result<std::optional<bool>> read_optional_switch(const nlohmann::json& settings, std::string_view key) {
  const nlohmann::json* v = member(settings, key);
  if (!v) return std::optional<bool>();
  if (!v->is_boolean()) return fail(fmt::format("The {} setting is not on or off.", key));
  return std::optional<bool>(v->get<bool>());
}

// Any string passes, even an empty one: the text is not compared with known formats here.
Result<std::optional<std::string>> read_format_setting(const nlohmann::json& settings) {
  const nlohmann::json* v = member(settings, "format");
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return fail("The format setting is not text.");
  return std::optional<std::string>(v->get<std::string>());
}

}  // namespace quorla

// Readers of the image tools' settings objects, shared by every tool: a number that may be absent,
// an on/off switch, and the "format" text. A null settings value holds no keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quorla {

// Absent or null: none; a finite JSON number; anything else "The {} setting is not a number.".
Result<std::optional<double>> read_optional_number(const nlohmann::json& settings, std::string_view key);
// Absent or null: none; true or false; anything else "The {} setting is not on or off.".
Result<std::optional<bool>> read_optional_switch(const nlohmann::json& settings, std::string_view key);
// "format": absent or null none; a text; anything else "The format setting is not text.".
Result<std::optional<std::string>> read_format_setting(const nlohmann::json& settings);

}  // namespace quorla

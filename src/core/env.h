// Developer and support switches read from the environment ("QUORLA_" then the former "VESKO_"
// prefix).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorla {

// QUORLA_<name> when set and valid UTF-8, else VESKO_<name> under the same rule. An empty value is present.
std::optional<std::string> env_override(std::string_view name);
// The same lookup without the UTF-8 test: the raw bytes of QUORLA_<name>, else VESKO_<name>.
std::optional<std::string> env_override_os(std::string_view name);

}  // namespace quorla

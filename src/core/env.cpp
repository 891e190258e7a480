/*
 * Looks a switch up under two prefixes in turn; the second is tried when the first is unset or, in
 * env_override alone, holds invalid UTF-8.
 */
#include "core/env.h"

#include <cstdlib>

#include "base/path_text.h"

namespace quorla {
namespace {

std::optional<std::string> lookup(std::string_view prefix, std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise, so the full name is
  // built here.
  std::string var(prefix);
  var.append(name);
  const char* value = std::getenv(var.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> env_override(std::string_view name) {
  if (auto v = lookup("QUORLA_", name); v && is_valid_utf8(*v)) return v;
  if (auto v = lookup("VESKO_", name); v && is_valid_utf8(*v)) return v;
  return std::nullopt;
}

std::optional<std::string> env_override_os(std::string_view name) {
  if (auto v = lookup("QUORLA_", name)) return v;
  return lookup("VESKO_", name);
}

}  // namespace quorla

// The text an ICC profile gives as its name.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quorla {

// The first readable "desc" tag's text (of type "desc" or "mluc"), else "Embedded". At most 100
// tag entries are looked at; nothing outside the profile is read.
std::string icc_profile_description(std::span<const std::uint8_t> profile);

}  // namespace quorla

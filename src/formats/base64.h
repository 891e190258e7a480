// Base64 both ways: a lenient decoder for the payloads of data: URIs (either alphabet, anything
// else skipped, "=" ends the data) and the padded standard encoding for writing them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorla {

std::vector<std::uint8_t> decode_base64_lenient(std::string_view text);
std::string encode_base64_padded(std::span<const std::uint8_t> bytes);

}  // namespace quorla

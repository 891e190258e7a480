// Conversions between mask bytes and float planes and the per-pixel combinations of planes that the
// AI tools' masks are built from. All arithmetic is in 32-bit floats in the order written here;
// callers compare and threshold the results, so the order is part of the contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace quorla {

inline constexpr std::uint32_t kNoPosition = 0xFFFFFFFFu;

// 1.0 where the byte is not 0. The first form takes the list over, so it is released at once.
std::vector<float> convert_mask_list_to_floats(std::vector<std::uint8_t>&& mask);
std::vector<float> convert_mask_bytes_to_floats(std::span<const std::uint8_t> mask);
std::vector<float> convert_bytes_to_floats(std::span<const std::uint8_t> bytes);
// 1 where the value is greater than 0 (NaN gives 0).
std::vector<std::uint8_t> convert_floats_to_mask_bytes(std::span<const float> values);
// 255 where the byte is 0, else 0.
std::vector<std::uint8_t> invert_mask_bytes(std::span<const std::uint8_t> mask);
// min(1, max(0, v)); NaN stays NaN.
std::vector<float> clamp_unit_floats(std::span<const float> values);
// Exact binary16 to float (signed zeros, subnormals, infinities, NaN payloads kept, quiet bit set).
float half_to_float(std::uint16_t word);
std::vector<float> collect_half_floats(std::span<const std::uint16_t> words);

// Inside the selection (s > 0): (v - 0.5) + (v - 0.5) clamped to 0..1; outside 0.
std::vector<float> collect_mask_weights(std::span<const float> soft, std::span<const float> selection,
                                        std::size_t start, std::size_t end);
// ((aR*R + aG*G) + aB*B) + b clamped to 0..1.
std::vector<float> collect_refine_values(std::span<const float> a_red, std::span<const float> a_green,
                                         std::span<const float> a_blue, std::span<const float> red,
                                         std::span<const float> green, std::span<const float> blue,
                                         std::span<const float> offset, std::size_t start, std::size_t end);
// 1.0 when w > 0.000001, the map has a position and the mask is set there.
std::vector<float> collect_masked_flags(std::span<const float> weights, std::span<const std::uint32_t> positions,
                                        std::span<const std::uint8_t> mask, std::size_t start, std::size_t end);
// (1 - w) * |a - b|.
std::vector<float> collect_weighted_differences(std::span<const float> a, std::span<const float> b,
                                                std::span<const float> weights, std::size_t start, std::size_t end);
// |a - b| for the indices the selector accepts, in index order.
std::vector<float> collect_mask_differences(std::span<const float> a, std::span<const float> b,
                                            const std::function<bool(std::size_t)>& accept, std::size_t start,
                                            std::size_t end);
// The first three bytes of every whole pixel of `pixel_size` bytes.
std::vector<std::uint8_t> collect_patch_pixels(std::span<const std::uint8_t> pixels, std::size_t pixel_size);

}  // namespace quorla

// The eraser's memory on disk: every computed step as a small file named after a digest of the step
// and of the chain before it, the chain starting at the photo's key (a digest of the photo file and
// the model). Undo, redo, a rebuilt chain and the final save read these instead of running models.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "image/ai/erase_models.h"
#include "image/ai/erase_patch.h"
#include "image/ai/erase_steps.h"

namespace quorla {

inline constexpr std::uint64_t kFnvStart = 0xcbf29ce484222325ull;
inline constexpr std::size_t kStepHeaderSize = 37;
inline constexpr std::uint32_t kMaxStepPatches = 10000;

// 64-bit FNV-1a.
struct Fnv1a {
  std::uint64_t value = kFnvStart;
  void bytes(std::span<const std::uint8_t> data);
  void text(std::string_view data);
  void byte(std::uint8_t b);
  void u64(std::uint64_t v);
  void f64(double v);
  std::string hex() const;  // 16 lower-case digits
};

// The path, 0xff, then (when readable) size, 0xff, modification time in nanoseconds as 16 bytes, 0xff.
void hash_file_identity(Fnv1a& digest, const std::filesystem::path& path);
// `behind`: the photo behind a cut-out, when the file is one and its photo is found.
std::string photo_erase_key(const std::filesystem::path& photo, EraseModel model,
                            const std::optional<std::filesystem::path>& behind);
// `cutout_model`: for a "cutout" step, the background remover's model file name or "none".
std::string erase_step_id(std::string_view previous, const EraseStep& step, std::string_view cutout_model);
bool is_step_id(std::string_view text);

std::string step_file_name(std::uint64_t index, std::string_view id);  // "erase-{index}-{id}.bin"

Status write_erase_step_file(const std::filesystem::path& path, std::string_view parent, std::uint8_t kind,
                             std::uint32_t width, std::uint32_t height, const std::vector<ErasePatch>& patches);

struct StepFile {
  std::string parent;
  std::uint8_t kind = 0;
  std::vector<ErasePatch> patches;
};
// The whole file's checks against the picture's size; none for any fault.
std::optional<StepFile> parse_erase_step_file(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                              std::uint32_t height);
std::optional<StepFile> read_erase_step_file(const std::filesystem::path& path, std::uint32_t width,
                                             std::uint32_t height);

struct StepHeader {
  std::string parent;
  std::uint8_t kind = 0;
};
// The first 37 bytes only, while walking a chain.
std::optional<StepHeader> parse_step_header(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                            std::uint32_t height);
std::optional<StepHeader> read_step_header(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height);

}  // namespace quorla

// What a presentation converts to: one typed table of the targets, each with its menu label, the
// extension it writes and how our own renderer makes it. The entry looks targets up here instead of
// comparing labels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "core/job_context.h"

namespace quorla {

struct SlidesTarget {
  std::string_view label;      // the menu's label: "PDF", "JPG", "PNG"
  std::string_view extension;  // without the dot
  // Draws the deck's bytes into the result and places it beside the source (or in the job's folder).
  ConverterResult (*make)(std::vector<std::uint8_t> file, const std::filesystem::path& source,
                          const SlidesTarget& target, const JobContext& job) = nullptr;
};

std::span<const SlidesTarget> slides_targets();
// The target with exactly this label, or null.
const SlidesTarget* find_slides_target(std::string_view label);

}  // namespace quorla

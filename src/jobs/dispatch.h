// Which converter family does a job's work: by the kind of its files, its menu section and its label.
// A conversion goes to the family's convert entry with the first input; anything else to its tool
// entry with a ToolRequest.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/job_context.h"
#include "core/tool_request.h"
#include "jobs/records.h"

namespace quorla {

enum class ConverterFamily : std::uint8_t { image, media, pdf, documents, slides, data };
inline constexpr std::size_t kFamilyCount = 6;

// Labels are compared byte for byte: only "PDF" sends a spreadsheet to the documents family.
ConverterFamily family_for(FileKind kind, std::string_view label);

using ConvertEntry =
    std::function<ConverterResult(const std::filesystem::path&, std::string_view, const JobContext&)>;
using ToolEntry = std::function<ConverterResult(const ToolRequest&, const JobContext&)>;

struct FamilyEntries {
  std::array<ConvertEntry, kFamilyCount> convert;  // indexed by ConverterFamily
  std::array<ToolEntry, kFamilyCount> tool;
  // The doubt score the background remover noted for an output (the image family's entry).
  std::function<std::optional<float>(const std::filesystem::path&)> take_cutout_doubt;
};

// The families' real entry points.
FamilyEntries real_family_entries();

// Replaces the entries for every worker (tests use fake families); set before jobs are submitted.
void set_family_entries(FamilyEntries entries);
std::shared_ptr<const FamilyEntries> family_entries();

// The settings a tool receives: the tool window's own, {"scale": n} for "Upscale" from the menu, else null.
nlohmann::json tool_settings_for(const JobRecord& job);

// Calls the job's family. Exceptions pass through: the running job's panic guard catches them.
ConverterResult dispatch_to_family(const JobRecord& job, const JobContext& context);

}  // namespace quorla

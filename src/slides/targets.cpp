// The presentation targets: one PDF of every shown slide, or one picture per slide.
#include "slides/targets.h"

#include <array>

#include "slides/pdf_output.h"
#include "slides/picture_output.h"

namespace quorla {

namespace {

// Adapts the PDF converter to the signature that SlidesTarget::make asks for; the table row itself
// is not needed here and stays unnamed.
ConverterResult make_pdf(std::vector<std::uint8_t> file, const std::filesystem::path& source, const SlidesTarget&,
                         const JobContext& job) {
  return convert_slides_to_pdf(std::move(file), source, job);
}

// Serves both picture rows: the chosen row's extension, "jpg" or "png", is what tells the shared
// converter which format to produce.
ConverterResult make_pictures(std::vector<std::uint8_t> file, const std::filesystem::path& source,
                              const SlidesTarget& target, const JobContext& job) {
  return convert_slides_to_pictures(std::move(file), source, target.extension, job);
}

constexpr std::array kTargets = {
    SlidesTarget{"PDF", "pdf", make_pdf},
    SlidesTarget{"JPG", "jpg", make_pictures},
    SlidesTarget{"PNG", "png", make_pictures},
};

}  // namespace

std::span<const SlidesTarget> slides_targets() { return kTargets; }

const SlidesTarget* find_slides_target(std::string_view label) {
  for (const auto& target : kTargets) {
    // Points into the static table, so the result outlives the call and is not the caller's to
    // free.
    if (target.label == label) return &target;
  }
  return nullptr;
}

}  // namespace quorla

// Presentations through the installed office suite (Impress standing in for PowerPoint), tried
// before our own renderer: its PDF kept for "PDF", or turned into pictures by the PDF page renderer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/job_context.h"

namespace quorla {

// What the Office road calls. `convert_to_pdf` unset: the office suite of core (office_convert_to_pdf).
// `render_pdf_pages` belongs to the PDF family, which this family does not include: the program fills
// it at start-up (unset, a picture target fails on the Office road and our own renderer draws).
struct SlidesOfficeRoad {
  std::function<Status(const std::filesystem::path& source, const std::filesystem::path& pdf, const CancelFlag& cancel)>
      convert_to_pdf;
  std::function<ConverterResult(const std::filesystem::path& pdf, const std::filesystem::path& source,
                                std::string_view extension, std::uint32_t dpi, const JobContext& job)>
      render_pdf_pages;
};
void set_slides_office_road(SlidesOfficeRoad road);

// The placed result of `source` for "pdf", "jpg" or "png", or a message. The scratch PDF is always
// deleted. When Office was stopped at one of its limits (its time, the memory ceiling), the job's
// note says so for what our own renderer then makes.
ConverterResult convert_presentation_with_office(const std::filesystem::path& source, std::string_view extension,
                                                 const JobContext& job);

// Whether LibreOffice may be handed the deck: the presentation loads as our renderer loads it, every
// slide its list names exists and parses, and no XML part of the package declares a document type
// (LibreOffice would read the entities it names, files included, and expand the ones it defines).
// The failure is never shown: our own renderer then answers for the deck.
Status check_deck_for_office(std::span<const std::uint8_t> file);

// Whether a failure of the Office road ends the job ("Cancelled.", a password) rather than handing it
// to our own renderer.
bool office_failure_ends_job(const std::string& message);

// The slide width in points from sldSz cx; none when it cannot be read or is not above 1 point.
std::optional<float> read_slide_width(std::span<const std::uint8_t> file);
// The resolution that renders a page of that width 1920 pixels wide: 138240 / width, 10..2400.
std::uint32_t slide_render_dpi(float width_points);

}  // namespace quorla

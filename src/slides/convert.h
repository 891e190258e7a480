// Entry points of the presentation family for the job system: one .pptx to one PDF, or to one
// picture per slide. When the Office stand-in is installed it converts first; otherwise, or when it
// fails for any reason but a cancel or a password, our own renderer draws the slides.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/progress.h"
#include "core/tool_request.h"

namespace quorla {

ConverterResult convert_presentation(const std::filesystem::path& input, std::string_view label, const ProgressSink& sink);
// Slides have no tools: "{} is not available for slides." with the tool's label.
ConverterResult format_slides_target_error(const ToolRequest& request, const ProgressSink& sink);
// Every tool-window query on a slides file: the same message with the query's kind.
Result<nlohmann::json> refuse_slides_query(std::string_view query_kind);

// The slide width in points from sldSz cx; none when it cannot be read or is not above 1 point.
std::optional<float> read_slide_width(std::span<const std::uint8_t> file);
// The resolution that renders a page of that width 1920 pixels wide: 138240 / width, 10..2400.
std::uint32_t slide_render_dpi(float width_points);

// The Office road: the stand-in's PDF of a presentation, and the PDF page renderer that turns it into
// pictures. Filled by the program (the PDF renderer belongs to another family); unset, the road
// fails and our own renderer draws.
struct SlidesOfficeRoad {
  std::function<Status(const std::filesystem::path& source, const std::filesystem::path& pdf, const CancelFlag& cancel)>
      convert_to_pdf;
  std::function<ConverterResult(const std::filesystem::path& pdf, const std::filesystem::path& source,
                                std::string_view extension, std::uint32_t dpi, const ProgressSink& sink)>
      render_pdf_pages;
};
void set_slides_office_road(SlidesOfficeRoad road);

}  // namespace quorla

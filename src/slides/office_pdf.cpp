// The Office road of the presentation family.
#include "slides/office_pdf.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "core/office/office.h"
#include "core/output.h"
#include "formats/office_package.h"
#include "base/os_error.h"
#include "slides/file_bytes.h"
#include "slides/package.h"
#include "slides/xml.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

std::mutex g_road_lock;
SlidesOfficeRoad g_road;

SlidesOfficeRoad office_road() {
  std::lock_guard lock(g_road_lock);
  return g_road;
}

}  // namespace

void set_slides_office_road(SlidesOfficeRoad road) {
  std::lock_guard lock(g_road_lock);
  g_road = std::move(road);
}

bool office_failure_ends_job(const std::string& message) {
  static constexpr std::string_view kPassword = "This file has a password.";
  return message == kCancelledText || message.rfind(kPassword, 0) == 0;
}

std::optional<float> read_slide_width(std::span<const std::uint8_t> file) {
  auto package = open_presentation_package(std::vector<std::uint8_t>(file.begin(), file.end()));
  if (!package) return std::nullopt;
  std::string main_part = "ppt/presentation.xml";
  for (const auto& [id, rel] : read_part_relationships(*package, "")) {
    if (rel.rel_type == "officeDocument") {
      main_part = rel.target;
      break;
    }
  }
  auto text = read_part_text(*package, main_part);
  if (!text) return std::nullopt;
  auto document = parse_xml_text(*text);
  if (!document) return std::nullopt;
  auto size = find_child_element(xml_root_element(**document), "sldSz");
  double emu = read_trimmed_number_attribute(size, "cx").value_or(9'144'000);
  float points = static_cast<float>(emu / 12700);
  if (!(points > 1.0f)) return std::nullopt;
  return points;
}

std::uint32_t slide_render_dpi(float width_points) {
  float dpi = std::round(138240.0f / width_points);
  std::uint32_t value = std::isnan(dpi) || dpi <= 0 ? 0 : dpi >= 4294967295.0f ? 4294967295u : std::uint32_t(dpi);
  return std::clamp<std::uint32_t>(value, 10, 2400);
}

ConverterResult convert_presentation_with_office(const fs::path& source, std::string_view extension,
                                                 const JobContext& job) {
  auto road = office_road();
  if (extension != "pdf" && !road.render_pdf_pages) return fail("The PDF page renderer is not available.");
  // A package beyond our readers' budgets is not handed over (our own renderer answers for it).
  if (auto fits = check_office_package(source); !fits) return fits.take_error();
  auto scratch = make_temp_path("pdf");
  if (!scratch) return scratch.take_error();
  struct RemoveScratch {
    fs::path path;
    ~RemoveScratch() { remove_file_quietly(path); }
  } remove_scratch{*scratch};

  Status converted = road.convert_to_pdf ? road.convert_to_pdf(source, *scratch, job.cancel_flag)
                                         : office_convert_to_pdf(OfficeApp::PowerPoint, source, *scratch, job.cancel_flag);
  if (!converted) return converted.take_error();
  if (extension == "pdf") {
    auto output = make_temp_output_path(source, "pdf", job);
    if (!output) return output.take_error();
    if (int e = move_file_across(*scratch, *output); e != 0) {
      remove_file_quietly(*output);
      return fail(fmt::format("Could not save the PDF.\n{}", os_error_text(e)));
    }
    return place_output_file(*output, source, "", "pdf", job);
  }
  std::optional<float> width;
  if (auto bytes = read_file_bytes(source)) width = read_slide_width(*bytes);
  return road.render_pdf_pages(*scratch, source, extension, slide_render_dpi(width.value_or(720)), job);
}

}  // namespace quorla

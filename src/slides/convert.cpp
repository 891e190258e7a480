// The presentation family's entry: the label, the Office road, and our own renderer.
#include "slides/convert.h"

#include <cmath>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "core/formats.h"
#include "core/output.h"
#include "slides/file_bytes.h"
#include "slides/package.h"
#include "slides/pdf_output.h"
#include "slides/picture_output.h"
#include "slides/xml.h"

namespace quorla {

namespace {

std::mutex g_road_lock;
SlidesOfficeRoad g_road;

SlidesOfficeRoad office_road() {
  std::lock_guard lock(g_road_lock);
  return g_road;
}

constexpr std::uint8_t kPowerPointBit = 2;

// The stand-in's PDF, copied out for "pdf" or rendered to pictures; the scratch PDF is always deleted.
ConverterResult run_office_road(const std::filesystem::path& source, std::string_view extension,
                                const ProgressSink& sink) {
  auto road = office_road();
  if (!road.convert_to_pdf) return fail("The Office road is not available.");
  auto pdf = make_temp_path("pdf");
  if (!pdf) return pdf.take_error();
  struct RemoveAtEnd {
    std::filesystem::path path;
    ~RemoveAtEnd() { remove_file_quietly(path); }
  } scratch_pdf{*pdf};

  if (auto converted = road.convert_to_pdf(source, *pdf, sink.cancel_flag); !converted) return converted.take_error();
  if (extension == "pdf") {
    auto out = make_temp_output_path(source, "pdf");
    if (!out) return out.take_error();
    std::error_code ec;
    std::filesystem::copy_file(*pdf, *out, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      remove_file_quietly(*out);
      return fail(fmt::format("Could not save the PDF.\n{}", ec.message()));
    }
    return place_output_file(*out, source, "", "pdf");
  }
  if (!road.render_pdf_pages) return fail("The PDF page renderer is not available.");
  std::optional<float> width;
  if (auto bytes = read_file_bytes(source)) width = read_slide_width(*bytes);
  return road.render_pdf_pages(*pdf, source, extension, slide_render_dpi(width.value_or(720)), sink);
}

bool ends_the_job(const std::string& office_message) {
  constexpr std::string_view kPassword = "This file has a password.";
  return office_message == kCancelledText || std::string_view(office_message).starts_with(kPassword);
}

}  // namespace

void set_slides_office_road(SlidesOfficeRoad road) {
  std::lock_guard lock(g_road_lock);
  g_road = std::move(road);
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

ConverterResult convert_presentation(const std::filesystem::path& input, std::string_view label,
                                     const ProgressSink& sink) {
  std::string_view extension;
  if (label == "PDF") extension = "pdf";
  else if (label == "JPG") extension = "jpg";
  else if (label == "PNG") extension = "png";
  else return fail(fmt::format("Slides cannot be converted to {}.", label));

  if (installed_office_apps() & kPowerPointBit) {
    auto office = run_office_road(input, extension, sink);
    if (office || ends_the_job(office.error())) return office;
    // Any other failure of the Office road is dropped: our own renderer takes over.
  }
  if (is_cancelled(sink)) return fail(kCancelledText);
  auto bytes = read_file_bytes(input);
  if (!bytes) return fail(fmt::format("Could not read the presentation.\n{}", bytes.error()));
  if (extension == "pdf") return convert_slides_to_pdf(std::move(*bytes), input, sink);
  return convert_slides_to_pictures(std::move(*bytes), input, extension, sink);
}

ConverterResult format_slides_target_error(const ToolRequest& request, const ProgressSink&) {
  return fail(fmt::format("{} is not available for slides.", request.tool));
}

Result<nlohmann::json> refuse_slides_query(std::string_view query_kind) {
  return fail(fmt::format("{} is not available for slides.", query_kind));
}

}  // namespace quorla

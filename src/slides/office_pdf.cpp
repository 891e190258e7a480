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
#include "slides/presentation.h"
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

// How far into an XML part its prolog may reach (declaration, comments, instructions, a document
// type) before its root element: a longer prolog is taken for one that hides a document type.
constexpr std::uint64_t kPrologBytes = 1 << 20;

// Whether the start of an XML text declares a document type before its root element; a text whose
// root is not found in `head` counts as one that does.
bool prolog_declares_doctype(std::string head) {
  // A UTF-16 part: its ASCII characters are what the prolog is made of.
  if (head.size() >= 2 && ((head[0] == '\xFF' && head[1] == '\xFE') || (head[0] == '\xFE' && head[1] == '\xFF'))) {
    std::string ascii;
    for (std::size_t i = 2; i < head.size(); ++i) {
      if (head[i] != '\0') ascii += head[i];
    }
    head = std::move(ascii);
  }
  std::size_t at = 0;
  if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
  auto starts = [&](std::string_view what) {
    if (head.size() - at < what.size()) return false;
    for (std::size_t i = 0; i < what.size(); ++i) {
      char c = head[at + i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != what[i]) return false;
    }
    return true;
  };
  while (at < head.size()) {
    const char c = head[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
    } else if (starts("<?")) {
      auto end = head.find("?>", at + 2);
      if (end == std::string::npos) return true;
      at = end + 2;
    } else if (starts("<!--")) {
      auto end = head.find("-->", at + 4);
      if (end == std::string::npos) return true;
      at = end + 3;
    } else if (starts("<!DOCTYPE")) {
      return true;
    } else {
      return false;  // the root element, or no XML at all (our parser refuses that itself)
    }
  }
  return true;
}

bool is_xml_part_name(std::string_view name) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  };
  const std::string n = lower(name);
  return n.ends_with(".xml") || n.ends_with(".rels") || n.ends_with(".vml");
}

}  // namespace

Status check_deck_for_office(std::span<const std::uint8_t> file) {
  auto loaded = load_presentation(std::vector<std::uint8_t>(file.begin(), file.end()), nullptr);
  if (!loaded) return loaded.take_error();
  for (const auto& slide : loaded->slide_list) {
    if (!loaded->info.parts.contains(slide)) return fail(fmt::format("This presentation is damaged.\n{} cannot be read", slide));
  }
  if (loaded->slide_list.empty()) return fail("This presentation has no slides.");
  auto archive = ZipArchive::open_borrowed(file);
  if (!archive) return archive.take_error();
  for (const ZipEntry& entry : archive->entries()) {
    if (!is_xml_part_name(entry.name)) continue;
    auto head = archive->read(entry, kPrologBytes);
    if (!head) continue;  // unreadable: no reader, ours or the office suite's, gets anything from it
    if (prolog_declares_doctype(std::string(head->begin(), head->end()))) {
      return fail(fmt::format("This presentation is damaged.\n{} declares a document type", entry.name));
    }
  }
  return {};
}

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
  // A package beyond our readers' budgets, or one our renderer would not draw as it stands, is not
  // handed over (our own renderer answers for it).
  if (auto fits = check_office_package(source); !fits) return fits.take_error();
  auto bytes = read_file_bytes(source);
  if (!bytes) return fail(fmt::format("Could not read the presentation.\n{}", bytes.error()));
  if (auto deck = check_deck_for_office(*bytes); !deck) return deck.take_error();
  const std::optional<float> width = extension == "pdf" ? std::nullopt : read_slide_width(*bytes);
  *bytes = {};  // not held while the office suite works
  auto scratch = make_temp_path("pdf");
  if (!scratch) return scratch.take_error();
  struct RemoveScratch {
    fs::path path;
    ~RemoveScratch() { remove_file_quietly(path); }
  } remove_scratch{*scratch};

  Status converted = road.convert_to_pdf ? road.convert_to_pdf(source, *scratch, job.cancel_flag)
                                         : office_convert_to_pdf(OfficeApp::PowerPoint, source, *scratch, job.cancel_flag);
  if (!converted) {
    // Our own renderer takes over; the result says why when Office was stopped at a limit.
    job.add_note(office_stop_note(converted.error(), extension == "pdf" ? "this PDF" : "these pictures"));
    return converted.take_error();
  }
  if (extension == "pdf") {
    auto output = make_temp_output_path(source, "pdf", job);
    if (!output) return output.take_error();
    if (int e = move_file_across(*scratch, *output); e != 0) {
      remove_file_quietly(*output);
      return fail(fmt::format("Could not save the PDF.\n{}", os_error_text(e)));
    }
    return place_output_file(*output, source, "", "pdf", job);
  }
  return road.render_pdf_pages(*scratch, source, extension, slide_render_dpi(width.value_or(720)), job);
}

}  // namespace quorla

// Entry points of the PDF family: conversions, the tool dispatch and page pictures for other
// converters. All work is delegated; the settings every tool shares are read here first, so a bad
// setting leaves nothing behind.
#include "pdf/convert.h"

#include <fmt/format.h>

#include "core/menu_order.h"
#include "pdf/compress.h"
#include "pdf/lib.h"
#include "pdf/merge.h"
#include "pdf/meta.h"
#include "pdf/pages.h"
#include "pdf/render.h"
#include "pdf/text.h"

namespace quorla {
namespace {

// Both entry points that take a name look it up in one constant table of labels, so a row added
// there is offered to conversions and tools alike. A conversion stops at that table and passes no
// password. A tool request first has its paths made absolute and its password setting read, then
// tries the table, then the tools compared by name. Errors from reading settings return before any
// worker is called, and a name that matches nothing ends in a failure message.
constexpr std::uint32_t kPictureDpi = 300;

// What a PDF converts to, from the menu (without a password) or from its tool window: the label,
// the extension of what it writes, and how it is made.
struct PdfTarget {
  std::string_view label;
  std::string_view extension;
  // Receives its own row, so one function can serve several labels: the JPG and PNG rows share
  // make_pictures and differ only in the extension it reads.
  ConverterResult (*make)(const std::filesystem::path& input, const PdfTarget& target, const PdfPassword& password,
                          const JobContext& job);
};

ConverterResult make_pictures(const std::filesystem::path& input, const PdfTarget& target,
                              const PdfPassword& password, const JobContext& job) {
  // The input is passed twice because the second path is the one the pictures are named and placed
  // after.
  return render_pdf_to_images(input, input, target.extension, kPictureDpi, password, job);
}

ConverterResult make_text(const std::filesystem::path& input, const PdfTarget&, const PdfPassword& password,
                          const JobContext& job) {
  return extract_pdf_text(input, password, job);
}

constexpr PdfTarget kTargets[] = {
    {"JPG", "jpg", make_pictures},
    {"PNG", "png", make_pictures},
    {"TXT", "txt", make_text},
};

// The match is exact and case-sensitive: "JPG" finds the first row, "jpg" gives null. The pointer
// refers to the static table, so it stays valid after the return.
const PdfTarget* find_target(std::string_view label) {
  for (const auto& t : kTargets)
    if (t.label == label) return &t;
  return nullptr;
}

}  // namespace

ConverterResult convert_pdf(const std::filesystem::path& input, std::string_view label, const JobContext& job) {
  const auto path = absolute_input(input);
  if (const PdfTarget* target = find_target(label)) return target->make(path, *target, std::nullopt, job);
  return fail(fmt::format("Quorla cannot turn a PDF into {} yet.", label));
}

ConverterResult run_pdf_tool(const ToolRequest& request, const JobContext& job) {
  std::vector<std::filesystem::path> inputs;
  inputs.reserve(request.inputs.size());
  for (const auto& p : request.inputs) inputs.push_back(absolute_input(p));
  // Must come before inputs.front() below, which is undefined on an empty vector.
  if (inputs.empty()) return fail("No file was given.");
  auto password = read_pdf_password_setting(request.settings);
  if (!password) return password.take_error();
  const auto& tool = request.tool;
  const auto& first = inputs.front();

  // Only Merge uses the whole list; the other tools work on the first input and ignore the rest.
  if (const PdfTarget* target = find_target(tool)) return target->make(first, *target, *password, job);
  if (tool == "Metadata" || tool == "Remove metadata") {
    auto edit = parse_metadata_edit(request.settings, tool);
    if (!edit) return edit.take_error();
    return edit_pdf_metadata(first, *password, *edit, tool_suffix(tool), job);
  }
  if (tool == "Compress") {
    auto preset = read_compress_preset(request.settings);
    if (!preset) return preset.take_error();
    return compress_pdf(first, *password, preset->pixels_per_inch, preset->quality, job);
  }
  if (tool == "Pages") return edit_pdf_pages(first, *password, request.settings, job);
  if (tool == "Split pages") return split_pdf_pages(first, *password, job);
  if (tool == "Merge") {
    // Needs the input count as well as the shared password read above.
    auto passwords = read_merge_passwords(request.settings, inputs.size(), *password);
    if (!passwords) return passwords.take_error();
    return merge_pdfs(inputs, *passwords, job);
  }
  return fail(fmt::format("{} does not work on PDFs.", tool));
}

ConverterResult render_pdf_pages(const std::filesystem::path& input, const std::filesystem::path& base,
                                 std::string_view format, std::uint32_t dpi, const JobContext& job) {
  return render_pdf_to_images(absolute_input(input), absolute_input(base), format, dpi, std::nullopt, job);
}

}  // namespace quorla

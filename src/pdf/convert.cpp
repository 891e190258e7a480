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

constexpr std::uint32_t kPictureDpi = 300;

}  // namespace

ConverterResult convert_pdf(const std::filesystem::path& input, std::string_view label, const JobContext& job) {
  const auto path = absolute_input(input);
  if (label == "JPG") return render_pdf_to_images(path, path, "jpg", kPictureDpi, std::nullopt, job);
  if (label == "PNG") return render_pdf_to_images(path, path, "png", kPictureDpi, std::nullopt, job);
  if (label == "TXT") return extract_pdf_text(path, std::nullopt, job);
  return fail(fmt::format("Quorla cannot turn a PDF into {} yet.", label));
}

ConverterResult run_pdf_tool(const ToolRequest& request, const JobContext& job) {
  std::vector<std::filesystem::path> inputs;
  inputs.reserve(request.inputs.size());
  for (const auto& p : request.inputs) inputs.push_back(absolute_input(p));
  if (inputs.empty()) return fail("No file was given.");
  auto password = read_pdf_password_setting(request.settings);
  if (!password) return password.take_error();
  const auto& tool = request.tool;
  const auto& first = inputs.front();

  if (tool == "TXT") return extract_pdf_text(first, *password, job);
  if (tool == "JPG") return render_pdf_to_images(first, first, "jpg", kPictureDpi, *password, job);
  if (tool == "PNG") return render_pdf_to_images(first, first, "png", kPictureDpi, *password, job);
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

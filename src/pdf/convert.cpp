// Entry points of the PDF family: conversions, the tool dispatch and page pictures for other
// converters. All work is delegated; the settings every tool shares are read here first, so a bad
// setting leaves nothing behind.
#include "pdf/convert.h"

#include <fmt/format.h>

#include "pdf/lib.h"
#include "pdf/render.h"
#include "pdf/text.h"

namespace quorla {
namespace {

constexpr std::uint32_t kPictureDpi = 300;

// Tools whose issues have not landed yet keep the family's answer for a tool it does not run.
ConverterResult not_yet(const ToolRequest& request) {
  return fail(fmt::format("{} does not work on PDFs.", request.tool));
}

}  // namespace

ConverterResult convert_pdf(const std::filesystem::path& input, std::string_view label, const ProgressSink& sink) {
  const auto path = absolute_input(input);
  if (label == "JPG") return render_pdf_to_images(path, path, "jpg", kPictureDpi, std::nullopt, sink);
  if (label == "PNG") return render_pdf_to_images(path, path, "png", kPictureDpi, std::nullopt, sink);
  if (label == "TXT") return extract_pdf_text(path, std::nullopt, sink);
  return fail(fmt::format("Quorla cannot turn a PDF into {} yet.", label));
}

ConverterResult run_pdf_tool(const ToolRequest& request, const ProgressSink& sink) {
  std::vector<std::filesystem::path> inputs;
  inputs.reserve(request.inputs.size());
  for (const auto& p : request.inputs) inputs.push_back(absolute_input(p));
  if (inputs.empty()) return fail("No file was given.");
  auto password = read_pdf_password_setting(request.settings);
  if (!password) return password.take_error();
  const auto& tool = request.tool;
  const auto& first = inputs.front();

  if (tool == "TXT") return extract_pdf_text(first, *password, sink);
  if (tool == "JPG") return render_pdf_to_images(first, first, "jpg", kPictureDpi, *password, sink);
  if (tool == "PNG") return render_pdf_to_images(first, first, "png", kPictureDpi, *password, sink);
  if (tool == "Pages" || tool == "Merge" || tool == "Split pages" || tool == "Compress" || tool == "Metadata" ||
      tool == "Remove metadata")
    return not_yet(request);
  return fail(fmt::format("{} does not work on PDFs.", tool));
}

ConverterResult render_pdf_pages(const std::filesystem::path& input, const std::filesystem::path& base,
                                 std::string_view format, std::uint32_t dpi, const ProgressSink& sink) {
  return render_pdf_to_images(absolute_input(input), absolute_input(base), format, dpi, std::nullopt, sink);
}

}  // namespace quorla

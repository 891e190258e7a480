// Metadata rows and detection.
#include "image/queries/metadata_query.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "core/file_kinds.h"
#include "core/vision/faces.h"
#include "core/vision/ocr.h"
#include "image/job.h"
#include "image/meta.h"
#include "image/pixels/collectors.h"
#include "image/queries/icc_text.h"
#include "image/queries/probe.h"
#include "image/queries/proxy.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

nlohmann::json file_row(std::string_view key, std::string_view label, std::string_view value) {
  return metadata_field_json(key, label, value, false, false);
}

}  // namespace

std::string file_size_text(std::uint64_t bytes) {
  // Rounding up lets 1 byte show as 1 KB and 1048575 bytes as 1024 KB; only 0 bytes give 0 KB.
  if (bytes < 1048576) return fmt::format("{} KB", (bytes + 1023) / 1024);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

Result<nlohmann::json> answer_metadata_query(const fs::path& source, const ProgressSink& sink) {
  const std::string extension = lowercase_extension(source);
  std::error_code ec;
  const std::uintmax_t file_size = fs::file_size(source, ec);
  // A file size that cannot be read shows as 0 KB and does not stop the query.
  const std::uint64_t size = ec ? 0 : file_size;
  auto header = read_image_header(source, sink);
  if (!header) return header.take_error();
  std::vector<std::uint8_t> content;
  // For SVG and BMP the content stays empty, so read_photo_metadata is given no bytes to search.
  if (extension != "svg" && extension != "bmp") {
    auto bytes = read_image_file(source);
    if (!bytes) return bytes.take_error();
    content = std::move(*bytes);
  }
  const PhotoMetadata meta = read_photo_metadata(content, extension);
  // The file's bytes end here, so meta has to own whatever the rows below take from it.
  content = {};
  nlohmann::json rows = nlohmann::json::array();
  rows.push_back(file_row("file:name", "Name", source.has_filename() ? path_text(source.filename()) : ""));
  rows.push_back(file_row("file:format", "Format", header->format));
  rows.push_back(file_row("file:size", "Size", fmt::format("{} x {} pixels", header->width, header->height)));
  rows.push_back(file_row("file:bytes", "File size", file_size_text(size)));
  if (meta.icc) rows.push_back(file_row("file:icc", "Colour profile", icc_profile_description(*meta.icc)));
  return list_photo_metadata(meta, rows);
}

Result<nlohmann::json> answer_detect_query(const fs::path& source, std::uint64_t index, const nlohmann::json& arguments,
                                           const fs::path& editor_folder, const ProgressSink& sink) {
  const auto what = arguments.is_object() ? arguments.find("what") : arguments.end();
  // Arguments that are not an object, lack "what" or hold something other than these two words
  // leave both flags false and are refused before a preview is made.
  const bool faces = what != arguments.end() && *what == "faces";
  const bool text = what != arguments.end() && *what == "text";
  if (!faces && !text) return fail("Quorla can find faces or text.");
  // Boxes are found in preview pixels. An 8192 x 4096 picture has a 2048 x 1024 preview at scale
  // 0.25, so they are multiplied by 1 / 0.25 = 4, and x = 100 becomes 400.
  auto proxy = make_image_proxy(source, index, 2048, editor_folder, sink);
  if (!proxy) return proxy.take_error();
  std::vector<FaceBox> found;
  if (faces) {
    auto detected = detect_faces_default(proxy->path);
    if (!detected) return detected.take_error();
    found = std::move(*detected);
  } else {
    auto words = ocr_image(proxy->path);
    if (!words) return words.take_error();
    // Words are brought into the same box type as faces, so both are scaled and written by the
    // code below.
    found = collect_found_boxes(std::move(*words));
  }
  // Back from the preview's pixels to the picture's own.
  nlohmann::json boxes = collect_found_items_json(found, 1.0 / proxy->scale);
  return nlohmann::json{{"boxes", std::move(boxes)}};
}

}  // namespace quorla

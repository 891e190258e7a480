// The photo behind a cut-out.
#include "image/cutout/original.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "core/job_context.h"
#include "core/menu_order.h"
#include "core/output.h"
#include "image/pixels/cutouts.h"
#include "image/queries/probe.h"
#include "image/queries/proxy.h"

namespace quorla {
namespace {

// Finds the photo a cut-out came from by its file name, answers the query about that photo, and
// puts a finished cut-out in place. The query calls find_cutout_source first, then compares the
// two headers, and makes a preview last, when the sizes agree. Saving is separate: a plain rename,
// with a copy and a second rename as the fallback.
std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

std::optional<std::filesystem::path> find_cutout_source(const std::filesystem::path& cutout) {
  const std::string stem = cutout.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) return std::nullopt;
  const std::string_view marker = tool_suffix("Remove background");
  // The last marker counts, so "cat (no background) (no background)" gives the stem "cat (no
  // background)": one step back, not the first photo of the chain.
  const std::size_t at = stem.rfind(marker);
  if (at == std::string::npos) return std::nullopt;
  const std::filesystem::path folder = cutout.parent_path();
  if (folder.empty()) return std::nullopt;
  auto candidates = collect_sibling_images(folder, cutout, std::string_view(stem).substr(0, at));
  if (candidates.empty()) return std::nullopt;
  sort_newest_first(candidates);
  return candidates.front();
}

Result<nlohmann::json> answer_original_query(const std::filesystem::path& cutout, std::uint32_t longest_side,
                                             const std::filesystem::path& editor_folder, const ProgressSink& sink) {
  nlohmann::json answer = {{"url", nullptr}};
  const auto photo = find_cutout_source(cutout);
  if (!photo) return answer;
  auto cut_header = read_image_header(cutout, sink);
  if (!cut_header) return cut_header.take_error();
  auto photo_header = read_image_header(*photo, sink);
  if (!photo_header) return photo_header.take_error();
  // Pixels of the two pictures correspond one to one only at equal sizes, so a resized cut-out
  // gets a reason instead of a preview.
  if (cut_header->width != photo_header->width || cut_header->height != photo_header->height) {
    answer["why"] = "size";
    return answer;
  }
  auto proxy = make_image_proxy(*photo, 1, longest_side, editor_folder, sink);
  if (!proxy) return proxy.take_error();
  answer["file"] = path_text(proxy->path);
  answer["width"] = proxy->width;
  answer["height"] = proxy->height;
  return answer;
}

Status replace_cutout_file(const std::filesystem::path& finished, const std::filesystem::path& cutout) {
  if (std::rename(finished.c_str(), cutout.c_str()) == 0) return {};
  // With the copy beside the cut-out, the second rename stays in one folder and swaps the file in
  // whole; copying straight onto the cut-out could leave it half written.
  auto scratch = make_temp_output_path(cutout, "png", null_job_context());
  if (!scratch) return scratch.take_error();
  // Takes the error by value, so errno is read before the clean-up can change it.
  auto failed = [&](int error) {
    remove_file_quietly(*scratch);
    return fail(fmt::format("Could not save the cut-out.\n{}: {}", path_text(cutout), system_text(error)));
  };
  std::error_code ec;
  std::filesystem::copy_file(finished, *scratch, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return failed(ec.value());
  if (std::rename(scratch->c_str(), cutout.c_str()) != 0) return failed(errno);
  return {};
}

}  // namespace quorla

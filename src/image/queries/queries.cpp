// The query dispatcher: the checks every kind shares come first, so even an unknown kind needs a
// readable index, a usable editor folder and an existing input file.
#include "image/queries/queries.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "base/text.h"
#include "image/ai/entries.h"
#include "core/file_kinds.h"
#include "image/decode.h"
#include "image/job.h"
#include "image/picture_check.h"
#include "image/queries/estimate.h"
#include "image/queries/metadata_query.h"
#include "image/queries/probe.h"
#include "image/queries/proxy.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEmptyPath = "cannot make an empty path absolute";

const nlohmann::json* find_key(const nlohmann::json& arguments, const char* key) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(key);
  return it == arguments.end() || it->is_null() ? nullptr : &*it;
}

// The platform's full-path resolution: joins a relative path to the working folder, touching no file.
Result<fs::path> absolute_without_disk(const fs::path& path) {
  if (path.empty()) return fail(kEmptyPath);
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return fail(ec.message());
  return absolute;
}

}  // namespace

Result<std::uint64_t> read_query_index(const nlohmann::json& arguments) {
  const nlohmann::json* index = find_key(arguments, "index");
  if (!index) return std::uint64_t{0};
  if (index->is_number_unsigned()) return index->get<std::uint64_t>();
  if (index->is_number_integer() && index->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(index->get<std::int64_t>());
  return fail("The file number is not readable.");
}

Result<std::uint32_t> read_proxy_side(const nlohmann::json& arguments) {
  const nlohmann::json* max = find_key(arguments, "max");
  if (!max) return std::uint32_t{2048};
  if (!max->is_number()) return fail("The proxy size is not a number.");
  const double value = max->get<double>();
  if (!std::isfinite(value)) return fail("The proxy size is not a number.");
  return static_cast<std::uint32_t>(std::trunc(std::clamp(value, 64.0, 8192.0)));
}

Result<nlohmann::json> answer_image_query(std::string_view kind, const std::vector<fs::path>& inputs,
                                          const nlohmann::json& arguments, const fs::path& editor_folder,
                                          const ProgressSink& sink) {
  auto index = read_query_index(arguments);
  if (!index) return index.take_error();
  auto folder = absolute_without_disk(editor_folder);
  if (!folder) return fail(fmt::format("Could not use the editor folder.\n{}", folder.error()));
  if (*index >= inputs.size()) return fail("There is no file with that number.");
  const fs::path& chosen = inputs[*index];
  auto input = absolute_without_disk(chosen);
  if (!input) return fail(make_unreadable_file_error(chosen, input.error()));
  std::error_code ec;
  if (!fs::is_regular_file(*input, ec)) {
    return fail(make_unreadable_file_error(*input, "not found: " + path_text(*input)));
  }

  static constexpr std::string_view kKinds[] = {"probe", "proxy", "estimate", "metadata", "detect", "erase", "original"};
  if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds))
    return fail(fmt::format("Unknown query {}.", utf8_prefix(kind, 40)));
  // Every window asks about its picture before it shows anything of it: one that cannot be read
  // whole gets the answer conversion and the tools give.
  if (auto st = check_picture_file(*input); !st) return st.take_error();
  // The probe, the Metadata read and the size estimate may answer from the header (an estimate of a
  // TIFF's or a BMP's own size, or a refusal by its kind): of a kind whose picture data the check
  // does not read, they ask the decoder first, so that they refuse what conversion refuses.
  if ((kind == "probe" || kind == "metadata" || kind == "estimate") && decode_is_checked(lowercase_extension(*input)))
    if (auto st = check_picture_decodes(*input, *input, job_context_with_folder(sink, std::nullopt)); !st)
      return st.take_error();

  if (kind == "probe") {
    auto header = read_image_header(*input, sink);
    if (!header) return header.take_error();
    return image_header_json(*header);
  }
  if (kind == "proxy") {
    auto side = read_proxy_side(arguments);
    if (!side) return side.take_error();
    auto proxy = make_image_proxy(*input, *index, *side, *folder, sink);
    if (!proxy) return proxy.take_error();
    return image_proxy_json(*proxy);
  }
  if (kind == "estimate") {
    const nlohmann::json* params = find_key(arguments, "params");
    return estimate_compressed_size(*input, *index, params ? *params : nlohmann::json(), *folder, sink);
  }
  if (kind == "metadata") return answer_metadata_query(*input, sink);
  if (kind == "detect") return answer_detect_query(*input, *index, arguments, *folder, sink);
  if (kind == "erase") return eraser_session_query(*input, *index, arguments, *folder, sink);
  if (kind == "original") {
    auto side = read_proxy_side(arguments);
    if (!side) return side.take_error();
    return proxy_of_original(*input, *side, *folder, sink);
  }
  return fail(fmt::format("Unknown query {}.", utf8_prefix(kind, 40)));
}

}  // namespace quorla

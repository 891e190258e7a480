// The image conversion: open the job, decode to the intermediate, encode the target, place the
// result. The job's scratch files go when the job record does, on every way out.
#include "image/convert.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/file_kinds.h"
#include "image/ai/erase_session.h"
#include "image/cutout/remove_background.h"
#include "image/job.h"
#include "image/pixels/row_workers.h"
#include "image/targets.h"
#include "image/queries/queries.h"
#include "image/tools/runner.h"

namespace quorla {

ConverterResult convert_image(const std::filesystem::path& input, std::string_view label, const JobContext& context) {
  ConverterResult result = [&]() -> ConverterResult {
    auto job = open_image_job(input, context);
    if (!job) return job.take_error();
    // The label is refused before anything is decoded; the job ends (and its scratch goes) here.
    const ImageTarget* target = find_image_target(label);
    if (!target) return fail(fmt::format("Quorla cannot make {} files from images.", label));
    job->failure = fmt::format("Could not make the {} file.", label);
    return target->make(*job, *target);
  }();
  if (result) context.report(1.0f);
  return result;
}

ConverterResult forward_image_tool_job(const ToolRequest& request, const JobContext& job) {
  try {
    return run_image_tool_request(request, job);
  } catch (const ScopedThreadPanic&) {
    // The worker's own failure was logged where it happened.
    return fail(std::string("Something went wrong.\n") + kScopedThreadPanicked);
  }
}

std::optional<float> take_cutout_doubt_shim(const std::filesystem::path& output) { return take_cutout_doubt(output); }

Result<nlohmann::json> forward_image_query(std::string_view kind, const std::vector<std::filesystem::path>& inputs,
                                           const nlohmann::json& arguments,
                                           const std::optional<std::filesystem::path>& editor_folder,
                                           const CancelFlag& cancel) {
  return answer_image_query(kind, inputs, arguments, editor_folder.value_or(std::filesystem::path()),
                            ProgressSink{nullptr, cancel});
}

void forward_eraser_forget(const std::filesystem::path& path) { forget_eraser_state(path); }

}  // namespace quorla

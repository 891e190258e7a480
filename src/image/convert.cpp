// The image conversion: open the job, decode to the intermediate, encode the target, place the
// result. The job's scratch files go when the job record does, on every way out.
#include "image/convert.h"

#include <fmt/format.h>

#include "core/file_kinds.h"
#include "image/decode.h"
#include "image/encode.h"
#include "image/job.h"
#include "image/pdf_target.h"
#include "image/pixels/row_workers.h"
#include "image/tools/runner.h"

namespace quorla {

namespace {

// The labels an image converts to, and whether decoding keeps 16-bit samples for them.
struct ImageTarget {
  std::string_view label;
  bool keeps_16_bit;
};
constexpr ImageTarget kImageTargets[] = {{"JPG", false},  {"PNG", true},  {"WEBP", false}, {"HEIC", false},
                                         {"TIFF", true},  {"AVIF", false}, {"BMP", false},  {"PDF", false}};

const ImageTarget* find_target(std::string_view label) {
  for (const auto& t : kImageTargets)
    if (t.label == label) return &t;
  return nullptr;
}

ConverterResult convert_in_job(ImageJob& job, std::string_view label, const ProgressSink& sink) {
  const ImageTarget* target = find_target(label);
  const auto extension = extension_of_format(label);
  if (!target || !extension) return fail(fmt::format("Quorla cannot make {} files from images.", label));
  const std::string failure = fmt::format("Could not make the {} file.", label);

  if (label == "PDF") return convert_image_to_pdf(job, sink, failure);

  auto decoded = load_image_to_vfile(job.input, sink, job, {target->keeps_16_bit, true, failure});
  if (!decoded) return decoded.take_error();
  auto scratch = new_output_temp_path(job, *extension);
  if (!scratch) return scratch.take_error();
  if (auto st = save_image_as(decoded->path, decoded->info, label, *scratch, job.input, EncodeOptions{}, sink, job, failure); !st)
    return st.take_error();
  return place_image_output(job, *scratch, "", *extension);
}

}  // namespace

ConverterResult convert_image(const std::filesystem::path& input, std::string_view label, const JobContext& context) {
  ConverterResult result = [&]() -> ConverterResult {
    auto job = open_image_job(input, context);
    if (!job) return job.take_error();
    // The label is refused before anything is decoded; the job ends (and its scratch goes) here.
    return convert_in_job(*job, label, context);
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

std::optional<float> take_cutout_doubt_shim(const std::filesystem::path&) { return std::nullopt; }

Result<nlohmann::json> forward_image_query(std::string_view kind, const std::vector<std::filesystem::path>&,
                                           const nlohmann::json&, const std::optional<std::filesystem::path>&,
                                           const CancelFlag&) {
  return fail(fmt::format("Unknown query {}", kind));
}

void forward_eraser_forget(const std::filesystem::path&) {}

}  // namespace quorla

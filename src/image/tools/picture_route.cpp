// The picture route of "Mark up" and "Collage".
#include "image/tools/picture_route.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/text.h"
#include "core/file_kinds.h"
#include "core/media_inputs.h"
#include "core/output.h"
#include "core/vendor.h"
#include "image/decode.h"
#include "image/helper_runs.h"
#include "image/picture_check.h"
#include "image/svg_check.h"
#include "image/tools/hide_boxes.h"
#include "image/tools/save.h"
#include "image/tools/settings.h"

namespace quorla {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Turns an SVG scene and the pictures it names into one rendered image file. `run_picture_route`
// checks scene, size and format, collects the references in the scene and resolves each to a
// `Picture` stored under its reference text. For a mark-up the first input is decoded once, its
// boxes are hidden and it becomes a PNG before the references are walked; collage inputs go
// through `load_input_picture`, and files of the tool window through `resolve_cache_picture`. One
// job, opened on the first input, collects the scratch files of all these steps. The finished tree
// is drawn at the asked size and saved.
constexpr std::size_t kLargestScene = 1048576;
// Limit on width times height in pixels. Sides are clamped to 30000 first, so the largest product
// is 900,000,000, which is refused; 20000 by 10000 is exactly the limit and passes.
constexpr std::uint64_t kLargestPicture = 200'000'000;
// In bytes: 200 times 1,048,576. A file of exactly this size is still accepted.
constexpr std::uintmax_t kLargestCacheFile = 209'715'200;
constexpr std::string_view kMarkupFailure = "Could not mark up this photo.";
constexpr std::string_view kCollageFailure = "Could not read a photo for the picture.";

// Text from the scene or settings goes through here before an error quotes it, so a long reference
// cannot swell the message.
std::string cut(std::string_view text, std::size_t chars) { return std::string(utf8_prefix(text, chars)); }

// Writes the picture as a fast PNG without metadata, reads it back and wraps it.
Result<Picture> png_picture_of(const fs::path& vfile, std::string_view failure, const ProgressSink& sink, ImageJob& job) {
  auto png = new_job_temp_path(job, "png");
  if (!png) return png.take_error();
  auto st = run_vips({"pngsave", vfile.string(), png->string(), "--compression", "1", "--bitdepth", "8", "--keep", "none"},
                     sink, failure);
  // Removed before the status is looked at, so it goes on failure as well; callers must not use
  // the path again. The PNG below is treated the same way.
  remove_file_quietly(vfile);
  if (!st) return st.take_error();
  auto bytes = read_whole_file(*png);
  remove_file_quietly(*png);
  if (!bytes) return fail(fmt::format("{}\n{}", failure, bytes.error()));
  auto picture = detect_picture_kind(std::move(*bytes));
  if (!picture) return fail(std::string(failure));
  return std::move(*picture);
}

Result<Picture> photo_to_picture(const PixelImage& pixels, const ProgressSink& sink, ImageJob& job) {
  auto vfile = new_job_temp_path(job, "v");
  if (!vfile) return vfile.take_error();
  if (auto st = write_vfile(*vfile, pixels); !st) return st.take_error();
  return png_picture_of(*vfile, kMarkupFailure, sink, job);
}

// An SVG stays a vector tree and is drawn at the final size; any other input is decoded and comes
// back as a PNG picture.
Result<Picture> load_input_picture(const fs::path& input, const ProgressSink& sink, ImageJob& job) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(input, ec);
  const std::string unreadable = make_unreadable_file_message(input);
  if (ec) return fail(fmt::format("{}\n{}", unreadable, ec.message()));
  // With the `ec` overload an unreadable path counts as "not a regular file" instead of throwing,
  // so it ends in this message too.
  if (!fs::is_regular_file(absolute, ec)) return fail(fmt::format("{}\nnot found: {}", unreadable, absolute.string()));
  if (kind_of_path(absolute) == FileKind::svg) {
    auto bytes = read_image_file(absolute);
    if (!bytes) return bytes.take_error();
    auto tree = load_svg_tree(*bytes);
    if (!tree) return tree.take_error();
    return Picture{std::move(*tree)};
  }
  // The decoder works on a job's own input, and `job` stands for the first file, so each collage
  // input gets a short-lived job.
  auto cell = new_image_job(absolute, job.context);
  if (!cell) return cell.take_error();
  cell->failure = std::string(kCollageFailure);
  auto decoded = load_image_to_vfile(*cell, {false, true});
  if (!decoded) return decoded.take_error();
  // The decoded file moves to the tool's job, which owns every scratch file until the end.
  job.scratch_files.insert(job.scratch_files.end(), cell->scratch_files.begin(), cell->scratch_files.end());
  // The files now belong to `job`. Left in both lists, they would also be released with `cell`
  // when this function returns.
  cell->scratch_files.clear();
  return png_picture_of(decoded->path, kCollageFailure, sink, job);
}

// Accepts a plain file name of 1 to 128 bytes: "import-1.png" passes, while ".hidden", "a/b.png"
// and also "a..b" are turned down.
bool is_cache_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  // The length 4 is spelled out because the set ends in a NUL character; a view made from the
  // literal alone would stop before it.
  if (name.find_first_of(std::string_view("/:\\\0", 4)) != std::string_view::npos) return false;
  return name.find("..") == std::string_view::npos;
}

}  // namespace

std::optional<std::uint64_t> parse_input_reference(std::string_view rest) {
  // `from_chars` takes no plus sign, so one is removed here: "+7" gives 7, while "++7" still
  // fails.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // A number beyond 64 bits sets `ec`; "7a" parses as 7 but stops short of the end. Both count as
  // no reference.
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return n;
}

Result<Picture> resolve_cache_picture(const std::optional<fs::path>& cache_folder, std::string_view name,
                                      const ProgressSink& sink, ImageJob& job) {
  if (!cache_folder) return fail("This picture uses a file that only the editor window has.");
  // One text serves nearly every refusal below, so the message does not tell which rule the name
  // broke.
  const std::string refused = fmt::format("The picture refers to a file Quorla cannot use.\ncache:{}", cut(name, 60));
  if (!is_cache_name(name)) return fail(refused);
  const fs::path joined = *cache_folder / std::string(name);
  std::error_code ec;
  // `canonical` follows links and needs the file to exist, so a missing file is refused by the
  // `ec` check.
  const fs::path file = fs::canonical(joined, ec);
  if (ec) return fail(refused);
  const fs::path folder = fs::canonical(*cache_folder, ec);
  if (ec) return fail(refused);
  // Both sides have their links resolved, so the comparison is between real folders. A link in the
  // folder that leads to a file elsewhere has another parent and is refused, as is a file in a
  // subfolder.
  if (file.parent_path() != folder || !fs::is_regular_file(file, ec)) return fail(refused);
  const auto size = fs::file_size(file, ec);
  if (ec || size > kLargestCacheFile) return fail(refused);
  // A picture the window took in is read like any other: one that is cut is named so.
  if (auto st = check_picture_file(file); !st) return st.take_error();
  auto bytes = read_whole_file(file);
  if (!bytes) return fail(refused);
  // A BMP is known by its first two bytes, whatever its extension says.
  if (bytes->size() >= 2 && (*bytes)[0] == 'B' && (*bytes)[1] == 'M') {
    auto png = new_job_temp_path(job, "png");
    if (!png) return png.take_error();
    const fs::path absolute = fs::absolute(joined, ec);
    if (ec) return fail(refused);
    auto ffmpeg = ffmpeg_path();
    if (!ffmpeg) return ffmpeg.take_error();
    // `-frames:v 1` with `-update 1` makes the image2 muxer write one file under the exact name
    // given instead of a numbered series. `-y` is needed because `-nostdin` leaves no way to
    // answer an overwrite question.
    const std::vector<std::string> args = {"-hide_banner", "-nostdin", "-v",    "error",  "-i", absolute.string(),
                                           "-frames:v",    "1",        "-update", "1",    "-c:v", "png",
                                           "-pix_fmt",     "rgba",     "-f",      "image2", "-y",   png->string()};
    auto run = run_logged_tool(*ffmpeg, args, sink);
    if (!run) return run.take_error();
    // A tool that started but failed still arrives as a result, so the exit code needs its own
    // test.
    if (run->exit_code != 0) {
      const std::string detail = helper_failure_text(*run, args);
      return fail(fmt::format("{}\n{}", refused, detail.empty() ? describe_process_failure(*run) : detail));
    }
    // The PNG bytes replace the BMP's, and the code below treats both cases alike.
    bytes = read_whole_file(*png);
    remove_file_quietly(*png);
    if (!bytes) return fail(refused);
  }
  auto picture = detect_picture_kind(std::move(*bytes));
  if (!picture) return fail(refused);
  return std::move(*picture);
}

// `request.inputs` must hold at least one file, as `front()` is taken at once;
// `run_image_tool_request` checks this before calling.
Result<fs::path> run_picture_route(const ToolRequest& request, const JobContext& context, PictureMode mode) {
  const bool markup = mode == PictureMode::markup;
  const fs::path& first = request.inputs.front();
  if (markup && kind_of_path(first) == FileKind::svg) return fail("Mark up is not available for SVG files.");
  auto opened = open_image_job(first, context);
  if (!opened) return opened.take_error();
  ImageJob& job = *opened;
  const json& settings = request.settings;

  // A missing key, a null value and settings that are no object all end in the same "missing"
  // error; a value of another type gets its own.
  const json* scene_value = settings.is_object() && settings.contains("scene") ? &settings.at("scene") : nullptr;
  if (!scene_value || scene_value->is_null()) return fail("The picture is missing.");
  if (!scene_value->is_string()) return fail("The scene setting is not text.");
  const std::string& scene = scene_value->get_ref<const std::string&>();
  if (scene.size() > kLargestScene) return fail("The picture is too complex to save.");

  std::uint32_t size[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    auto v = read_optional_number(settings, i == 0 ? "width" : "height");
    if (!v) return v.take_error();
    if (!*v) return fail("The picture size is missing.");
    // Rounded first, then clamped: 1920.5 becomes 1921, 0.2 becomes 1 and 40000 becomes 30000.
    size[i] = static_cast<std::uint32_t>(std::clamp(std::round(**v), 1.0, 30000.0));
  }
  const std::uint32_t width = size[0], height = size[1];
  if (std::uint64_t{width} * height > kLargestPicture) return fail("This picture is too large to make.");

  auto format_setting = read_format_setting(settings);
  if (!format_setting) return format_setting.take_error();
  const std::string format_text = format_setting->value_or(markup ? "same" : "jpg");
  // Only ever refers to string literals, those here or those `output_format_for_image` returns, so
  // the view stays valid through the save.
  std::string_view format;
  if (format_text == "same")
    format = kind_of_path(first) == FileKind::svg ? "PNG" : output_format_for_image(first);
  else if (format_text == "png")
    format = "PNG";
  else if (format_text == "jpg")
    format = "JPG";
  else
    return fail(fmt::format("{} is not a picture format.", cut(format_text, 20)));

  // The scene is checked before its references are collected and before a picture is decoded, so a
  // refused scene costs little.
  if (auto st = check_markup_scene(scene, !markup); !st) return st.take_error();
  const std::vector<std::string> refs = collect_scene_picture_refs(scene);

  std::optional<Picture> photo;
  if (markup) {
    // The exact text is required: "input:+0" also parses to 0 but does not count here.
    if (std::find(refs.begin(), refs.end(), "input:0") == refs.end()) return fail("The picture is missing the photo.");
    job.failure = std::string(kMarkupFailure);
    auto decoded = load_image_to_vfile(job, {false, true});
    if (!decoded) return decoded.take_error();
    auto boxes = parse_hide_boxes(settings, decoded->info.width, decoded->info.height, width, height);
    if (!boxes) return boxes.take_error();
    auto pixels = read_vfile_pixels(decoded->path);
    remove_file_quietly(decoded->path);
    if (!pixels) return pixels.take_error();
    // Must come before `photo_to_picture`: the PNG made there is what the scene draws.
    hide_boxes_in_pixels(*pixels, *boxes);
    pixels->meta_block.reset();
    auto picture = photo_to_picture(*pixels, context, job);
    if (!picture) return picture.take_error();
    photo = std::move(*picture);
  }

  PictureCache pictures;
  for (const auto& ref : refs) {
    const std::string_view r = ref;
    // A placeholder: each branch below either assigns a picture or returns.
    Result<Picture> picture = fail("");
    if (r.starts_with("input:")) {
      const auto n = parse_input_reference(r.substr(6));
      if (!n) return fail(fmt::format("The picture refers to {}, which is not a file.", cut(r, 40)));
      if (markup) {
        if (*n != 0) return fail(fmt::format("The picture refers to file {}, which was not given.", *n));
        if (!photo) return fail("The picture is missing the photo.");
        // The photo is moved out, not copied, so it serves one reference. If the scene also holds
        // "input:+0", the second of the two finds `photo` empty and fails above.
        picture = std::move(*photo);
        photo.reset();
      } else {
        // With three inputs the valid numbers are 0 to 2.
        if (*n >= request.inputs.size())
          return fail(fmt::format("The picture refers to file {}, which was not given.", *n));
        picture = load_input_picture(request.inputs[*n], context, job);
      }
    } else if (r.starts_with("cache:")) {
      const std::string_view name = r.substr(6);
      // A mark-up may use only cache files whose name starts with "import-"; a collage may use any
      // name that passes `resolve_cache_picture`.
      if (markup && !name.starts_with("import-"))
        return fail(fmt::format("The picture refers to a file Quorla cannot use.\ncache:{}", cut(name, 60)));
      picture = resolve_cache_picture(request.cache_folder, name, context, job);
    } else {
      return fail(fmt::format("The picture could not be built.\nimage {}", cut(r, 60)));
    }
    if (!picture) return picture.take_error();
    // The key is the reference as the scene spells it, so "input:1" and "input:+1" are loaded
    // separately and kept as two entries.
    pictures.insert_or_assign(ref, std::move(*picture));
    context.report(0.3f);
  }

  auto tree = build_markup_scene(scene, std::move(pictures));
  if (!tree) return tree.take_error();
  if (is_cancelled(context)) return fail(kCancelledText);
  auto rendered = render_svg_to_pixels(*tree, width, height);
  if (!rendered) return rendered.take_error();
  context.report(0.8f);
  SaveOptions options;
  options.strip_metadata = true;
  return save_tool_result(*rendered, format, markup ? "Mark up" : "Collage", options, job);
}

}  // namespace quorla

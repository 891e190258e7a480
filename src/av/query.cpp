/*
 * Answers questions about one of a list of media files: its facts, a playable preview, a still
 * frame, a film strip, sound peaks, loudness or tags. query_media_shim guards query_media, which
 * checks the settings, picks the file and hands a QueryCall to the function for that kind. Apart
 * from "probe" and "metadata", these look for a stored answer first, and otherwise probe the file,
 * run ffmpeg where needed and store the answer as JSON in the cache folder. Pictures and previews
 * lie in the same folder, and the answer holds their bare name. Both are written under a part name
 * and then renamed, so a reader does not meet a half-written file under its final name.
 */
#include "av/query.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "av/details.h"
#include "av/ffmpeg.h"
#include "core/budgets.h"
#include "av/frames.h"
#include "av/helper_text.h"
#include "av/media_check.h"
#include "av/settings.h"
#include "av/time_lists.h"
#include "core/file_kinds.h"
#include "core/output.h"
#include "base/path_text.h"
#include "base/os_error.h"

namespace quorla {
namespace fs = std::filesystem;
using json = nlohmann::json;
namespace {

// The most values a peaks list of a file of unknown length keeps; past it, pairs are merged.
constexpr std::size_t kMaxUnknownPeaks = 20000;

// Shared by all threads of the process; together with the process id it keeps part names apart
// when several processes use one cache folder.
std::atomic<std::uint64_t> g_part_counter{0};

// What every answerer gets from the dispatcher.
struct QueryCall {
  // Holds references to the settings, the cache folder and the sink, so it must not outlive the
  // query_media call that builds it. The path is a copy of its own.
  std::string_view kind;
  std::uint64_t index;
  fs::path path;
  const json& settings;
  const std::optional<fs::path>& cache;
  const ProgressSink& sink;
};

std::string cache_error(const std::string& detail) { return fmt::format("Quorla cannot use its cache folder.\n{}", detail); }

// A name of this process alone for a file being written, so equal queries at the same time never
// write into one another's file.
fs::path part_path(const fs::path& folder, const std::string& name) {
  // The part file lies in the folder of its final name, so the later rename stays within one file
  // system and replaces an older file in a single step.
  return folder / fmt::format("{}.{}-{}.part", name, ::getpid(), g_part_counter++);
}

// Refuses whatever could lead out of a folder when joined to it. A NUL is refused too, as it would
// cut the name short in system calls.
bool is_bare_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// stat follows links, so a link to a regular file counts; a path that cannot be read counts as no
// file.
bool is_plain_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives nothing whenever the stored answer is missing, too large, unreadable or points to a file
// that has gone. To the callers each of these just means working the answer out again.
std::optional<json> reuse_answer(const QueryCall& call) {
  if (!call.cache) return std::nullopt;
  // The name depends on the file's present size and change time, so a source that was modified
  // since is looked up under another name.
  const fs::path stored = *call.cache / (query_cache_name(call.kind, call.index, call.path, call.settings) + ".json");
  std::error_code ec;
  auto size = fs::file_size(stored, ec);
  // A missing entry ends here as well, because file_size then sets the error. The limit is checked
  // before parsing so that an oversized file is not read into memory.
  if (ec || size > kMediaReportBytes) return std::nullopt;
  std::ifstream in(stored, std::ios::binary);
  if (!in) return std::nullopt;
  // The false turns exceptions off; broken JSON comes back as a discarded value instead.
  json answer = json::parse(in, nullptr, false);
  if (answer.is_discarded()) return std::nullopt;
  // Answers that name no data file, such as loudness or peaks, need no further check.
  if (answer.is_object()) {
    auto file = answer.find("file");
    if (file != answer.end() && file->is_string()) {
      // Only a bare name inside the cache folder: a stored path must never lead elsewhere.
      const auto& name = file->get_ref<const std::string&>();
      if (!is_bare_name(name) || !is_plain_file(*call.cache / name)) return std::nullopt;
    }
  }
  return answer;
}

// Storing is an extra: the caller gets its answer back even when the folder cannot be made or
// written, and the next query then computes it again.
json store_answer(const QueryCall& call, json answer) {
  if (!call.cache) return answer;
  std::error_code ec;
  fs::create_directories(*call.cache, ec);
  const std::string name = query_cache_name(call.kind, call.index, call.path, call.settings);
  const fs::path part = part_path(*call.cache, name);
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    // Text that is not valid UTF-8 would make dump throw; the replace handler puts a replacement
    // character in its place.
    out << answer.dump(-1, ' ', false, json::error_handler_t::replace);
    // Closed before the test, so that an error which shows only when the last bytes are flushed,
    // as on a full disk, is still noticed.
    out.close();
    if (!out) {
      remove_file_quietly(part);
      return answer;
    }
  }
  fs::rename(part, *call.cache / (name + ".json"), ec);
  if (ec) remove_file_quietly(part);
  return answer;
}

// Runs `write` into a private scratch name and moves the result to "<cache name><extension>";
// gives that bare name.
template <class Write>
Result<std::string> produce_data_file(const QueryCall& call, std::string_view extension, Write&& write) {
  // Unlike store_answer this cannot do without a folder, because the answer has to name a file
  // that lies in it.
  if (!call.cache) return fail(cache_error("no cache folder"));
  std::error_code ec;
  fs::create_directories(*call.cache, ec);
  if (ec) return fail(cache_error(ec.message()));
  const std::string name = query_cache_name(call.kind, call.index, call.path, call.settings) + std::string(extension);
  // An absolute path begins with a slash, so ffmpeg cannot mistake the output name for an option.
  fs::path scratch = fs::absolute(part_path(*call.cache, name), ec);
  if (ec) return fail(ec.message());
  // Process ids come round again, so a part file left by an earlier process could bear this very
  // name.
  remove_file_quietly(scratch);
  Status run = write(scratch);
  if (!run) {
    remove_file_quietly(scratch);
    return run.take_error();
  }
  // Also catches a `write` that reported success without leaving a file, since there is then
  // nothing to rename.
  fs::rename(scratch, *call.cache / name, ec);
  if (ec) {
    remove_file_quietly(scratch);
    return fail(cache_error(ec.message()));
  }
  return name;
}

// A number setting clamped and cut towards zero; missing or null gives the default.
Result<double> whole_setting(const json& settings, std::string_view key, double fallback, double lower, double upper) {
  // The bounds passed in are whole numbers, so cutting after clamping cannot leave the range: 12.9
  // becomes 12, and 0.5 with a lower bound of 1 becomes 1.
  auto v = read_number_setting(settings, key, fallback, lower, upper);
  if (!v) return v;
  return std::trunc(*v);
}

std::uint64_t file_size_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The remainder keeps its sign in C++, hence the added 180: -90 gives -90, then 90, which is a
// quarter turn. 270 gives 90 as well, while 180 gives 0.
bool quarter_turn(std::int32_t rotation) { return ((rotation % 180) + 180) % 180 == 90; }

// ---- proxy --------------------------------------------------------------------------------------

Result<json> make_media_proxy(const QueryCall& call) {
  // Ends in one of three ways: the original is playable and no file is made, a picture gives an
  // MP4 with the first sound stream, or sound alone gives a FLAC or Ogg file.
  if (auto stored = reuse_answer(call)) return *stored;
  auto probed = probe_media(call.path, call.sink);
  if (!probed) return probed.take_error();
  const MediaInfo& info = probed->info;
  if (is_playable_in_view(probed->path, info)) return store_answer(call, json{{"original", true}});

  FfmpegArgs args;
  args.duration = timeline_duration(info);
  args.aac_bitrate = "128k";
  std::string_view extension;
  auto sounds = list_audio_streams(info);
  if (const MediaStream* v = find_video_stream(info)) {
    const double delay = video_start_delay(info);
    // Skips to the first picture, so that time 0 of the preview is time 0 of the timeline. With a
    // picture that starts 0.5 s after the container, the first half second of sound is left out.
    if (delay > 0) args.input_args = {"-ss", format_number(delay)};
    // Tone mapping comes before scaling, because the plain yuv420p format that ends the chain
    // cannot express HDR.
    std::string filter = is_hdr(*v) ? tonemap_filter_for(*v, "yuv420p") + "," : "";
    // Fits the picture into 1280x720 with its shape kept and both sides even, as 4:2:0 colour
    // needs. An upright 1080x1920 would come to 405x720 and is made 404x720.
    filter += "scale=w=1280:h=720:force_original_aspect_ratio=decrease:force_divisible_by=2,format=yuv420p";
    // With passthrough, frames keep their own times and none are repeated or dropped, so a
    // position in the preview matches the same one in the source.
    args.output_args = {"-map", fmt::format("0:{}", v->index), "-vf", filter, "-fps_mode", "passthrough", "-sn", "-dn"};
    if (!sounds.empty()) {
      args.output_args.insert(args.output_args.end(),
                              {"-map", fmt::format("0:{}", sounds[0]->index), "-ac", "2", "-ar", "48000"});
      args.aac_outputs = {0};
    }
    std::uint32_t g = 60;
    // Twice the frame rate, held within 12 to 240: 25 gives 50, 5 gives 12 and 200 gives 240. An
    // unknown rate, or one above 240, keeps the 60 set above.
    if (v->frame_rate > 0 && v->frame_rate <= 240)
      g = static_cast<std::uint32_t>(std::clamp(std::round(2 * v->frame_rate), 12.0, 240.0));
    // The proxy is small, but the source's decoder holds frames of the source's size.
    args.video_encode = VideoEncode{2'500'000, g, 0, std::uint64_t{v->width} * v->height};
    args.output_args.insert(args.output_args.end(), {"-movflags", "+faststart"});
    args.muxer = "mp4";
    extension = ".mp4";
  } else if (!sounds.empty()) {
    const MediaStream& a = *sounds[0];
    // Lossless sound goes to FLAC and so loses nothing in the preview; everything else becomes
    // Opus.
    const bool lossless = a.codec_name.starts_with("pcm_") || a.codec_name == "flac" || a.codec_name == "alac";
    if (lossless) {
      args.output_args = {"-map", fmt::format("0:{}", a.index), "-c:a", "flac", "-compression_level", "2",
                          "-vn", "-sn", "-dn"};
      args.muxer = "flac";
      extension = ".flac";
    } else {
      // libopus does not take every channel layout, 5.1(side) for one, so aformat converts to one
      // of the four listed.
      args.output_args = {"-map", fmt::format("0:{}", a.index), "-c:a", "libopus", "-b:a", "160k", "-ar", "48000",
                          "-af", "aformat=channel_layouts=7.1|5.1|stereo|mono", "-vn", "-sn", "-dn"};
      args.muxer = "ogg";
      extension = ".ogg";
    }
  } else {
    return fail("This file has no sound.");
  }
  auto name = produce_data_file(call, extension, [&](const fs::path& scratch) {
    return run_ffmpeg_conversion(args, probed->path, scratch, call.sink, "A preview of this file could not be made.", 0.0f, 1.0f);
  });
  if (!name) return name.take_error();
  // Stored only after the file bears its final name, so the stored answer does not get ahead of
  // the file it names.
  return store_answer(call, json{{"file", *name}});
}

// ---- frame --------------------------------------------------------------------------------------

Result<json> grab_frame_query(const QueryCall& call) {
  if (auto stored = reuse_answer(call)) return *stored;
  auto probed = probe_media(call.path, call.sink);
  if (!probed) return probed.take_error();
  const MediaInfo& info = probed->info;
  // Without a known length there is no upper bound to clamp to, and any time from 0 up is let
  // through.
  const double tmax = timeline_duration(info).value_or(std::numeric_limits<double>::max());
  auto t = read_number_setting(call.settings, "t", 0, 0, tmax);
  if (!t) return t.take_error();
  auto max = whole_setting(call.settings, "max", 1280, 64, 8192);
  if (!max) return max.take_error();
  auto scan = scan_keyframe_times(probed->path, info, call.sink);
  if (!scan) return scan.take_error();
  // One time goes in, so the first of the result is the one wanted. The cache name still rests on
  // the time asked for, not on this one.
  const double shown = snap_to_keyframes({*t}, scan->keyframe_times).front();
  const auto m = static_cast<std::uint32_t>(*max);
  // min() with the picture's own sides keeps a small picture from being enlarged. With 1280, a
  // 4000x3000 picture becomes 1280x960 and a 640x360 one stays as it is.
  const std::string filter = fmt::format("scale=w='min({0},iw)':h='min({0},ih)':force_original_aspect_ratio=decrease", m);
  auto name = produce_data_file(call, ".jpg", [&](const fs::path& scratch) {
    return grab_video_frame(probed->path, info, shown, scratch, filter, true, call.sink);
  });
  if (!name) return name.take_error();
  // "t" is the moment really shown, which can differ from the one asked for after snapping to a
  // keyframe.
  return store_answer(call, json{{"file", *name}, {"t", shown}});
}

// ---- film strip ---------------------------------------------------------------------------------

// The span the tiles cover, on the timeline that begins where the picture begins: the picture
// stream's own duration when it has one (sound may outlast the picture), else the file's less the
// picture's start delay; 0.04 s when neither is above 0.
double filmstrip_span(const MediaInfo& info, const MediaStream& v) {
  // A file of 10 s whose picture starts 2 s late leaves 8 s; a picture stream of 6 s then gives 6,
  // and one claiming 9 s is cut to 8.
  const double delay = video_start_delay(info);
  const std::optional<double> file_span =
      info.duration ? std::optional<double>(std::max(*info.duration - delay, 0.0)) : std::nullopt;
  double span = file_span.value_or(0.0);
  if (v.duration && *v.duration > 0) span = file_span && *file_span > 0 ? std::min(*v.duration, *file_span) : *v.duration;
  return span > 0 ? span : 0.04;
}

// Which tile picture stands in for each tile: its own, else the nearest earlier one that came, else
// the nearest later one. None when no tile came at all.
std::optional<std::vector<std::size_t>> filmstrip_sources(const std::vector<bool>& came) {
  std::vector<std::size_t> source(came.size());
  std::optional<std::size_t> last;
  // Fills forward: if only tiles 1 and 3 of four came, the sources are now 0, 1, 1, 3. The leading
  // 0 is merely a filler, which the last loop replaces with 1.
  for (std::size_t i = 0; i < came.size(); ++i) {
    if (came[i]) last = i;
    if (last) source[i] = *last;
  }
  const auto first = std::find(came.begin(), came.end(), true);
  // Also covers an empty list, so a returned list names only pictures that came.
  if (first == came.end()) return std::nullopt;
  const auto first_index = static_cast<std::size_t>(first - came.begin());
  for (std::size_t i = 0; i < first_index; ++i) source[i] = first_index;
  return source;
}

// The strip as one run: each tile an input of its own, stacked side by side into one picture. A
// tile whose input gives no frame (a seek past the last one) stalls the stack, and ffmpeg then ends
// well having written nothing; the strip is then made tile by tile instead.
Result<json> make_filmstrip(const QueryCall& call) {
  if (auto stored = reuse_answer(call)) return *stored;
  auto count_setting = whole_setting(call.settings, "count", 12, 1, 60);
  if (!count_setting) return count_setting.take_error();
  auto height_setting = whole_setting(call.settings, "height", 72, 16, 480);
  if (!height_setting) return height_setting.take_error();
  const auto count = static_cast<std::uint32_t>(*count_setting);
  // Clears the lowest bit to make the height even: 73 becomes 72. The lower bound of 16 rules out
  // a height of 0.
  const std::uint32_t tile_h = static_cast<std::uint32_t>(*height_setting) & ~1u;
  auto probed = probe_media(call.path, call.sink);
  if (!probed) return probed.take_error();
  const MediaInfo& info = probed->info;
  const MediaStream* found = find_video_stream(info);
  if (!found) return fail("This file has no picture.");
  const MediaStream v = *found;
  const double delay = video_start_delay(info);
  const double span = filmstrip_span(info, v);
  // The middle of each of `count` equal parts: 4 tiles over 12 s show 1.5, 4.5, 7.5 and 10.5 s. No
  // tile sits on the very end, where there may be no frame left to read.
  std::vector<double> times;
  for (std::uint32_t i = 0; i < count; ++i) times.push_back((i + 0.5) * span / count);

  double w = v.width, h = v.height;
  // ffmpeg turns the picture upright while decoding, so the tile's shape must follow the sides as
  // shown, not as stored.
  if (quarter_turn(v.rotation)) std::swap(w, h);
  // Sizes the probe did not give are 0; raising them to 1 keeps the division below defined.
  w = std::max(w, 1.0);
  h = std::max(h, 1.0);
  // Width in proportion to the height, made even and at least 2: 1920x1080 at height 72 gives 128,
  // while 1080x1920 gives 40.5, rounded to 41 and cut to 40. The limit is applied before the cast,
  // because converting a double that does not fit is undefined.
  double rounded = std::round(w * tile_h / h);
  std::uint64_t tw = rounded <= 0 ? 0 : rounded >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(rounded);
  tw &= ~std::uint64_t{1};
  const std::uint32_t tile_w = tw < 3 ? 2 : static_cast<std::uint32_t>(tw);
  const std::string tonemap = is_hdr(v) ? "," + tonemap_filter_for(v, "yuv420p") : "";

  std::vector<std::string> inputs;
  std::string graph;
  for (std::uint32_t i = 0; i < count; ++i) {
    // One decoding thread per tile: the same picture for a quarter of the memory.
    inputs.insert(inputs.end(), {"-threads", "1", "-ss", format_number(delay + times[i]), "-i", probed->path.string()});
    // Passes a single frame of this input on under the label t<i>. hstack needs the same height
    // and pixel format from all its inputs, which the shared scale and format see to.
    graph += fmt::format("[{}:{}]trim=end_frame=1,scale={}:{}{},setsar=1,format=yuvj420p[t{}];", i, v.index, tile_w,
                         tile_h, tonemap, i);
  }
  auto stack_graph = [count](std::string graph) {
    // hstack takes no fewer than two inputs, so a lone tile is passed through unchanged.
    if (count == 1) return graph + "[t0]null[out]";
    for (std::uint32_t i = 0; i < count; ++i) graph += fmt::format("[t{}]", i);
    return graph + fmt::format("hstack=inputs={}[out]", count);
  };
  auto write_strip = [&](const std::vector<std::string>& in, const std::string& chains,
                         const fs::path& scratch) -> Result<ConverterOutput> {
    // Shared by both attempts: the first hands in the seeks into the source, the second the
    // finished tile pictures.
    auto all = in;
    all.insert(all.end(), {"-filter_complex", stack_graph(chains), "-map", "[out]", "-frames:v", "1", "-c:v", "mjpeg",
                           "-q:v", "4", "-threads", "1", "-update", "1", "-f", "image2", scratch.string()});
    return run_ffmpeg(all, "error", std::nullopt, 0, 0, call.sink);
  };
  // The exit code alone does not tell, since ffmpeg can end with 0 and no file; a run without an
  // exit code counts as failed.
  auto good = [](const ConverterOutput& run, const fs::path& file) {
    return run.exit_code && *run.exit_code == 0 && is_plain_file(file);
  };

  auto name = produce_data_file(call, ".jpg", [&](const fs::path& scratch) -> Status {
    auto run = write_strip(inputs, graph, scratch);
    if (!run) return run.take_error();
    if (good(*run, scratch)) return {};
    remove_file_quietly(scratch);

    // Tile by tile: every tile a picture of its own, those that came stacked with repeats.
    const fs::path folder = fs::path(scratch.string() + ".tiles");
    // create_directory does not complain about a folder that is already there, and tiles left in
    // it would be taken for tiles of this run.
    remove_folder_quietly(folder);
    std::error_code ec;
    fs::create_directory(folder, ec);
    if (ec) return fail(cache_error(ec.message()));
    // Removes the tile folder on every way out of this lambda, failures included.
    struct Cleanup {
      fs::path folder;
      ~Cleanup() { remove_folder_quietly(folder); }
    } cleanup{folder};
    auto tile_path = [&](std::uint32_t i) { return folder / fmt::format("{}.png", i); };
    // One run with the same inputs but an output for each tile, so a tile without a frame no
    // longer holds up the others.
    std::vector<std::string> tile_args = inputs;
    for (std::uint32_t i = 0; i < count; ++i)
      tile_args.insert(tile_args.end(),
                       {"-map", fmt::format("{}:{}", i, v.index), "-frames:v", "1", "-vf",
                        fmt::format("scale={}:{}{},setsar=1", tile_w, tile_h, tonemap), "-c:v", "png", "-threads", "1", "-update", "1",
                        "-f", "image2", tile_path(i).string()});
    auto tiles = run_ffmpeg(tile_args, "error", std::nullopt, 0, 0, call.sink);
    if (!tiles) return tiles.take_error();
    // The files decide, not the exit code: a run that ended badly may still have written some of
    // the tiles.
    std::vector<bool> came(count);
    for (std::uint32_t i = 0; i < count; ++i) came[i] = is_plain_file(tile_path(i));
    auto sources = filmstrip_sources(came);
    if (!sources) {
      // Looks for an explanation in the tile run first, then in the first attempt, and falls back
      // to a fixed sentence.
      std::string reason = stderr_tail(*tiles);
      if (reason.empty()) reason = stderr_tail(*run);
      if (reason.empty()) reason = "No frame of the video could be read.";
      return fail(fmt::format("The film strip could not be made.\n{}", reason));
    }
    std::vector<std::string> pictures;
    std::string chains;
    for (std::uint32_t i = 0; i < count; ++i) {
      // A picture that stands in for several tiles is simply opened several times: sources 1, 1, 2
      // give the inputs 1.png, 1.png and 2.png. This keeps input i equal to tile i, and the tiles
      // already have their final size.
      pictures.insert(pictures.end(), {"-threads", "1", "-i", tile_path(static_cast<std::uint32_t>((*sources)[i])).string()});
      chains += fmt::format("[{}:v]format=yuvj420p[t{}];", i, i);
    }
    auto strip = write_strip(pictures, chains, scratch);
    if (!strip) return strip.take_error();
    if (good(*strip, scratch)) return {};
    std::string reason = stderr_tail(*strip);
    if (reason.empty()) reason = "ffmpeg wrote no picture.";
    return fail(fmt::format("The film strip could not be made.\n{}", reason));
  });
  if (!name) return name.take_error();
  // The times are those of the timeline that starts with the first picture, without the delay
  // added for seeking.
  return store_answer(call, json{{"file", *name}, {"count", count}, {"tile_w", tile_w}, {"tile_h", tile_h},
                                 {"times", floats_to_json(times)}});
}

// ---- peaks --------------------------------------------------------------------------------------

Result<json> compute_peaks(const QueryCall& call) {
  if (auto stored = reuse_answer(call)) return *stored;
  auto bins_setting = whole_setting(call.settings, "bins", 2000, 50, 20000);
  if (!bins_setting) return bins_setting.take_error();
  const double bins = *bins_setting;
  auto probed = probe_media(call.path, call.sink);
  if (!probed) return probed.take_error();
  const MediaInfo& info = probed->info;
  auto sounds = list_audio_streams(info);
  // No sound is a valid answer here, with an empty channel list, whereas the loudness query treats
  // it as an error.
  if (sounds.empty())
    return store_answer(call, json{{"duration", info.duration ? *timeline_duration(info) : 0.0}, {"channels", json::array()}});
  const MediaStream a = *sounds[0];
  const bool known = info.duration.has_value();
  // The 0.01 s floor keeps the slice arithmetic away from 0 and also takes the place of a length
  // that is not known.
  const double d = known ? std::max(*info.duration, 0.01) : 0.01;
  const double rate = a.sample_rate ? a.sample_rate : 48000;
  // Samples per slice, rounded up so that the slices do not outnumber the bins by the expected
  // length: 60 s at 48000 Hz in 2000 bins gives 1440. An unknown length gives 1 at first, raised
  // to 480 below.
  double n = std::max(std::ceil(rate * d / bins), 1.0);
  // Of unknown length: slices of at least 10 ms, and a bounded list.
  if (!known) n = std::max(n, std::ceil(rate / 100));
  // asetnsamples cuts the sound into slices of n samples, and p=0 leaves the last one short
  // instead of padding it with silence. reset=1 makes astats start afresh for each slice, and
  // ametadata prints each result to the log.
  const std::string filter = fmt::format(
      "aformat=sample_fmts=flt,asetnsamples=n={}:p=0,astats=metadata=1:reset=1:measure_perchannel=Peak_level:"
      "measure_overall=none,ametadata=mode=print",
      static_cast<std::uint64_t>(n));
  // The results arrive as log lines at level "info", so a quieter level would leave nothing to
  // read from stderr.
  auto run = run_ffmpeg({"-i", probed->path.string(), "-map", fmt::format("0:{}", a.index), "-vn", "-af", filter, "-f",
                         "null", "-"},
                        "info", d, 0, 1, call.sink);
  if (!run) return run.take_error();
  if (!run->exit_code || *run->exit_code != 0)
    return fail(fmt::format("The sound of this file could not be read.\n{}", stderr_tail(*run)));
  auto lists = read_peak_lines(run->stderr_text, a.channels, known ? 0 : kMaxUnknownPeaks);
  // True for an empty outer list too, so a run that printed no peaks at all is reported and not
  // stored as an answer.
  if (std::all_of(lists.begin(), lists.end(), [](const auto& l) { return l.empty(); }))
    return fail("The sound of this file could not be read.\nno astats lines");
  json channels = json::array();
  for (const auto& l : lists) channels.push_back(floats_to_json(l));
  return store_answer(call, json{{"duration", known ? *timeline_duration(info) : d}, {"channels", channels}});
}

// ---- loudness -----------------------------------------------------------------------------------

json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

Result<json> measure_loudness(const QueryCall& call) {
  if (auto stored = reuse_answer(call)) return *stored;
  auto probed = probe_media(call.path, call.sink);
  if (!probed) return probed.take_error();
  auto sounds = list_audio_streams(probed->info);
  if (sounds.empty()) return fail("This file has no sound.");
  // The null output throws the sound away; only what the filter writes to the log is of use.
  auto run = run_ffmpeg({"-i", probed->path.string(), "-map", fmt::format("0:{}", sounds[0]->index), "-vn", "-af",
                         "ebur128=peak=true", "-f", "null", "-"},
                        "info", probed->info.duration, 0, 1, call.sink);
  if (!run) return run.take_error();
  if (!run->exit_code || *run->exit_code != 0)
    return fail(fmt::format("The loudness could not be measured.\n{}", stderr_tail(*run)));
  // ebur128 also logs running values with the same labels while it works, so reading starts at the
  // last "Summary:".
  const auto at = run->stderr_text.rfind("Summary:");
  if (at == std::string::npos) return fail("The loudness could not be measured.");
  std::string_view summary = std::string_view(run->stderr_text).substr(at);
  auto i = find_summary_number(summary, "I:");
  auto lra = find_summary_number(summary, "LRA:");
  if (!i || !lra) return fail("The loudness could not be measured.");
  // The peak may be missing without failing the query: it becomes NaN here and null in the answer.
  // The other two numbers are required.
  double peak = find_summary_number(summary, "Peak:").value_or(std::nan(""));
  return store_answer(call, json{{"lufs", finite_or_null(*i)}, {"lra", finite_or_null(*lra)}, {"tp", finite_or_null(peak)}});
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// Kind, index, path and settings go into the key, joined by "|", along with size and change time
// if the file can be read. The JSON library sorts object keys by default, so equal settings given
// in another order lead to the same name.
std::string query_cache_name(std::string_view kind, std::uint64_t index, const fs::path& path, const json& settings) {
  std::string key = fmt::format("{}|{}|{}|{}", kind, index, lossy_utf8(path.native()),
                                settings.dump(-1, ' ', false, json::error_handler_t::replace));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // A time before 1970 counts as 0, because a negative number of seconds would wrap round in the
    // unsigned type.
    std::uint64_t ns = st.st_mtim.tv_sec < 0 ? 0
                                             : static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u +
                                                   static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    key += fmt::format("|{}|{}", static_cast<std::uint64_t>(st.st_size), ns);
  }
  // 64-bit FNV-1a: each byte is mixed in by xor and then multiplied, wrapping at 64 bits. Changing
  // it, or the layout of the key, orphans the entries already in the cache folder.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  // The hash is padded to 16 hexadecimal digits, and the kind stands in front in plain text, as in
  // "peaks-0-" followed by the digits.
  return fmt::format("{}-{}-{:016x}", kind, index, hash);
}

// Extension, picture and first sound stream must all pass; a single miss means that a preview gets
// made.
bool is_playable_in_view(const fs::path& path, const MediaInfo& info) {
  if (!one_of(lowercase_extension(path), {"mp4", "m4v", "mp3", "m4a", "wav", "ogg", "webm", "flac", "opus"})) return false;
  if (const MediaStream* v = find_video_stream(info)) {
    if (is_hdr(*v)) return false;
    const bool codec_ok = one_of(v->codec_name, {"vp8", "vp9", "av1"}) ||
                          (v->codec_name == "h264" && one_of(v->pix_fmt, {"yuv420p", "yuvj420p"}));
    if (!codec_ok) return false;
    // A picture that starts 1 ms or more after the container would put the original's clock out of
    // step with the timeline, so such a file gets a preview.
    if (v->start_time && !(video_start_delay(info) < 0.001)) return false;
  }
  auto sounds = list_audio_streams(info);
  // Only the first sound stream is checked, the same one a preview would carry; a file without
  // sound passes.
  if (!sounds.empty() && !one_of(sounds[0]->codec_name, {"aac", "mp3", "opus", "flac", "vorbis", "pcm_u8", "pcm_s16le",
                                                         "pcm_s24le", "pcm_s32le", "pcm_f32le"}))
    return false;
  return true;
}

// Not cached: each call probes the file anew.
Result<json> probe_media_query(const fs::path& path, const ProgressSink& sink) {
  auto probed = probe_media(path, sink);
  if (!probed) return probed.take_error();
  // The window's first question: a file without sound or picture gets the answer its tool would give.
  if (auto whole = check_probed_media(*probed, sink); !whole) return whole.take_error();
  const MediaInfo& info = probed->info;
  const MediaStream* v = find_video_stream(info);
  auto sounds = list_audio_streams(info);
  const MediaStream* a = sounds.empty() ? nullptr : sounds[0];
  // "width" and "height" are the sides as seen, so a 1920x1080 picture turned by 90 degrees is
  // reported as 1080x1920, with the stored sides given separately.
  const bool turned = v && quarter_turn(v->rotation);
  // The rotation is reported with the opposite sign to ffprobe's and brought into 0 to 359: -90
  // becomes 90, and 90 becomes 270. Without a picture or sound, the fields concerned hold 0, false
  // or empty text.
  return json{
      {"duration", info.duration ? *timeline_duration(info) : 0.0},
      {"fps", v ? v->frame_rate : 0.0},
      {"width", v ? (turned ? v->height : v->width) : 0u},
      {"height", v ? (turned ? v->width : v->height) : 0u},
      {"stored_width", v ? v->width : 0u},
      {"stored_height", v ? v->height : 0u},
      {"rotation", v ? ((-static_cast<std::int64_t>(v->rotation)) % 360 + 360) % 360 : 0},
      {"has_video", v != nullptr},
      {"has_audio", a != nullptr},
      {"channels", a ? a->channels : 0u},
      {"sample_rate", a ? a->sample_rate : 0u},
      {"vcodec", v ? v->codec_name : ""},
      {"acodec", a ? a->codec_name : ""},
      {"hdr", v ? is_hdr(*v) : false},
      {"bytes", file_size_of(probed->path)},
      {"playable", is_playable_in_view(probed->path, info)},
  };
}

// JSON has no infinity or NaN, so such values become null; they keep their place, and the list
// keeps its length.
json floats_to_json(const std::vector<double>& values) {
  json out = json::array();
  for (double v : values) out.push_back(finite_or_null(v));
  return out;
}

Result<json> query_media(std::string_view kind, const std::vector<fs::path>& inputs, const json& settings,
                         const std::optional<fs::path>& cache_folder, const ProgressSink& sink) {
  // Null settings are allowed and leave the index at 0.
  if (!settings.is_null() && !settings.is_object()) return fail("The query is not valid.");
  std::uint64_t index = 0;
  if (settings.is_object()) {
    auto it = settings.find("index");
    if (it != settings.end() && !it->is_null()) {
      if (!it->is_number()) return fail("The setting index must be a number.");
      // Read as a double, so 1.7 picks file 1 and a negative number file 0. Clamping and the NaN
      // test come before the cast, which is undefined for values that do not fit.
      double v = it->get<double>();
      index = std::isnan(v) ? 0 : static_cast<std::uint64_t>(std::clamp(v, 0.0, 1'000'000.0));
    }
  }
  // Also refuses every query when the list of inputs is empty.
  if (index >= inputs.size()) return fail("There is no such file.");
  QueryCall call{kind, index, inputs[index], settings, cache_folder, sink};
  // "probe" and "metadata" get only the path and the sink, so they neither read nor write the
  // cache folder here.
  if (kind == "probe") return probe_media_query(call.path, sink);
  if (kind == "proxy") return make_media_proxy(call);
  if (kind == "peaks") return compute_peaks(call);
  if (kind == "frame") return grab_frame_query(call);
  if (kind == "metadata") return read_media_details(call.path, sink);
  if (kind == "loudness") return measure_loudness(call);
  if (kind == "filmstrip") return make_filmstrip(call);
  return fail(fmt::format("Unknown query {}.", kind));
}

Result<json> query_media_shim(std::string_view kind, const std::vector<fs::path>& inputs, const json& settings,
                              const std::optional<fs::path>& cache_folder, const CancelFlag& cancel) {
  // A query's edge: nothing thrown inside reaches the tool window's thread.
  try {
    // Without a cancel flag from the caller a fresh one is put in, so the code below always has a
    // flag to look at. No progress callback is passed.
    return query_media(kind, inputs, settings, cache_folder, ProgressSink{nullptr, cancel ? cancel : make_cancel_flag()});
  } catch (...) {
    return fail("Something went wrong.\nengine panicked");
  }
}

}  // namespace quorla

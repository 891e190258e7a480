// Audio and video benchmark: each case runs through the developer driver (a conversion: job system,
// probe, encoder choice, placement; a query: the media query handler with its probe and cache) and
// as the bare ffmpeg command with the very arguments the driver used (read from its QUORLA_AV_DEBUG
// echo), alternating, in one run. Prints the medians and their ratio; the target is at most 1.10.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace {

int g_rounds = 3;
std::string g_only;
std::string g_skip;

int run(const std::vector<std::string>& argv, const fs::path& err_to = "/dev/null") {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::freopen("/dev/null", "w", stdout);
    std::freopen(err_to.c_str(), "w", stderr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds_of(const std::vector<std::string>& argv, const fs::path& err_to = "/dev/null") {
  const auto start = std::chrono::steady_clock::now();
  if (run(argv, err_to) != 0) {
    std::fprintf(stderr, "bench_av: %s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The ffmpeg command lines of the driver's debug echo, in order, each file output replaced by `out`.
std::vector<std::vector<std::string>> echoed_ffmpeg_runs(const fs::path& err, const fs::path& out) {
  std::ifstream in(err);
  std::vector<std::vector<std::string>> runs;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("quorla-av: ffmpeg ")) continue;
    std::vector<std::string> argv = {"ffmpeg"};
    std::istringstream words(line.substr(18));
    for (std::string w; words >> w;) argv.push_back(w);
    if (argv.back() != "-") argv.back() = out.string();
    runs.push_back(std::move(argv));
  }
  if (runs.empty()) {
    std::fprintf(stderr, "bench_av: no ffmpeg line in %s\n", err.c_str());
    std::exit(1);
  }
  return runs;
}

// Removes what appeared in `dir` since `keep` was listed.
void clear_outputs(const fs::path& dir, const std::vector<fs::path>& keep) {
  for (const auto& e : fs::directory_iterator(dir))
    if (std::find(keep.begin(), keep.end(), e.path()) == keep.end()) fs::remove_all(e.path());
}

// `args` after the driver's name; `fresh` runs before each round (a query gets an empty cache).
void compare(const char* title, const fs::path& root, const std::vector<std::string>& args, const fs::path& source,
             const char* ext, int rounds, const std::function<void()>& fresh = {},
             const std::vector<std::string>& bare_first = {}, bool every_pass = false,
             const std::function<void(const std::vector<std::string>&)>& before_bare = {}) {
  if (!g_only.empty()) {
    // A comma-separated list: the title holds one of them.
    bool wanted = false;
    std::istringstream names(g_only);
    for (std::string name; std::getline(names, name, ',');)
      if (!name.empty() && std::string(title).find(name) != std::string::npos) wanted = true;
    if (!wanted) return;
  }
  if (!g_skip.empty() && std::string(title).find(g_skip) != std::string::npos) return;
  rounds = std::min(rounds, g_rounds);
  const std::string driver = fs::path(QUORLA_BINARY_DIR) / "bin" / "quorla-convert";
  const fs::path err = root / "driver.err";
  std::vector<double> bare, ours;
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(source.parent_path())) inputs.push_back(e.path());
  for (int i = 0; i < rounds; ++i) {
    if (fresh) fresh();
    std::vector<std::string> argv = {driver};
    argv.insert(argv.end(), args.begin(), args.end());
    ::setenv("QUORLA_AV_DEBUG", "1", 1);
    ours.push_back(seconds_of(argv, err));
    ::unsetenv("QUORLA_AV_DEBUG");
    clear_outputs(source.parent_path(), inputs);
    const fs::path out = root / fmt::format("bare.{}", ext);
    // A tool's own ffprobe pass (its frame scan) counts on the bare side too.
    double first = bare_first.empty() ? 0.0 : seconds_of(bare_first);
    // The last command is the one that writes; a tool that measures first (loudnorm's two passes)
    // runs every echoed command on the bare side.
    auto runs = echoed_ffmpeg_runs(err, out);
    if (!every_pass) runs.erase(runs.begin(), runs.end() - 1);
    for (const auto& r : runs) {
      if (before_bare) before_bare(r);
      first += seconds_of(r);
    }
    bare.push_back(first);
    fs::remove(out);
  }
  const double b = median(bare), o = median(ours);
  std::printf("%s, median of %d\n", title, rounds);
  std::printf("  bare ffmpeg:      %7.2f s\n", b);
  std::printf("  quorla-convert:   %7.2f s\n", o);
  std::printf("  ratio:            %7.2f\n", o / b);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // --rounds N runs each case at most N times; --only A,B / --skip TEXT pick cases by their titles.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") g_rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--only") g_only = argv[i + 1];
    if (std::string(argv[i]) == "--skip") g_skip = argv[i + 1];
  }
  char tmpl[] = "/tmp/quorla-bench-av-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path media = root / "media";
  fs::create_directories(media);
  fs::create_directories(root / "tmp");
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);

  const fs::path clip = media / "clip444.mp4";
  const fs::path wav = media / "long.wav";
  if (run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=60", "-c:v", "libx264",
           "-preset", "ultrafast", "-pix_fmt", "yuv444p", clip.string()}) != 0 ||
      run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=f=440:r=44100:d=600", "-ac", "2", wav.string()}) != 0) {
    std::fprintf(stderr, "bench_av: could not make the sources\n");
    return 1;
  }
  fs::create_directories(root / "wav");
  const fs::path wav_source = root / "wav" / "long.wav";
  fs::rename(wav, wav_source);

  compare("60 s 1080p yuv444p H.264 -> MP4 (libx264)", root, {"MP4", clip.string()}, clip, "mp4", 3);
  compare("10 min WAV -> MP3", root, {"MP3", wav_source.string()}, wav_source, "mp3", 3);
  // A clip as short as this is where each helper start shows: the job runs one ffprobe and one
  // ffmpeg, what the result holds read from that ffmpeg's own counts.
  fs::create_directories(root / "short");
  const fs::path short_wav = root / "short" / "clip.wav";
  if (run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=f=440:r=44100:d=2", "-ac", "2", short_wav.string()}) != 0) {
    std::fprintf(stderr, "bench_av: could not make the 2 s WAV\n");
    return 1;
  }
  compare("2 s WAV -> MP3", root, {"MP3", short_wav.string()}, short_wav, "mp3", 9);

  // Queries: the parameter file's folder is the cache, emptied before each round.
  const fs::path cache = root / "cache";
  const fs::path params = cache / "params.json";
  auto empty_cache = [&] {
    fs::remove_all(cache);
    fs::create_directories(cache);
    std::ofstream(params) << "null";
  };
  const fs::path plain = media / "plain.mp4";
  if (run({"ffmpeg", "-nostdin", "-y", "-i", clip.string(), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
           "yuv420p", plain.string()}) != 0) {
    std::fprintf(stderr, "bench_av: could not make the 4:2:0 clip\n");
    return 1;
  }
  fs::remove(clip);
  // Tools: the parameter file holds the tool window's settings.
  const fs::path tool_params = root / "tool.json";
  const std::vector<std::string> scan = {"ffprobe", "-v", "error", "-select_streams", "0", "-show_entries",
                                         "packet=pts_time,dts_time,flags", "-of", "csv=p=0", plain.string()};
  std::ofstream(tool_params) << R"({"start":10.3,"end":40,"exact":true})";
  compare("Trim exact 10.3..40 s of a 60 s 1080p clip (re-encode)", root,
          {"--section", "tools", "--params", tool_params.string(), "Trim", plain.string()}, plain, "mp4", 3, {}, scan);
  {
    std::ofstream(tool_params, std::ios::trunc) << R"({"speed":2})";
  }
  compare("Edit at speed 2 of a 60 s 1080p clip", root,
          {"--section", "tools", "--params", tool_params.string(), "Edit", plain.string()}, plain, "mp4", 3);

  {
    std::ofstream(tool_params, std::ios::trunc) << "{}";
  }
  compare("Normalize of a 10 min WAV (two loudnorm passes)", root,
          {"--section", "tools", "--params", tool_params.string(), "Normalize", wav_source.string()}, wav_source, "wav",
          3, {}, {}, true);
  {
    std::ofstream(tool_params, std::ios::trunc) << R"({"mode":"mono"})";
  }
  compare("Sound mono of a 10 min WAV (two loudnorm passes)", root,
          {"--section", "tools", "--params", tool_params.string(), "Sound", wav_source.string()}, wav_source, "wav", 3,
          {}, {}, true);

  // Compress "balanced" of the 1080p clip, and Visualize (wave) of the first minute of the WAV.
  {
    std::ofstream(tool_params, std::ios::trunc) << R"({"preset":"balanced"})";
  }
  compare("Compress balanced of a 60 s 1080p clip", root,
          {"--section", "tools", "--params", tool_params.string(), "Compress", plain.string()}, plain, "mp4", 3);
  fs::create_directories(root / "song");
  const fs::path song = root / "song" / "song.wav";
  if (run({"ffmpeg", "-nostdin", "-y", "-i", wav_source.string(), "-t", "60", song.string()}) != 0) {
    std::fprintf(stderr, "bench_av: could not make the 60 s WAV\n");
    return 1;
  }
  compare("Visualize wave of a 60 s WAV", root, {"--section", "tools", "Visualize", song.string()}, song, "mp4", 3);

  // Join: two alike 720p clips by stream copy, and with a 640x360 second clip by re-encoding. The
  // bare copy reads a concat list written where the driver's was (the driver deletes its own).
  fs::create_directories(root / "join");
  const fs::path one = root / "join" / "one.mp4", two = root / "join" / "two.mp4", small = root / "join" / "small.mp4";
  auto make_clip = [](const std::string& size, const fs::path& out) {
    return run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=30:d=60", "-f", "lavfi",
                "-i", "sine=r=48000:d=60", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
                "aac", out.string()}) == 0;
  };
  if (!make_clip("1280x720", one) || !make_clip("1280x720", two) || !make_clip("640x360", small)) {
    std::fprintf(stderr, "bench_av: could not make the clips to join\n");
    return 1;
  }
  auto write_list = [&](const std::vector<std::string>& argv) {
    for (std::size_t i = 0; i + 1 < argv.size(); ++i)
      if (argv[i] == "-i" && argv[i + 1].ends_with(".txt")) {
        fs::create_directories(fs::path(argv[i + 1]).parent_path());
        std::ofstream(argv[i + 1], std::ios::trunc) << "file '" << one.string() << "'\nfile '" << two.string() << "'\n";
      }
  };
  compare("Join by copy of two 60 s 720p clips", root, {"--section", "tools", "Join", one.string(), two.string()}, one,
          "mp4", 3, {}, {}, false, write_list);
  compare("Join by re-encode of two 60 s clips (720p and 360p)", root,
          {"--section", "tools", "Join", one.string(), small.string()}, one, "mp4", 3);

  compare("film strip of a 60 s 1080p clip (12 tiles)", root, {"--query", "filmstrip", "--params", params.string(), plain.string()},
          plain, "jpg", 3, empty_cache);
  compare("peaks of a 10 min WAV (2000 bins)", root, {"--query", "peaks", "--params", params.string(), wav_source.string()},
          wav_source, "null", 3, empty_cache);
  compare("loudness of a 10 min WAV", root, {"--query", "loudness", "--params", params.string(), wav_source.string()},
          wav_source, "null", 3, empty_cache);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

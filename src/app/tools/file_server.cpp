// The tool pages' file server: a window's inputs by index and the files of its cache folder, one
// byte range of at most 4 MiB or a whole file of at most 256 MiB. Reached through the "quorla"
// scheme (the window is the requesting web view) and through a loopback HTTP server (the window is
// the session token that begins the path), because the web view plays no media from a custom scheme.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>

#include "app/tools/page_address.h"
#include "app/tools/tool_windows.h"
#include "base/path_text.h"
#include "desktop/loopback_http.h"
#include "desktop/shell.h"

namespace quorla {
namespace fs = std::filesystem;

namespace {

// Whole-file answers are held in memory; this many are read at once, the rest wait their turn.
constexpr int kWholeReadsAtOnce = 2;

class WholeReadGate {
 public:
  void enter() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return busy_ < kWholeReadsAtOnce; });
    ++busy_;
  }
  void leave() {
    {
      std::lock_guard lock(mu_);
      --busy_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int busy_ = 0;
};

WholeReadGate& whole_reads() {
  static auto* gate = new WholeReadGate;
  return *gate;
}

PageFileAnswer range_refused(std::uint64_t size) {
  return PageFileAnswer{416,
                        {{"Access-Control-Allow-Origin", std::string(kAppOrigin)},
                         {"Content-Range", fmt::format("bytes */{}", size)}},
                        {}};
}

// Reads exactly `count` bytes at `offset`.
bool read_at(int fd, std::uint64_t offset, std::size_t count, std::string& out) {
  out.resize(count);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, out.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Whether `inner` lies inside `outer`, compared component by component.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::mutex g_server_mu;
LoopbackHttpServer* g_server = nullptr;  // never destroyed: serving threads may outlive main
bool g_server_failed = false;

HttpResponse to_http(PageFileAnswer answer) { return HttpResponse{answer.status, std::move(answer.headers), std::move(answer.body)}; }

// The label of the open session that owns this token; empty when none does.
std::string label_of_token(std::string_view token) {
  auto registry = lock_editor_registry();
  for (const auto& [label, s] : registry.sessions())
    if (!s.closing_reason && !s.token.empty() && s.token == token) return label;
  return {};
}

HttpResponse serve_loopback(const HttpRequest& request) {
  // The page origin as the web view sends it is the only one allowed; media and picture loads
  // without CORS send none.
  if (auto origin = request.header("Origin"); origin && *origin != kAppOrigin) return to_http(status_response(403));
  if (request.method == "OPTIONS") return to_http(preflight_response());
  std::string_view path = request.path();
  if (path.size() < 2 || path.front() != '/') return to_http(status_response(403));
  auto slash = path.find('/', 1);
  std::string_view token = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  std::string label = label_of_token(token);
  if (label.empty() || slash == std::string_view::npos) {
    tool_log("file_refused", {{"webview", nullptr}, {"path", lossy_utf8(path)}, {"status", 403}});
    return to_http(status_response(403));
  }
  std::optional<std::string> range = request.header("Range");
  if (range && !is_usable_range_value(*range)) range.reset();
  return to_http(respond_page_file(label, path.substr(slash), range));
}

// The path of an address as sent, without its query: "quorla://localhost/in/0?x" gives "/in/0".
std::string raw_path_of(std::string_view uri) {
  auto scheme_end = uri.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return "/";
  rest = rest.substr(slash);
  auto end = rest.find_first_of("?#");
  return std::string(rest.substr(0, end));
}

}  // namespace

PageFileAnswer status_response(int status) {
  return PageFileAnswer{status, {{"Access-Control-Allow-Origin", std::string(kAppOrigin)}}, {}};
}

PageFileAnswer preflight_response() {
  return PageFileAnswer{204,
                        {{"Access-Control-Allow-Origin", std::string(kAppOrigin)},
                         {"Access-Control-Allow-Methods", "GET, HEAD"},
                         {"Access-Control-Allow-Headers", "Range"}},
                        {}};
}

PageFileAnswer respond_page_file(const std::string& label, std::string_view path, const std::optional<std::string>& range) {
  PageTarget target = parse_page_path(path);
  fs::path file;
  int refused = 0;
  {
    auto registry = lock_editor_registry();
    EditorSession* s = find_open_editor(registry.sessions(), label);
    if (!s || target.kind == PageTarget::Kind::refused) {
      refused = 403;
    } else if (target.kind == PageTarget::Kind::input) {
      if (target.index < s->inputs.size())
        file = s->inputs[target.index];
      else
        refused = 404;
    } else {
      file = s->cache_dir;
      for (const auto& part : cache_name_components(target.name)) file /= part;
    }
  }
  if (refused) {
    tool_log("file_refused", {{"webview", label}, {"path", lossy_utf8(path)}, {"status", refused}});
    return status_response(refused);
  }

  if (target.kind == PageTarget::Kind::cache) {
    fs::path cache_dir;
    {
      auto registry = lock_editor_registry();
      EditorSession* s = find_open_editor(registry.sessions(), label);
      if (!s) return status_response(404);
      cache_dir = s->cache_dir;
    }
    std::error_code e1, e2;
    fs::path real_cache = fs::canonical(cache_dir, e1), real_file = fs::canonical(file, e2);
    if (e1 || e2 || !lies_inside(real_file, real_cache)) return status_response(404);
    file = real_file;
  }

  // Non-blocking so that a named pipe among the inputs cannot hold the thread; only files are served.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return status_response(404);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  std::uint64_t size = 0;
  if (::fstat(fd, &st) == 0) {
    if (!S_ISREG(st.st_mode)) return status_response(404);
    size = static_cast<std::uint64_t>(st.st_size);
  }

  PageFileAnswer answer;
  answer.headers = {{"Access-Control-Allow-Origin", std::string(kAppOrigin)},
                    {"Content-Type", std::string(page_content_type(file))},
                    {"Accept-Ranges", "bytes"},
                    {"Cache-Control", "no-cache"}};
  if (range) {
    auto span = parse_page_range(*range, size);
    if (!span) return range_refused(size);
    if (!read_at(fd, span->first, static_cast<std::size_t>(span->last - span->first + 1), answer.body))
      return status_response(500);
    answer.status = 206;
    answer.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", span->first, span->last, size));
    return answer;
  }
  if (size > kMaxWholeFileBytes) return status_response(413);
  whole_reads().enter();
  bool read = read_at(fd, 0, static_cast<std::size_t>(size), answer.body);
  whole_reads().leave();
  if (!read) return status_response(500);
  answer.status = 200;
  return answer;
}

void ensure_file_server() {
  std::lock_guard lock(g_server_mu);
  if (g_server || g_server_failed) return;
  auto started = LoopbackHttpServer::start(serve_loopback);
  if (!started) {
    g_server_failed = true;
    tool_log("error", {{"where", "file server"}, {"error", started.error()}});
    return;
  }
  g_server = started->release();
  tool_log("file_server", {{"port", g_server->port()}});
}

std::string file_server_origin(std::string_view token) {
  ensure_file_server();
  std::lock_guard lock(g_server_mu);
  if (!g_server) return std::string(kFileScheme) + "://localhost";
  return fmt::format("http://127.0.0.1:{}/{}", g_server->port(), token);
}

SchemeResponse handle_page_file_request(const SchemeRequest& request) {
  PageFileAnswer answer;
  if (request.method == "OPTIONS") {
    answer = preflight_response();
  } else {
    std::optional<std::string> range = request.header("Range");
    if (range && !is_usable_range_value(*range)) range.reset();
    answer = respond_page_file(request.label, raw_path_of(request.uri), range);
  }
  SchemeResponse response;
  response.status = answer.status;
  response.body = std::move(answer.body);
  for (auto& [name, value] : answer.headers) {
    if (name == "Content-Type")
      response.content_type = value;
    else
      response.headers.emplace_back(std::move(name), std::move(value));
  }
  return response;
}

}  // namespace quorla

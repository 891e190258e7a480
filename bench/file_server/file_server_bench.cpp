// The tool pages' file server: a 200 MB file read through the loopback address in 4 MiB ranges,
// as a media element reads it, beside `cat` reading the same file. Medians of five runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "app/tools/tool_windows.h"
#include "../bench_run.h"

using namespace quorla;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSize = 200'000'000;
constexpr std::uint64_t kRange = 4'194'304;

// One GET with a Range; gives the body's length, 0 on any failure.
std::uint64_t get_range(int port, const std::string& path, std::uint64_t first, std::uint64_t last) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
  // Both ends of a Range are inclusive, so a request yields last - first + 1 bytes.
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" + std::to_string(first) + "-" +
                        std::to_string(last) + "\r\n\r\n";
  ::send(fd, request.data(), request.size(), 0);
  std::string answer;
  std::vector<char> buffer(1 << 20);
  // Reads until the server closes the connection or an error occurs; the length in the headers is
  // not consulted, so a connection kept open would hold the loop here.
  for (;;) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    answer.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The body starts after the first blank line, whose four bytes are not counted: an answer of
  // 1,000 bytes with that mark at 196 gives 800.
  auto body = answer.find("\r\n\r\n");
  return body == std::string::npos ? 0 : answer.size() - body - 4;
}

}  // namespace

int main() {
  fs::path folder = fs::temp_directory_path() / ("quorla-bench-files-" + std::to_string(::getpid()));
  fs::create_directories(folder / "cache");
  fs::path file = folder / "big.mp4";
  {
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(1 << 17);
    // Blocks are 1 MiB, and the last write is cut to fit: after 190 full blocks, 770,560 bytes
    // remain.
    for (std::uint64_t written = 0; written < kSize; written += block.size() * 8) {
      for (auto& v : block) v = random();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(std::min<std::uint64_t>(block.size() * 8, kSize - written)));
    }
  }
  ToolWindowHost quiet;
  quiet.log = [](std::string_view, const json&) {};
  quiet.app_ready = [] { return false; };
  set_tool_window_host(quiet);
  // The token set here also goes into the request path, and the file is the session's input 0,
  // which the path's ending selects.
  EditorSession session;
  session.inputs = {file};
  session.cache_dir = folder / "cache";
  session.window_label = "tool-1";
  session.id = 1;
  session.token = new_session_token();
  {
    // The inner block destroys the registry handle before the requests start. The key is the same
    // label as the session's window_label.
    auto registry = lock_editor_registry();
    registry.sessions()["tool-1"] = session;
  }
  std::string origin = file_server_origin(session.token);
  auto port = std::stoi(origin.substr(17, origin.rfind('/') - 17));
  std::string path = "/" + session.token + "/in/0";

  std::vector<double> ours, cat;
  for (int run = 0; run < 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    std::uint64_t got = 0;
    // The size is not a multiple of the range: 47 full requests are followed by one of 2,867,712
    // bytes, whose end the std::min keeps inside the file.
    for (std::uint64_t first = 0; first < kSize; first += kRange)
      got += get_range(port, path, first, std::min(kSize, first + kRange) - 1);
    ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // A failed range counts as 0, so comparing the total catches it before its time enters a
    // median.
    if (got != kSize) {
      std::fprintf(stderr, "file server: %llu of %llu bytes\n", (unsigned long long)got, (unsigned long long)kSize);
      return 1;
    }
    cat.push_back(bench::seconds_of({"cat", file.string()}));
  }
  std::printf("200 MB in 4 MiB ranges through the loopback file server: %.3f s (%.0f MB/s)\n", bench::median(ours),
              kSize / 1e6 / bench::median(ours));
  std::printf("cat of the same file:                                    %.3f s (%.0f MB/s)\n", bench::median(cat),
              kSize / 1e6 / bench::median(cat));
  fs::remove_all(folder);
  // std::_Exit runs no destructors or exit handlers and need not flush stdio, so the folder is
  // removed and the output flushed first.
  std::fflush(stdout);
  std::_Exit(0);
}

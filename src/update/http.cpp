/*
 * Performs one blocking HTTPS GET per call with a fresh libcurl handle and gives back the status
 * and the whole body in memory. https_get sets the options and runs the transfer, during which
 * libcurl hands the data piece by piece to on_body; the two share a Transfer on https_get's stack.
 * Handle and header list are freed by their owners on every return path.
 */
#include "update/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/version.h"

namespace quorla {
namespace {

struct Transfer {
  std::vector<std::uint8_t> body;
  std::size_t max_bytes = 0;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Tested before the copy, so the body stays within the limit: with 8 bytes held and a limit of
  // 10, a piece of 3 is refused whole.
  if (t->body.size() + n > t->max_bytes) {
    t->too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  t->body.insert(t->body.end(), data, data + n);
  return n;
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string updater_user_agent() { return fmt::format("Quorla/{} (updater; Linux x86_64)", kAppVersion); }

Result<HttpResponse> https_get(const HttpRequest& request) {
  static std::once_flag init;
  // libcurl's global setup must come before the first handle and run once, even when two threads
  // make their first request together.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
  if (!curl) return fail("the HTTP client could not start");
  CURL* c = curl.get();
  Transfer transfer;
  transfer.max_bytes = request.max_bytes;
  char error[CURL_ERROR_SIZE] = {};
  // libcurl copies string options but not this list, the Transfer or the error buffer, so those
  // must live until the transfer is over.
  std::unique_ptr<curl_slist, ListFree> headers(
      curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  const std::string agent = updater_user_agent();

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // Keeps libcurl from using signals for its timeouts, which would be unsuitable in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
  // Stops early when the server announces too large a size; on_body catches a body whose size was
  // not announced.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  CURLcode code = curl_easy_perform(c);
  // Asked before the general error, since a stop by on_body would otherwise be reported as a mere
  // write error.
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return fail(fmt::format("the response is larger than {} bytes", request.max_bytes));
  // The buffer stays empty when libcurl has no detailed text; the general text for the code then
  // stands in.
  if (code != CURLE_OK) return fail(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)));
  HttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace quorla

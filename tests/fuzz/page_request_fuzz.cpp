// Fuzz target of what the tool pages' file server and picture import read from outside: an HTTP
// request head from any local program, and a page's base64 picture with its type told by its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/tools/base64_picture.h"
#include "desktop/http_request.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto end = http_head_end(bytes)) {
    if (*end > bytes.size()) std::abort();
    if (auto request = parse_http_request_head(bytes.substr(0, *end))) {
      if (request->target.empty() || request->target.front() != '/') std::abort();
      if (request->headers.size() > kMaxHttpHeaders) std::abort();
      (void)request->header("Range");
      (void)request->path();
    }
  }
  (void)parse_http_request_head(bytes);
  if (auto picture = decode_import_base64(import_base64_text(bytes))) {
    // Four characters give at most three bytes.
    if (picture->size() > kMaxImportBytes || picture->size() > bytes.size() / 4 * 3 + 3) std::abort();
    (void)import_picture_extension(*picture);
  }
  return 0;
}

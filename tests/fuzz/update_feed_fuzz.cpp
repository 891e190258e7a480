// Fuzz target of what the update feed sends: the manifest (JSON, platforms, versions), the
// signature text and a key text, split at lines "---"; a parsed pair is also verified.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "update/feed.h"
#include "update/minisign.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  auto first = all.find("\n---\n");
  std::string_view manifest = all.substr(0, first);
  std::string_view rest = first == std::string_view::npos ? std::string_view() : all.substr(first + 5);
  auto second = rest.find("\n---\n");
  std::string_view signature = rest.substr(0, second);
  std::string_view key = second == std::string_view::npos ? std::string_view() : rest.substr(second + 5);

  FeedValues values;
  values.current_version = "1.0.0";
  values.bundle_type = "deb";
  auto record = read_manifest(200, std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()), values);
  if (record && *record) (void)notes_part((*record)->notes);
  (void)fill_endpoint_template(manifest, values);
  auto sig = parse_minisign_signature(signature);
  auto parsed_key = parse_minisign_key(key);
  if (sig && parsed_key) (void)verify_minisign(*parsed_key, *sig, std::span(data, size));
  return 0;
}

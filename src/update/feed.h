// The update feed: the endpoint address with its template variables, and the manifest it answers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "update/semver.h"

namespace quorla {

// What the endpoint's template variables become.
struct FeedValues {
  std::string current_version;
  std::string target = "linux";
  std::string arch = "x86_64";
  std::string bundle_type;  // empty: the build carries no installer kind ("unknown")
};

// The manifest's limit: a longer answer is cut off as a failed request.
inline constexpr std::size_t kManifestBudget = 1 << 20;

// Reads an address; fails with the address reader's text.
Status check_address(std::string_view address);

// The updater refuses every endpoint that is not https.
Status check_secure_endpoint(std::string_view address);

// Replaces "%7B%7Bcurrent_version%7D%7D", "%7B%7Btarget%7D%7D", "%7B%7Barch%7D%7D",
// "%7B%7Bbundle_type%7D%7D" (any letter case of the escapes), then the plain "{{...}}" forms.
std::string fill_endpoint_template(std::string_view address, const FeedValues& values);

// The keys a manifest's "platforms" is searched by: "linux-x86_64-KIND", then "linux-x86_64";
// only the second without a kind.
std::vector<std::string> platform_keys(const FeedValues& values);

struct UpdateRecord {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// The answer of the manifest request: none when there is no newer version (status 204, or a version
// that is not above the running one), else the record of the offered update.
Result<std::optional<UpdateRecord>> read_manifest(long status, std::span<const std::uint8_t> body,
                                                  const FeedValues& values);

// The prompt's notes part: "\n\nWhat is new:\n" and the first 400 characters of the trimmed notes;
// empty when there are none or they are only white space.
std::string notes_part(const std::optional<std::string>& notes);

}  // namespace quorla

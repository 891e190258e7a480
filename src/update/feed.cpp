/*
 * Turns an update endpoint's address template into a real address and judges the manifest that
 * comes back, without any network work of its own. A caller checks the address, fills the
 * template, fetches it elsewhere and hands status and bytes to read_manifest. That yields an
 * error, no update, or a record with version, notes, url and signature. The same FeedValues serve
 * both halves: they fill the address and pick the platform entry. No state is kept between calls,
 * and the signature is passed on as text for the caller to verify.
 */
#include "update/feed.h"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "formats/unicode.h"

namespace quorla {
namespace {

using json = nlohmann::json;

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

constexpr std::string_view kInvalidRelease = "Could not fetch a valid release JSON from the remote";
constexpr std::size_t kNotesShown = 400;

// Searches a lowered copy but cuts from the original, so the rest of the text keeps its letter
// case; this needs lowering to leave byte offsets unchanged. `from` must not be empty, or the
// search position would stop moving.
void replace_all(std::string& text, std::string_view from, std::string_view to, bool ignore_case) {
  auto lower = [](std::string s) { return ascii_lower(s); };
  std::string haystack = ignore_case ? lower(text) : text;
  std::string needle = ignore_case ? lower(std::string(from)) : std::string(from);
  std::string out;
  std::size_t at = 0;
  // The search goes on behind the hit in the old text, so an inserted value is not scanned again
  // in this pass.
  for (std::size_t hit; (hit = haystack.find(needle, at)) != std::string::npos; at = hit + needle.size()) {
    out.append(text, at, hit - at);
    out.append(to);
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

std::string bundle_text(const FeedValues& v) { return v.bundle_type.empty() ? "unknown" : v.bundle_type; }

// Takes the record with version and notes already set and adds the two fields an update cannot do
// without.
Result<UpdateRecord> entry_fields(const json& entry, UpdateRecord record) {
  auto url = entry.find("url");
  if (url == entry.end() || !url->is_string()) return fail("the `url` field was not set on the updater response");
  auto sig = entry.find("signature");
  if (sig == entry.end() || !sig->is_string())
    return fail("the `signature` field was not set on the updater response");
  record.url = url->get<std::string>();
  record.signature = sig->get<std::string>();
  return record;
}

}  // namespace

Status check_address(std::string_view address) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url) return fail("out of memory");
  // The flag lets libcurl accept schemes it cannot fetch, so this check is about form;
  // check_secure_endpoint judges the scheme.
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  char* host = nullptr;
  rc = curl_url_get(url.get(), CURLUPART_HOST, &host, 0);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  // Only the presence of a host matters here; libcurl allocated the string, so it must be freed.
  curl_free(host);
  return {};
}

Status check_secure_endpoint(std::string_view address) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  char* scheme = nullptr;
  // The chain stops at the first failure, which leaves scheme null; curl_free accepts that.
  bool https = url &&
               curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), CURLU_NON_SUPPORT_SCHEME) ==
                   CURLUE_OK &&
               curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && std::string_view(scheme) == "https";
  curl_free(scheme);
  if (!https) return fail("The configured updater endpoint must use a secure protocol like `https`.");
  return {};
}

std::string fill_endpoint_template(std::string_view address, const FeedValues& values) {
  std::string text(address);
  const std::pair<std::string_view, std::string> vars[] = {{"current_version", values.current_version},
                                                           {"target", values.target},
                                                           {"arch", values.arch},
                                                           {"bundle_type", bundle_text(values)}};
  // The escaped pass ignores case for the variable's name too: "%7b%7bTarget%7d%7d" becomes
  // "linux" when that is the target.
  for (const auto& [name, value] : vars) replace_all(text, fmt::format("%7B%7B{}%7D%7D", name), value, true);
  // Doubled braces are fmt's escape for one brace, so for "arch" this pattern comes out as
  // "{{arch}}".
  for (const auto& [name, value] : vars) replace_all(text, fmt::format("{{{{{}}}}}", name), value, false);
  return text;
}

std::vector<std::string> platform_keys(const FeedValues& values) {
  std::string base = values.target + "-" + values.arch;
  if (values.bundle_type.empty()) return {base};
  return {base + "-" + values.bundle_type, base};
}

Result<std::optional<UpdateRecord>> read_manifest(long status, std::span<const std::uint8_t> body,
                                                  const FeedValues& values) {
  // Must come before the range test: 204 lies within 200 to 299, but its empty body would fail as
  // JSON.
  if (status == 204) return std::optional<UpdateRecord>();
  if (status < 200 || status > 299) return fail(std::string(kInvalidRelease));
  if (body.size() > kManifestBudget) return fail(std::string(kInvalidRelease));
  json manifest;
  try {
    manifest = json::parse(body.begin(), body.end());
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  if (!manifest.is_object()) return fail(std::string(kInvalidRelease));
  auto version_field = manifest.find("version");
  if (version_field == manifest.end() || !version_field->is_string()) return fail(std::string(kInvalidRelease));
  std::string version_text = version_field->get<std::string>();
  auto offered = parse_semver(version_text);
  auto current = parse_semver(values.current_version);
  if (!offered || !current) return fail(std::string(kInvalidRelease));
  // Decided before url and signature are looked at, so a manifest for the running version needs
  // neither. With 1.2.0 running, 1.2.0 and 1.2.0-rc.1 both give no update.
  if (compare_semver(*offered, *current) <= 0) return std::optional<UpdateRecord>();

  UpdateRecord record;
  record.version = version_text;
  // Notes are optional, and a value of another type is ignored instead of failing the manifest.
  if (auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string())
    record.notes = notes->get<std::string>();

  auto platforms = manifest.find("platforms");
  // Without a platforms object the manifest itself is the entry, with url and signature at its top
  // level.
  if (platforms == manifest.end() || platforms->is_null()) {
    auto filled = entry_fields(manifest, std::move(record));
    if (!filled) return filled.take_error();
    return std::optional<UpdateRecord>(std::move(*filled));
  }
  if (!platforms->is_object()) return fail(std::string(kInvalidRelease));
  auto keys = platform_keys(values);
  // The first key present decides. An entry that is found but lacks a field fails the manifest;
  // the next key is not tried. Moving the record inside the loop is fine because that path
  // returns.
  for (const auto& key : keys) {
    auto entry = platforms->find(key);
    if (entry == platforms->end()) continue;
    if (!entry->is_object()) return fail(std::string(kInvalidRelease));
    auto filled = entry_fields(*entry, std::move(record));
    if (!filled) return filled.take_error();
    return std::optional<UpdateRecord>(std::move(*filled));
  }
  if (keys.size() == 1)
    return fail(fmt::format("the platform `{}` was not found in the response `platforms` object", keys.front()));
  std::string listed;
  // dump() puts the quotes around each key, giving for example "linux-x86_64-deb", "linux-x86_64".
  for (const auto& key : keys) listed += (listed.empty() ? "" : ", ") + json(key).dump();
  return fail(fmt::format("None of the fallback platforms `[{}]` were found in the response `platforms` object",
                          listed));
}

std::string notes_part(const std::optional<std::string>& notes) {
  if (!notes) return {};
  std::string_view trimmed = trim_white_space(*notes);
  if (trimmed.empty()) return {};
  std::size_t pos = 0;
  // The limit counts code points while pos is a byte offset, so the cut falls between characters
  // and not inside a multi-byte one.
  for (std::size_t shown = 0; shown < kNotesShown && pos < trimmed.size(); ++shown) (void)next_code_point(trimmed, pos);
  return "\n\nWhat is new:\n" + std::string(trimmed.substr(0, pos));
}

}  // namespace quorla

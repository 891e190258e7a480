// Version precedence, the endpoint's template, and the signature checks the feed tests do not reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/base64.h"
#include "support/files.h"
#include "support/test_env.h"
#include "update/feed.h"
#include "update/minisign.h"
#include "update/semver.h"

namespace quorla::testing {
namespace {

// Calls the version, feed and signature functions directly, without a server. The version and feed
// tests work on fixed strings and compare exact results or error texts. The signature test has the
// minisign program make a real key pair and signature in a temporary home, then changes one part
// at a time and expects a refusal. Wrong input has to come back as a failed result, never as a
// value.
TEST(SemVer, PrecedenceIncludesPreReleases) {
  // Each is lower than the next.
  const char* ordered[] = {"0.9.9",          "1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2",   "1.0.0-beta.11",    "1.0.0-rc.1",    "1.0.0",            "1.0.1",
                           "1.2.0",          "1.10.0",           "2.0.0"};
  // Thirteen versions give twelve neighbouring pairs, each compared both ways. Numeric parts
  // compare as numbers, so beta.2 is below beta.11 and 1.2.0 below 1.10.0, which a text comparison
  // would reverse.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_semver(ordered[i]), b = parse_semver(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_LT(compare_semver(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_semver(*b, *a), 0);
  }
  // Build metadata has no part in precedence, so the two count as equal.
  EXPECT_EQ(compare_semver(*parse_semver("1.0.0+build.5"), *parse_semver("1.0.0")), 0);
  // Leading zeros, empty identifiers and non-ASCII letters are refused. 99999999999 does not fit
  // in 32 bits and must fail rather than wrap.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+", "a.b.c",
                          "1.0.0-é", "99999999999.0.0"})
    EXPECT_FALSE(parse_semver(bad).ok()) << bad;
}

TEST(UpdateFeed, TemplateVariablesAndPlatformKeys) {
  FeedValues v;
  v.current_version = "1.0.0";
  v.bundle_type = "deb";
  // Percent-encoded braces match in either case, even mixed as in %7b%7B. Target and architecture
  // are not set here and come from the defaults of FeedValues.
  EXPECT_EQ(fill_endpoint_template("https://h/u?v={{current_version}}&x=%7b%7Btarget%7D%7D/{{arch}}/{{bundle_type}}", v),
            "https://h/u?v=1.0.0&x=linux/x86_64/deb");
  // The more specific key comes first.
  EXPECT_EQ(platform_keys(v), (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  // Without a bundle type the template says "unknown", while the key list simply loses its first
  // entry. The error for a single key below therefore names one platform instead of a list.
  v.bundle_type.clear();
  EXPECT_EQ(fill_endpoint_template("https://h/{{bundle_type}}", v), "https://h/unknown");
  EXPECT_EQ(platform_keys(v), std::vector<std::string>{"linux-x86_64"});
  std::string body = R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})";
  auto read = read_manifest(200, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()), v);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "the platform `linux-x86_64` was not found in the response `platforms` object");
}

class MinisignTest : public ::testing::Test {
 protected:
  TestHome home;
  std::string b64(const std::string& text) {
    return encode_base64_padded(std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  void SetUp() override {
    // -W makes a key without a password, so nothing waits for input. printf writes no newline,
    // which keeps the file at the four bytes the test verifies. -t sets the trusted comment that
    // the test later changes.
    auto r = shell("cd " + q(home.root()) + " && minisign -G -W -p k.pub -s k.sec >/dev/null && printf data > f && "
                   "minisign -S -s k.sec -m f -t 'release 1.1.0' >/dev/null");
    // A fatal failure here makes GoogleTest skip the test body, which could not read the key
    // files.
    ASSERT_EQ(r.status, 0) << r.out;
  }
};

TEST_F(MinisignTest, EveryPartOfTheSignatureCounts) {
  const std::vector<std::uint8_t> data{'d', 'a', 't', 'a'};
  std::string key_text = read_text(home.root() / "k.pub");
  std::string sig_text = read_text(home.root() / "f.minisig");
  EXPECT_TRUE(verify_package_signature(b64(key_text), b64(sig_text), data).ok());
  // The key line alone is accepted too.
  std::string key_line = key_text.substr(key_text.find('\n') + 1);
  // The whole key file is passed in a base64 layer of its own, but the bare key line goes in as it
  // stands.
  EXPECT_TRUE(verify_package_signature(key_line, b64(sig_text), data).ok());

  std::string comment_changed = sig_text;
  // Both texts are 13 characters long, so only the trusted comment differs and the signature over
  // the data still fits. The refusal has to come from the second signature, which covers that
  // comment.
  comment_changed.replace(comment_changed.find("release 1.1.0"), 13, "release 9.9.9");
  auto changed = verify_package_signature(b64(key_text), b64(comment_changed), data);
  ASSERT_FALSE(changed.ok());
  EXPECT_NE(changed.error().find("trusted comment"), std::string::npos);

  // In order: nothing, text that is not base64, a comment without a signature, and a file cut in
  // half.
  for (const std::string& bad_sig : {std::string(""), std::string("%%%"), b64("untrusted comment: x\n"),
                                     b64(sig_text.substr(0, sig_text.size() / 2))})
    EXPECT_FALSE(verify_package_signature(b64(key_text), bad_sig, data).ok());
  // The last key is valid base64 but decodes to 3 bytes, far too short for a minisign key.
  for (const std::string& bad_key : {std::string(""), std::string("  "), b64("untrusted comment: x\nAAAA\n")}) {
    auto refused = verify_package_signature(bad_key, b64(sig_text), data);
    EXPECT_FALSE(refused.ok());
  }
}

}  // namespace
}  // namespace quorla::testing

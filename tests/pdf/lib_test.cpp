// The settings every PDF tool shares, the tool dispatch's refusals, the trace line and the small
// helpers of the other PDF tools.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pdf/convert.h"
#include "pdf/lib.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using nlohmann::json;

// The tests feed hand-written settings, paths and numbers to the shared readers and helpers and
// compare whole results or exact error texts, so a reworded message fails here too. Nearly
// everything runs in memory: the paths named need not exist, because each call under test either
// refuses first or only looks at the path's text. The readers return a result that is checked for
// success before its value is taken.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The limit counts characters, not bytes: 1024 two-byte letters pass, and one more "x" makes 1025
// and is refused. Null, an empty string and a missing member all mean no password, while a value
// of another type is an error and is not ignored.
TEST(PdfPasswordSetting, AcceptsTextUpTo1024CharactersWithoutNul) {
  struct Case {
    json settings;
    std::optional<std::string> password;  // nullopt: none
    bool ok;
  };
  const std::string e1024 = repeat("\xC3\xA9", 1024);  // 1024 characters, 2048 bytes
  const Case cases[] = {
      {json::object(), std::nullopt, true},
      {json(nullptr), std::nullopt, true},
      {json::array(), std::nullopt, true},  // settings not an object: no password
      {{{"password", nullptr}}, std::nullopt, true},
      {{{"password", ""}}, std::nullopt, true},
      {{{"password", "u"}}, "u", true},
      {{{"password", e1024}}, e1024, true},
      {{{"password", e1024 + "x"}}, std::nullopt, false},
      {{{"password", std::string("a\0b", 3)}}, std::nullopt, false},
      {{{"password", 3}}, std::nullopt, false},
      {{{"password", true}}, std::nullopt, false},
      {{{"password", json::array({"u"})}}, std::nullopt, false},
      {{{"password", json::object()}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto got = read_pdf_password_setting(c.settings);
    ASSERT_EQ(got.ok(), c.ok) << c.settings.dump();
    // The result wraps an optional, so an accepted empty string must compare equal to nullopt, not
    // to an empty password.
    if (c.ok) EXPECT_EQ(*got, c.password) << c.settings.dump();
    else EXPECT_EQ(got.error(), "That password could not be used.");
  }
}

TEST(PdfPasswordSetting, MergePasswordsPerInputOrOneForAll) {
  auto pair = read_merge_passwords({{"passwords", {nullptr, "b"}}}, 2, std::nullopt);
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(*pair, (std::vector<PdfPassword>{std::nullopt, "b"}));
  // Without a "passwords" list, the single password already read, passed as the third argument, is
  // repeated for each of the three files.
  auto one = read_merge_passwords({{"password", "p"}}, 3, PdfPassword{"p"});
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(*one, (std::vector<PdfPassword>(3, "p")));
  // Two entries for three files get a message of their own; a wrong type, in an entry or in place
  // of the list, gets the general password refusal.
  EXPECT_EQ(read_merge_passwords({{"passwords", {nullptr, "b"}}}, 3, std::nullopt).error(),
            "These settings could not be read.\npasswords does not match the files");
  EXPECT_EQ(read_merge_passwords({{"passwords", {"a", 7}}}, 2, std::nullopt).error(), "That password could not be used.");
  EXPECT_EQ(read_merge_passwords({{"passwords", "a"}}, 2, std::nullopt).error(), "That password could not be used.");
}

TEST(PdfCompressPreset, TableAndRefusals) {
  // With no preset named the result is the balanced one, quality 80 at 150 pixels per inch.
  auto balanced = read_compress_preset(json::object());
  ASSERT_TRUE(balanced.ok());
  EXPECT_EQ(balanced->quality, 80);
  EXPECT_EQ(balanced->pixels_per_inch, 150);
  auto strong = read_compress_preset({{"preset", "strong"}});
  ASSERT_TRUE(strong.ok());
  EXPECT_EQ(strong->quality, 65);
  EXPECT_EQ(strong->pixels_per_inch, 110);
  EXPECT_TRUE(read_compress_preset({{"preset", nullptr}}).ok());
  // Preset names are matched by case: "strong" is known, "Strong" is not, and the message repeats
  // the name as given.
  EXPECT_EQ(read_compress_preset({{"preset", "Strong"}}).error(), "Unknown compress setting Strong.");
  EXPECT_EQ(read_compress_preset({{"preset", 3}}).error(), "These settings could not be read.\npreset is not text");
}

TEST(PdfEntries, RefusalsComeBeforeAnyFileIsTouched) {
  const auto sink = null_job_context();
  // No input wins over bad settings.
  EXPECT_EQ(run_pdf_tool({"TXT", {}, {{"password", 5}}, std::nullopt}, sink).error(), "No file was given.");
  // The explicit length keeps the NUL in the string; built from the literal alone it would end at
  // "a" and be a valid password.
  EXPECT_EQ(run_pdf_tool({"TXT", {"/nowhere/a.pdf"}, {{"password", std::string("a\0", 2)}}, std::nullopt}, sink).error(),
            "That password could not be used.");
  // The file does not exist, so this message shows that the tool's name is checked before the path
  // is opened.
  EXPECT_EQ(run_pdf_tool({"Rotate", {"/nowhere/a.pdf"}, nullptr, std::nullopt}, sink).error(),
            "Rotate does not work on PDFs.");
  EXPECT_EQ(convert_pdf("/nowhere/a.pdf", "jpg", sink).error(), "Quorla cannot turn a PDF into jpg yet.");
}

TEST(PdfTrace, OneLineWhenSetEvenEmptyNoneWhenUnset) {
  testing::TestHome home;
  const auto start = std::chrono::steady_clock::now();
  // Both names are cleared so that nothing inherited from the calling shell decides the outcome.
  home.unset("QUORLA_PDF_TRACE");
  home.unset("VESKO_PDF_TRACE");
  ::testing::internal::CaptureStderr();
  trace_pdf_stage("qpdf1", start);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Being set is what counts, not the value: an empty string still turns the trace on.
  home.set("QUORLA_PDF_TRACE", std::string());
  ::testing::internal::CaptureStderr();
  trace_pdf_stage("load", start);
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(line.starts_with("[quorla-pdf] load: ")) << line;
  EXPECT_TRUE(line.ends_with(" ms\n")) << line;
}

TEST(PdfHelpers, InputStems) {
  std::vector<std::filesystem::path> paths = {"/a/report.final.pdf", "/a/b/", "x"};
  // Only the last extension goes, and a path ending in a slash yields an empty stem instead of
  // being skipped, so stems and inputs stay in step.
  EXPECT_EQ(input_file_stems(paths), (std::vector<std::string>{"report.final", "", "x"}));
}

TEST(PdfHelpers, AreaAverageWeights) {
  // Halving: each target takes two sources at one half each.
  auto half = area_average_weights(2.0, 4, 0, 2);
  ASSERT_EQ(half.size(), 2u);
  EXPECT_EQ(half[1], (std::vector<std::pair<std::uint64_t, float>>{{2, 0.5f}, {3, 0.5f}}));
  // 3 -> 2: the middle source is shared.
  auto odd = area_average_weights(1.5, 3, 0, 2);
  ASSERT_EQ(odd[0].size(), 2u);
  // Target 0 covers sources 0 to 1.5: all of source 0, 1 / 1.5 = 2/3, and half of source 1, 0.5 /
  // 1.5 = 1/3. Target 1 starts at 1.5, so its first source is again 1.
  EXPECT_FLOAT_EQ(odd[0][0].second, 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(odd[0][1].second, 1.0f / 3.0f);
  EXPECT_EQ(odd[1][0].first, 1u);
  // Same size: one source at weight 1; the last target is cut at the source's end.
  EXPECT_EQ(area_average_weights(1.0, 3, 2, 3)[0], (std::vector<std::pair<std::uint64_t, float>>{{2, 1.0f}}));
  // With a ratio that is not whole, the weights of each target must still add up to 1, or flat
  // areas would change brightness. The 13 targets end at 13 * 7.3 = 94.9, inside the 100 sources.
  for (const auto& pairs : area_average_weights(7.3, 100, 0, 13)) {
    float sum = 0;
    for (auto [k, w] : pairs) sum += w;
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
  }
}

}  // namespace
}  // namespace quorla

// Family resolution, glyph fallback and measuring, against the fonts installed here.
#include "slides/fonts.h"

#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorla {
namespace {

// Runs the font code against real font files: family names are resolved to faces, characters are
// measured with fallback to other families, and runs choose between their Latin and East Asian
// fonts. A resolved face keeps the family name that matched, such as Calibri, while its face id
// leads to the file that draws it, such as Carlito. The expected results hold only where those
// fonts are installed.
std::string file_name(const ResolvedFace& face) { return std::filesystem::path(face_file(face.face)).filename(); }

TEST(Fonts, ResolvesThroughStandInsSuffixesAliasesAndKeywords) {
  struct Case {
    const char* name;
    bool bold;
    const char* family;     // the candidate that matched
    std::uint16_t weight;
    const char* file_start;  // the installed face that draws it
  };
  // A weight word in the name sets the weight and leaves the family: Semilight gives 350, and
  // Light with bold gives 600 where plain bold gives 700.
  const Case cases[] = {
      {"Calibri", false, "Calibri", 400, "Carlito-Regular"},
      {"Calibri", true, "Calibri", 700, "Carlito-Bold"},
      {"", false, "Arial", 400, "LiberationSans-Regular"},
      {"Segoe UI Semilight", false, "Segoe UI", 350, "DejaVuSans"},
      {"Calibri Light", true, "Calibri", 600, "Carlito"},
      {"Georgia Pro", false, "Times New Roman", 400, "LiberationSerif-Regular"},
      {"Microsoft Sans Serif", false, "Arial", 400, "LiberationSans-Regular"},
      {"Aptos Display", false, "Aptos", 400, "Carlito"},
      {"Wingdings 2", false, "Wingdings", 400, "opens"},  // OpenSymbol
      {"Liberation Mono", false, "Liberation Mono", 400, "LiberationMono-Regular"},
  };
  for (const auto& c : cases) {
    auto face = resolve_font_family(c.name, c.bold, false);
    ASSERT_TRUE(face) << c.name;
    EXPECT_EQ(face->family, c.family) << c.name;
    EXPECT_EQ(face->weight, c.weight) << c.name;
    // Searching backwards from position 0 can match only there, so this tests for a prefix.
    EXPECT_EQ(file_name(*face).rfind(c.file_start, 0), 0u) << c.name << ": " << file_name(*face);
  }
  auto italic = resolve_font_family("Arial", false, true);
  ASSERT_TRUE(italic);
  EXPECT_TRUE(italic->italic);
  EXPECT_NE(file_name(*italic).find("Italic"), std::string::npos);
}

TEST(Fonts, MeasuresWithFallbackAndHalfAnEmForTheRest) {
  auto calibri = *resolve_font_family("Calibri", false, false);
  EXPECT_EQ(measure_char_advance(calibri, 0x200B, 20), 0);
  EXPECT_EQ(measure_char_advance(calibri, 0xFEFF, 20), 0);
  EXPECT_EQ(measure_char_advance(calibri, 0x0001, 20), 10);      // a control character: no search
  EXPECT_EQ(measure_char_advance(calibri, 0x10FFFD, 20), 10);    // no face has it
  // Half an em would be exactly 50 here, so a width above 50 shows that a real glyph was measured.
  float m = measure_char_advance(calibri, 'M', 100);
  EXPECT_GT(m, 50);
  EXPECT_LT(m, 100);

  // Devanagari is in none of the families before "Nirmala UI", whose stand-in has it.
  auto devanagari = find_fallback_face(calibri, 0x0905);
  EXPECT_EQ(devanagari.family, "Nirmala UI");
  EXPECT_GT(measure_char_advance(calibri, 0x0905, 10), 0);
  EXPECT_EQ(find_fallback_face(calibri, 'a'), calibri);

  auto metrics = load_cached_face(calibri.face);
  EXPECT_GT(metrics.ascent, 0.5f);
  EXPECT_GT(metrics.descent, 0.1f);
  // An id with no face behind it still yields metrics, with an ascent of 0.9 em.
  EXPECT_EQ(load_cached_face(FaceId{0xFFFFFFFF, 0}).ascent, 0.9f);
}

TEST(Fonts, RunsPickTheirEastAsianFamilyForEastAsianText) {
  RunProperties run;
  run.latin_font = "Calibri";
  run.east_asian_font = "Malgun Gothic";
  EXPECT_EQ(select_run_face(run, 0xD55C)->family, "Malgun Gothic");  // a Hangul syllable
  EXPECT_EQ(select_run_face(run, 'A')->family, "Calibri");
  run.east_asian_font = "";
  auto hangul = select_run_face(run, 0xD55C);
  ASSERT_TRUE(hangul);
  EXPECT_NE(hangul->family, "Calibri");  // Carlito has no Hangul: a fallback family that does
  EXPECT_TRUE(char_advance_ratio(hangul->face, 0xD55C));
}

TEST(Fonts, MeasuringFromManyThreads) {
  auto face = *resolve_font_family("Times New Roman", false, false);
  std::vector<std::thread> threads;
  // All slots exist before the threads start and each thread writes just its own, so the sums need
  // no lock. The same additions in the same order make them exactly equal.
  std::vector<float> totals(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (char32_t ch = 0x20; ch < 0x3000; ch += 7) {
        totals[t] += measure_char_advance(face, ch, 12);
        // The result is dropped: the call makes resolving overlap with measuring. The step of 7
        // flips ch between even and odd, so both weights are asked for.
        resolve_font_family(t % 2 ? "Calibri" : "Cambria", ch % 2, false);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 1; t < 4; ++t) EXPECT_EQ(totals[t], totals[0]);
}

}  // namespace
}  // namespace quorla

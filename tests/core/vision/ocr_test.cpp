// Text recognition: the border around the picture and how it comes out of the boxes, words and
// lines of real text pictures, the languages (tags, the user's locale, installed data) and their
// messages, and many threads reading at once.
#include "core/vision/ocr.h"

#include <dlfcn.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/vision/faces.h"
#include "core/vision/ocr_languages.h"
#include "core/vision/pictures.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

using testing::header_number;
using testing::quoted;
using testing::sh;
using testing::TestHome;

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> bgra) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), bgra.begin(), bgra.end());
  return px;
}

std::array<std::uint8_t, 4> pixel_at(const std::vector<std::uint8_t>& px, std::uint32_t width, std::uint32_t x,
                                     std::uint32_t y) {
  const auto* p = px.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(PadImageForOcr, FramesThePictureInItsEdgeColour) {
  // 100 x 40, white edge around a black inside.
  auto px = solid(100, 40, {255, 255, 255, 255});
  for (std::uint32_t y = 1; y < 39; ++y)
    for (std::uint32_t x = 1; x < 99; ++x) std::fill_n(px.begin() + (y * 100 + x) * 4, 3, 0);
  auto padded = pad_image_for_ocr(px, 100, 40);
  ASSERT_EQ(padded.size(), 164u * 104u * 4u);
  EXPECT_EQ(pixel_at(padded, 164, 0, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(pixel_at(padded, 164, 163, 103), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(pixel_at(padded, 164, 33, 33), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));   // inside, moved by 32
  EXPECT_EQ(pixel_at(padded, 164, 32, 32), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));

  // One row: each of its pixels counts once. (0 + 90 + 255) / 3 = 115.
  std::vector<std::uint8_t> row = {0, 0, 0, 255, 90, 90, 90, 255, 255, 255, 255, 255};
  auto one = pad_image_for_ocr(row, 3, 1);
  EXPECT_EQ(pixel_at(one, 67, 0, 0), (std::array<std::uint8_t, 4>{115, 115, 115, 255}));
  // One column: first and last pixel of a row are the same pixel. (10 + 20 + 30 + 100) / 4 = 40.
  std::vector<std::uint8_t> column = {10, 10, 10, 0, 20, 20, 20, 0, 30, 30, 30, 0, 100, 100, 100, 0};
  auto narrow = pad_image_for_ocr(column, 1, 4);
  EXPECT_EQ(pixel_at(narrow, 65, 0, 0), (std::array<std::uint8_t, 4>{40, 40, 40, 0}));

  EXPECT_EQ(pad_image_for_ocr({}, 0, 0), solid(64, 64, {0, 0, 0, 0}));
}

TEST(OcrBoxes, BorderComesOutOfTheBoxes) {
  // A word the engine places at (40, 40) in the padded 164 x 104 picture is at (8, 8) in the source.
  OcrWord w = source_word("word", 40, 40, 70, 52, ocr_border(100, 40, kOcrLargestSide), 1.0, 1.0, 0);
  EXPECT_DOUBLE_EQ(w.x, 8);
  EXPECT_DOUBLE_EQ(w.y, 8);
  EXPECT_DOUBLE_EQ(w.width, 30);
  EXPECT_DOUBLE_EQ(w.height, 12);
  // Unpadded and scaled by the decoder.
  OcrWord s = source_word("word", 40, 40, 70, 52, 0, 2.0, 1.5, 3);
  EXPECT_DOUBLE_EQ(s.x, 80);
  EXPECT_DOUBLE_EQ(s.y, 60);
  EXPECT_DOUBLE_EQ(s.width, 60);
  EXPECT_DOUBLE_EQ(s.height, 18);
  EXPECT_EQ(s.line, 3u);

  EXPECT_EQ(ocr_border(9936, 100, 10000), 32u);
  EXPECT_EQ(ocr_border(9937, 100, 10000), 0u);
  EXPECT_EQ(ocr_border(100, 9990, 10000), 0u);
}

TEST(OcrImage, ReadsWordsWithTheirLinesInsideThePicture) {
  TestHome home;
  const auto picture = testing::text_picture(home.tmp(), "hello.png", "Hello World\\nsecond line here");
  auto words = ocr_image(picture, "en");
  ASSERT_TRUE(words.ok()) << words.error();
  std::vector<std::pair<std::string, std::uint32_t>> got;
  for (const auto& w : *words) got.emplace_back(w.text, w.line);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint32_t>>{
                     {"Hello", 0}, {"World", 0}, {"second", 1}, {"line", 1}, {"here", 1}}));
  const double width = header_number(picture, "width"), height = header_number(picture, "height");
  for (const auto& w : *words) {
    EXPECT_GE(w.x, 0) << w.text;
    EXPECT_GE(w.y, 0) << w.text;
    EXPECT_LE(w.x + w.width, width) << w.text;
    EXPECT_LE(w.y + w.height, height) << w.text;
  }
  // The margin of the picture is 20 px: the first word starts just inside it, not 32 px off.
  EXPECT_NEAR(words->front().x, 20, 8);
  EXPECT_NEAR(words->front().y, 20, 12);

  // Without a tag the user's languages decide; the C locale means English.
  home.unset("LANGUAGE");
  home.unset("LC_ALL");
  home.unset("LC_MESSAGES");
  home.set("LANG", std::string("C.UTF-8"));
  auto profile = ocr_image(picture);
  ASSERT_TRUE(profile.ok()) << profile.error();
  EXPECT_EQ(profile->size(), 5u);
}

TEST(OcrImage, LargePictureIsReadWithoutABorderAndScaledBack) {
  TestHome home;
  // 9990 px wide: no room for the border. Text at the left edge after a 20 px margin.
  const auto strip = home.tmp() / "strip.png";
  const auto text = testing::text_picture(home.tmp(), "t.png", "Quorla reads wide strips");
  ASSERT_EQ(sh(fmt::format("vips embed {} {} 0 0 9990 {} --extend white", quoted(text), quoted(strip),
                           header_number(text, "height")))
                .status,
            0);
  auto words = ocr_image(strip, "en");
  ASSERT_TRUE(words.ok()) << words.error();
  ASSERT_EQ(words->size(), 4u);
  EXPECT_EQ(words->front().text, "Quorla");
  EXPECT_NEAR(words->front().x, 20, 8);

  // Twice as large as the engine takes: decoded at half size, boxes doubled back.
  const auto huge = home.tmp() / "huge.png";
  ASSERT_EQ(sh(fmt::format("vips resize {} {} 2", quoted(strip), quoted(huge))).status, 0);
  auto doubled = ocr_image(huge, "en");
  ASSERT_TRUE(doubled.ok()) << doubled.error();
  ASSERT_EQ(doubled->size(), 4u);
  EXPECT_NEAR(doubled->front().x, 40, 16);
  EXPECT_NEAR(doubled->front().width, 2 * words->front().width, 0.1 * doubled->front().width);
}

TEST(OcrImage, PictureWithoutTextGivesAnEmptyList) {
  TestHome home;
  ASSERT_EQ(sh(fmt::format("vips black {} 400 200", quoted(home.tmp() / "blank.png"))).status, 0);
  auto words = ocr_image(home.tmp() / "blank.png", "en");
  ASSERT_TRUE(words.ok()) << words.error();
  EXPECT_TRUE(words->empty());
}

TEST(OcrImage, LanguageMessagesComeBeforeThePictureIsTouched) {
  TestHome home;
  const fs::path missing = home.tmp() / "missing.png";
  auto unknown = ocr_image(missing, "no-such-tag!");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(message_headline(unknown.error()), "Unknown language \"no-such-tag!\".");

  auto yoruba = ocr_image(missing, "yo");
  ASSERT_FALSE(yoruba.ok());
  EXPECT_EQ(yoruba.error(),
            "Quorla cannot read text in yo yet.\nAdd that language with its text recognition data by installing the "
            "package tesseract-ocr-yor.");

  // No data at all: the user's language is named in the hint and the folder in the detail.
  const fs::path empty = home.tmp() / "tessdata";
  fs::create_directories(empty);
  set_tessdata_dir(empty);
  home.set("LANGUAGE", std::string("de_AT:fr"));
  home.unset("LC_ALL");
  home.unset("LC_MESSAGES");
  home.set("LANG", std::string("C"));
  auto none = ocr_image(missing);
  set_tessdata_dir({});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(),
            "Quorla has no text recognition language installed.\nAdd a language with its text recognition data by "
            "installing the package tesseract-ocr-deu.\nno recognition data for deu, fra, eng in " +
                empty.string());
}

TEST(OcrLanguages, TagsAndLocalesMapToTesseractCodes) {
  struct Tag {
    const char* tag;
    bool well_formed;
    const char* code;  // "" for none
  };
  const Tag tags[] = {
      {"en", true, "eng"},          {"en-US", true, "eng"},       {"de-CH-1996", true, "deu"},
      {"zh-Hant", true, "chi_tra"}, {"zh-TW", true, "chi_tra"},   {"zh-Hans-CN", true, "chi_sim"},
      {"sr-Latn-RS", true, "srp_latn"}, {"yor", true, "yor"},     {"ger", true, "deu"},
      {"en-u-ca-gregory", true, "eng"}, {"x-private", true, ""},  {"qq", true, ""},
      {"no-such-tag!", false, ""},  {"", false, ""},              {"en-", false, ""},
      {"e", false, ""},             {"en-US-u", false, ""},       {"toolongsubtag", false, ""},
  };
  for (const auto& t : tags) {
    EXPECT_EQ(is_well_formed_language_tag(t.tag), t.well_formed) << t.tag;
    EXPECT_EQ(tesseract_code_for_tag(t.tag).value_or(""), t.code) << t.tag;
  }

  struct Profile {
    const char* language;
    const char* lc_all;
    const char* lang;
    std::vector<std::string> codes;
  };
  const Profile profiles[] = {
      {nullptr, nullptr, nullptr, {"eng"}},
      {nullptr, nullptr, "POSIX", {"eng"}},
      {nullptr, nullptr, "de_DE.UTF-8@euro", {"deu"}},
      {"fr_CA:en", nullptr, "de_DE.UTF-8", {"fra", "eng", "deu"}},
      {nullptr, "zh_TW.UTF-8", "sr_RS@latin", {"chi_tra", "srp_latn"}},
      {"", nullptr, "nonsense!", {"eng"}},
  };
  for (const auto& p : profiles) {
    TestHome home;
    auto put = [&](const char* name, const char* value) {
      if (value) home.set(name, std::string(value));
      else home.unset(name);
    };
    put("LANGUAGE", p.language);
    put("LC_ALL", p.lc_all);
    put("LC_MESSAGES", nullptr);
    put("LANG", p.lang);
    EXPECT_EQ(profile_tesseract_codes(), p.codes) << (p.lang ? p.lang : "(no LANG)");
  }
  EXPECT_EQ(ocr_package_name("chi_sim"), "tesseract-ocr-chi-sim");
}

TEST(Vision, ManyThreadsGiveTheSingleThreadAnswers) {
  TestHome home;
  const auto text = testing::text_picture(home.tmp(), "hello.png", "Hello World\\nsecond line here");
  const auto face = testing::astronaut();
  auto words_alone = ocr_image(text, "en");
  auto faces_alone = detect_faces_default(face);
  ASSERT_TRUE(words_alone.ok() && faces_alone.ok());

  struct Answer {
    std::vector<OcrWord> words;
    std::vector<FaceBox> faces;
    std::string error;
  };
  std::vector<Answer> answers(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 2; ++round) {
        if (i % 2 == 0) {
          auto w = ocr_image(text, "en");
          if (w) answers[i].words = *w;
          else answers[i].error = w.error();
        } else {
          auto f = detect_faces_default(face);
          if (f) answers[i].faces = *f;
          else answers[i].error = f.error();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(answers[i].error, "") << i;
    if (i % 2 == 0) {
      ASSERT_EQ(answers[i].words.size(), words_alone->size()) << i;
      for (std::size_t k = 0; k < words_alone->size(); ++k) {
        EXPECT_EQ(answers[i].words[k].text, (*words_alone)[k].text);
        EXPECT_EQ(answers[i].words[k].x, (*words_alone)[k].x);
        EXPECT_EQ(answers[i].words[k].line, (*words_alone)[k].line);
      }
    } else {
      ASSERT_EQ(answers[i].faces.size(), faces_alone->size()) << i;
      EXPECT_EQ(answers[i].faces[0].x, (*faces_alone)[0].x);
      EXPECT_EQ(answers[i].faces[0].width, (*faces_alone)[0].width);
    }
  }
}

TEST(Vision, OpenMpRunsOneThreadPerRecognition) {
  // Tesseract's parallel regions run on the thread of the recognition: on a job thread, its max
  // active levels is 0 once a recognition ran there.
  TestHome home;
  const auto picture = testing::text_picture(home.tmp(), "pin.png", "one thread");
  // The runtime arrives with the vision module, which keeps its libraries to itself: it is
  // reached through its own handle once a recognition has loaded it.
  using Levels = int (*)();
  int seen = -1;
  std::thread job([&] {
    auto words = ocr_image(picture, "en");
    EXPECT_TRUE(words.ok()) << (words.ok() ? "" : words.error());
    void* runtime = ::dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(runtime, nullptr);
    auto levels = reinterpret_cast<Levels>(::dlsym(runtime, "omp_get_max_active_levels"));
    ASSERT_NE(levels, nullptr);
    seen = levels();
    ::dlclose(runtime);
  });
  job.join();
  EXPECT_EQ(seen, 0);
}

}  // namespace
}  // namespace quorla

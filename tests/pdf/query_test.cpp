// The PDF previews of the tool windows: thumbnails and their cache, page facts, and the settings.
#include <gtest/gtest.h>

#include <thread>

#include "pdf/pdf_fixtures.h"
#include "pdf/query.h"
#include "formats/siphash.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

class PdfQuery : public PdfTest {
 protected:
  // The cache lies beside the test's documents, not among them, so tests can list it and find only
  // what query_pdf put there.
  fs::path cache() const { return home_.root() / "cache"; }
  Result<json> ask(std::string_view kind, const std::vector<fs::path>& inputs, const json& settings) {
    return query_pdf(kind, inputs, settings, cache());
  }
};

TEST(PdfSipHash, ReferenceVectorAndOneThreeDiffers) {
  // The reference vector of SipHash-2-4: key 00..0f, message 00..0e.
  SipHasher24 h24(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull);
  // The same key and message as the other hasher. The key halves are little-endian: bytes 00..07
  // read as 0x0706050403020100.
  SipHasher13 h13(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull);
  // Writing one byte at a time makes the hasher gather its 8-byte blocks across calls. Fifteen
  // bytes are one full block and seven left over, so the padded last block is covered as well.
  for (std::uint8_t i = 0; i < 15; ++i) {
    h24.write(std::span<const std::uint8_t>(&i, 1));
    h13.write(std::span<const std::uint8_t>(&i, 1));
  }
  EXPECT_EQ(h24.finish(), 0xa129ca6149be45e5ull);
  // The one-three variant is not held to a reference value here, only to being a different
  // function from two-four.
  EXPECT_NE(h13.finish(), h24.finish());
}

TEST_F(PdfQuery, SettingsAreCheckedInOrder) {
  // This file is not written in this test, so the expected messages must come from checking the
  // settings and not from opening the PDF.
  const std::vector<fs::path> one = {dir() / "a.pdf"};
  struct Case {
    const char* kind;
    // A braced list of string-and-value pairs becomes a JSON object, so {{"index", 2.0}} is an
    // object with one key. The 2.0 stays a floating-point number, and that is refused although its
    // value is whole.
    json settings;
    const char* message;
  };
  const Case cases[] = {
      {"thumb", {{"index", -1}}, "These settings could not be read.\nindex is not a number"},
      {"thumb", {{"index", 0.5}}, "These settings could not be read.\nindex is not a number"},
      {"thumb", {{"index", 2.0}}, "These settings could not be read.\nindex is not a number"},
      {"thumb", {{"index", 1}}, "There is no file with that number."},
      {"thumb", {{"password", 3}}, "That password could not be used."},
      {"thumb", {{"page", "1"}}, "These settings could not be read.\npage is not a number"},
      {"thumb", {{"width", -5}}, "These settings could not be read.\nwidth is not a number"},
      {"Thumb", json::object(), "Unknown query Thumb."},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.kind, one, c.settings).error(), c.message) << c.settings.dump();
}

TEST_F(PdfQuery, ThumbnailSizesAndTheCache) {
  const auto pdf = dir() / "letter.pdf";
  write_pdf(pdf, {{612, 792, {"one"}}, {612, 792, {"two"}}, {612, 792, {"three"}}});
  // Empty settings take the defaults: first file, first page, width 240. The file name checked
  // below spells them out.
  auto thumb = ask("thumb", {pdf}, json::object());
  ASSERT_TRUE(thumb.ok()) << thumb.error();
  const fs::path file = thumb->at("file").get<std::string>();
  EXPECT_EQ(file.parent_path(), cache());
  EXPECT_TRUE(file.filename().string().starts_with("thumb-0-0-240-")) << file;
  // Only the length of the last part is checked, sixteen characters before .png, because its value
  // changes with the file.
  EXPECT_EQ(file.filename().string().size(), std::string("thumb-0-0-240-0123456789abcdef.png").size());
  // The height follows the page's shape: 240 * 792 / 612 = 310.6, which gives 311.
  EXPECT_EQ(header_field(file, "width") + "x" + header_field(file, "height"), "240x311");
  EXPECT_EQ(exif_field(file, "PixelsPerUnitX"), "");  // thumbnails carry no resolution

  // Widths out of range are clamped and not refused: 5 becomes 16 and 100000 becomes 2048. Pages
  // count from 0, so page 2 is the third and last one.
  for (auto [asked, got] : {std::pair{5, "16"}, std::pair{100000, "2048"}}) {
    auto t = ask("thumb", {pdf}, {{"width", asked}, {"page", 2}});
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(header_field(t->at("file").get<std::string>(), "width"), got);
  }
  // The setting counts from 0 but the message counts from 1, so asking for 3 names page 4.
  EXPECT_EQ(ask("thumb", {pdf}, {{"page", 3}}).error(), "This PDF has no page 4.");

  // Answered from the cache without opening, even with a password that would now be refused by the file.
  auto again = ask("thumb", {pdf}, {{"password", "wrong"}});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->at("file"), thumb->at("file"));
  // A file saved anew gets a new thumbnail.
  write_pdf(pdf, {{792, 612, {"landscape now"}}});
  // The request is the same as the first one and only the file's contents differ, so the cached
  // name must depend on the file itself and not just its path.
  auto fresh = ask("thumb", {pdf}, json::object());
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_NE(fresh->at("file"), thumb->at("file"));
  for (const auto& n : names_in(cache())) EXPECT_FALSE(n.ends_with(".part")) << n;
}

TEST_F(PdfQuery, EqualThumbnailRequestsAtOnceNeverShareAPartFile) {
  const auto pdf = dir() / "same.pdf";
  write_pdf(pdf, {{612, 792, {"same"}, true}});
  // All six slots exist before the threads start, so each thread writes its own element and the
  // vector never reallocates. The empty failure is only a filler that a thread must replace.
  std::vector<Result<json>> answers(6, fail(""));
  std::vector<std::thread> threads;
  // The index is captured by value because the loop goes on changing it while the threads run.
  for (std::size_t i = 0; i < answers.size(); ++i)
    threads.emplace_back([&, i] { answers[i] = ask("thumb", {pdf}, {{"width", 800}}); });
  for (auto& t : threads) t.join();
  for (const auto& a : answers) ASSERT_TRUE(a.ok()) << a.error();
  const fs::path file = answers[0]->at("file").get<std::string>();
  // Decoding the whole picture fails on a torn file.
  EXPECT_EQ(run_command_line(fmt::format("vips copy {} {} 2>&1", q(file), q(home_.tmp() / "check.v"))).status, 0);
  // The width is read from the header alone, which a torn file could still have; the full decode
  // above covers the rest.
  EXPECT_EQ(header_field(file, "width"), "800");
  for (const auto& n : names_in(cache())) EXPECT_FALSE(n.ends_with(".part")) << n;
}

TEST_F(PdfQuery, InfoListsPagesOrSaysAPasswordIsNeeded) {
  const auto pdf = dir() / "mixed.pdf";
  // The second page's last two values are no coloured mark and a rotation of 90 degrees.
  write_pdf(pdf, {{595.276, 841.89, {"a"}}, {612, 792, {"b"}, false, 90}});
  auto info = ask("info", {pdf}, json::object());
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->at("needs_password"), false);
  EXPECT_EQ(info->at("bytes"), fs::file_size(pdf));
  ASSERT_EQ(info->at("pages").size(), 2u);
  // Sizes are rounded to two decimals: 595.276 is reported as 595.28. JSON numbers compare
  // exactly, so an unrounded size would fail here.
  EXPECT_EQ(info->at("pages")[0], (json{{"w", 595.28}, {"h", 841.89}, {"rotation", 0}}));
  // The stored size of a turned page, as its media box holds it.
  EXPECT_EQ(info->at("pages")[1], (json{{"w", 612}, {"h", 792}, {"rotation", 90}}));

  const auto locked = dir() / "locked.pdf";
  ASSERT_EQ(encrypt_pdf(pdf, locked, "u", "o"), 0);
  // A missing password is an answer and not an error: the query succeeds with an empty page list
  // and needs_password set. The byte count is still that of the encrypted file.
  auto closed = ask("info", {locked}, json::object());
  ASSERT_TRUE(closed.ok()) << closed.error();
  EXPECT_EQ(*closed, (json{{"pages", json::array()}, {"needs_password", true}, {"bytes", fs::file_size(locked)}}));
  auto open = ask("info", {locked}, {{"password", "u"}});
  ASSERT_TRUE(open.ok()) << open.error();
  EXPECT_EQ(open->at("needs_password"), false);
  EXPECT_EQ(open->at("pages").size(), 2u);
}

}  // namespace
}  // namespace quorla

// Hide boxes: solid fills per band layout, the mosaic's cells, noise bounds and fresh seeds.
#include <gtest/gtest.h>

#include <cmath>

#include "image/tools/hide_boxes.h"

namespace quorla {
namespace {

// Every band starts at v, alpha included, so a v of 0 gives a fully transparent picture where
// there is alpha.
PixelImage picture(std::size_t w, std::size_t h, std::size_t bands, bool sixteen, std::uint32_t v) {
  PixelImage img = new_pixel_image(w, h, bands, sixteen);
  for (std::size_t i = 0; i < w * h * bands; ++i) write_sample(img, i, v);
  return img;
}

TEST(HideBoxes, SolidFills) {
  struct Case {
    std::size_t bands;
    bool sixteen;
    std::vector<std::uint32_t> want;
  };
  // Red on grey becomes its luminance, 0.2126 x 255 = 54. In 16 bits 255 widens to 65535, and
  // alpha is raised to full so that the fill cannot be seen through.
  const Case cases[] = {{3, false, {255, 0, 0}}, {1, false, {54}}, {4, true, {65535, 0, 0, 65535}}, {2, false, {54, 255}}};
  for (const Case& c : cases) {
    PixelImage img = picture(10, 10, c.bands, c.sixteen, 0);  // transparent where it has alpha
    // The box covers x 2 to 5 and y 3 to 7. The pixel at (3, 4) lies inside it and the one at (9,
    // 9) outside.
    hide_boxes_in_pixels(img, {{2, 3, 4, 5, 255, 0, 0, false}});
    for (std::size_t k = 0; k < c.bands; ++k) {
      EXPECT_EQ(read_sample(img, (4 * 10 + 3) * c.bands + k), c.want[k]) << c.bands;
      EXPECT_EQ(read_sample(img, (9 * 10 + 9) * c.bands + k), 0u) << "outside";
    }
  }
  // Empty and out-of-photo boxes change nothing; a box reaching past the edge is cut.
  PixelImage img = picture(10, 10, 3, false, 7);
  const auto before = img.pixels;
  // The first box has no width, and the second starts at x 20 in a picture 10 wide. One is solid
  // and the other blurred, so both ways of hiding must leave the pixels alone.
  hide_boxes_in_pixels(img, {{0, 0, 0, 5, 255, 255, 255, false}, {20, 0, 5, 5, 255, 255, 255, true}});
  EXPECT_EQ(img.pixels, before);
  // Only x and y 8 to 9 remain of this box. The last pixel's third band must hold its blue, 3.
  hide_boxes_in_pixels(img, {{8, 8, 50, 50, 1, 2, 3, false}});
  EXPECT_EQ(read_sample(img, (9 * 10 + 9) * 3 + 2), 3u);
}

TEST(HideBoxes, BlurCellsNoiseAndSeeds) {
  // The 60 by 30 box used below gets cells of 16, and the side grows with the box, to 100 for 600
  // by 1200.
  EXPECT_EQ(hide_cell_side(60, 30), 16u);
  EXPECT_EQ(hide_cell_side(600, 1200), 100u);
  PixelImage flat = picture(80, 50, 4, false, 100);
  // Alpha differs from the colours, so a mix-up between the bands would show.
  for (std::size_t p = 0; p < 80 * 50; ++p) write_sample(flat, p * 4 + 3, 200);
  PixelImage again = flat;
  const std::vector<HideBox> box = {{5, 5, 60, 30, 0, 0, 0, true}};
  hide_boxes_in_pixels(flat, box);
  hide_boxes_in_pixels(again, box);
  EXPECT_NE(flat.pixels, again.pixels);  // fresh noise on every call
  for (std::size_t y = 5; y < 35; ++y)
    for (std::size_t x = 5; x < 65; ++x) {
      const std::size_t base = (y * 80 + x) * 4;
      // Samples are unsigned, so without the cast to int a value of 97 minus 100 would wrap to a
      // huge number.
      for (std::size_t k = 0; k < 3; ++k) ASSERT_LE(std::abs(int(read_sample(flat, base + k)) - 100), 3);
      ASSERT_EQ(read_sample(flat, base + 3), 200u);  // alpha gets no noise
    }
  // The same seed gives the same bytes.
  PixelImage a = picture(40, 40, 3, true, 30000), b = a;
  // The extra argument fixes the noise seed, which the calls above leave out.
  hide_boxes_in_pixels(a, {{0, 0, 40, 40, 0, 0, 0, true}}, 42);
  hide_boxes_in_pixels(b, {{0, 0, 40, 40, 0, 0, 0, true}}, 42);
  EXPECT_EQ(a.pixels, b.pixels);
}

}  // namespace
}  // namespace quorla

namespace quorla {
namespace {

TEST(HideBoxes, ParsingScalesClampsAndRefuses) {
  using nlohmann::json;
  // Boxes arrive in the coordinates of a 1000 x 750 view and are scaled to the 4000 x 3000 photo,
  // a factor of 4.
  auto parse = [](const json& settings) { return parse_hide_boxes(settings, 4000, 3000, 1000, 750); };
  EXPECT_TRUE(parse(json())->empty());
  EXPECT_TRUE(parse(json{{"boxes", nullptr}})->empty());
  auto boxes = parse(json::parse(R"({"boxes":[{"x":10,"y":20,"w":30,"h":40,"style":"blur","color":"#00ff7F"},
                                              {"x":-50,"y":0,"w":20,"h":10},{"x":990,"y":0,"w":50,"h":10}]})"));
  ASSERT_TRUE(boxes.ok()) << boxes.error();
  // The second box spans x -50 to -30 and has nothing inside the photo. The third starts at 990 x
  // 4 = 3960 and would be 200 wide, so 40 pixels of it remain.
  ASSERT_EQ(boxes->size(), 2u);  // the box left of the photo is dropped
  const HideBox& a = (*boxes)[0];
  // Each side is multiplied by 4: 10, 20, 30, 40 become 40, 80, 120, 160. The hex digits of the
  // colour may mix upper and lower case.
  EXPECT_EQ(std::tie(a.left, a.top, a.width, a.height, a.red, a.green, a.blue, a.blur),
            std::make_tuple(40u, 80u, 120u, 160u, 0, 255, 127, true));
  EXPECT_EQ((*boxes)[1].left + (*boxes)[1].width, 4000u);  // cut at the photo's edge
  // A box that names no colour has red 0.
  EXPECT_EQ((*boxes)[1].red, 0);

  json many = json::array();
  // Exactly 500 boxes still pass. The one added next makes 501, which the first refusal uses.
  for (int i = 0; i < 500; ++i) many.push_back({{"x", 1}, {"y", 1}, {"w", 1}, {"h", 1}});
  EXPECT_TRUE(parse(json{{"boxes", many}}).ok());
  many.push_back(many[0]);
  // One bad box refuses the whole list, unlike a box outside the photo, which is only dropped. The
  // cut of quoted texts counts characters, not bytes: "verschlüsselt und ve" is 20 characters but
  // 21 bytes in UTF-8.
  const std::pair<json, std::string> refused[] = {
      {json{{"boxes", many}}, "There are too many boxes to hide. The most is 500."},
      {json::parse(R"({"boxes":{}})"), "The boxes to hide are not readable."},
      {json::parse(R"({"boxes":[3]})"), "A box to hide is not readable."},
      {json::parse(R"({"boxes":[{"x":1,"y":1,"w":0,"h":1}]})"), "A box to hide is not readable."},
      {json::parse(R"({"boxes":[{"x":1,"y":1,"w":1}]})"), "A box to hide is not readable."},
      {json::parse(R"({"boxes":[{"x":1,"y":1,"w":1,"h":1,"color":"#FFF"}]})"), "#FFF is not a colour."},
      {json::parse(R"({"boxes":[{"x":1,"y":1,"w":1,"h":1,"style":"pixelate"}]})"), "pixelate is not a way to hide."},
      {json::parse(R"({"boxes":[{"x":1,"y":1,"w":1,"h":1,"style":2}]})"), "A box to hide is not readable."},
      // Quoted texts are cut at 20 characters, never inside one.
      {json::parse(R"({"boxes":[{"x":1,"y":1,"w":1,"h":1,"style":"verschlüsselt und verwischt"}]})"),
       "verschlüsselt und ve is not a way to hide."},
      {json::parse(R"({"boxes":[{"x":1,"y":1,"w":1,"h":1,"color":"#€€€€€€€€€€€€€€€€€€€€€€"}]})"),
       "#€€€€€€€€€€€€€€€€€€€ is not a colour."},
  };
  for (const auto& [settings, message] : refused) {
    auto r = parse(settings);
    ASSERT_FALSE(r.ok()) << message;
    EXPECT_EQ(r.error(), message);
  }
}

}  // namespace
}  // namespace quorla

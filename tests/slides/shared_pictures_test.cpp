// Slide pictures painted from one decoded copy: where a slide's SVG is cut into layers around its
// stand-in pictures (and where it is left whole), and every slide drawn both ways (cut, and whole
// with its pictures put back) giving the same pixels, for hand-written slides and for decks made by
// pptxgenjs at test time.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/budgets.h"
#include "formats/base64.h"
#include "slides/picture_encode.h"
#include "slides/picture_output.h"
#include "slides/picture_reduce.h"
#include "slides/presentation.h"
#include "slides/shared_pictures.h"
#include "slides/svg_layers.h"
#include "slides/svg_render.h"

#include "support/driver.h"
#include "support/files.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::q;

// Builds a slide whose viewBox equals its size, so one SVG unit is one point of the slide in every
// case below. Body and definitions go in verbatim, and the defs element is written even when it is
// empty.
std::string slide_document(const std::string& body, const std::string& defs = "", int w = 720, int h = 405) {
  return fmt::format(
      R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="{0}" height="{1}" )~"
      R"~(viewBox="0 0 {0} {1}"><defs>{2}</defs>{3}</svg>)~",
      w, h, defs, body);
}

// Writes preserveAspectRatio="none" each time, because the cutter takes out only pictures that are
// stretched to their frame. The cases about a picture without that attribute, or with a transform
// of its own, spell out their image element instead of calling this.
std::string image(const std::string& href, const std::string& place = R"~(x="10" y="20" width="300" height="200")~") {
  return fmt::format(R"~(<image {} preserveAspectRatio="none" xlink:href="{}"/>)~", place, href);
}

// The layers as letters, s a document and p a picture; "whole" for a slide left whole.
std::string layer_kinds(const std::string& svg) {
  auto layers = split_slide_layers(svg, [](std::string_view href) -> std::optional<std::uint32_t> {
    if (href.substr(0, 1) != "S") return std::nullopt;
    return std::uint32_t(href.size());
  });
  // No value means the splitter declined to cut, which is a normal answer and not an error: the
  // slide is then drawn as one document.
  if (!layers) return "whole";
  std::string kinds;
  for (const auto& l : *layers) kinds += l.picture ? 'p' : 's';
  return kinds;
}

// Each case pairs a slide with the layers it must give. A cut is allowed only if painting the
// layers one over another equals drawing the document in one go. A group opacity over a picture
// and a shape together breaks that, since the group is blended once as a unit, while an opacity
// around the picture alone can travel with it.
TEST(SvgLayers, CutsOnlyWhereTheDrawingOrderAndTheLookStay) {
  const std::string rect = R"~(<rect width="50" height="50" fill="red"/>)~";
  std::string many, too_many;
  // Exactly the limit is still cut and one more leaves the slide whole, so the limit is inclusive.
  // Neighbouring pictures get no empty document layer between them, which is why the expected
  // string is the letter p repeated.
  for (std::size_t i = 0; i < kSlideLayerPictures; ++i) many += "<g>" + image("S") + "</g>";
  too_many = many + "<g>" + image("S") + "</g>";
  struct Case {
    const char* name;
    std::string body, defs, kinds;
  } cases[] = {
      {"no stand-in", rect + image("data:image/png;base64,AAAA"), "", "whole"},
      {"between shapes", rect + "<g>" + image("S") + "</g>" + rect, "", "sps"},
      {"first, then a shape", "<g>" + image("S") + "</g>" + rect, "", "ps"},
      {"two, nothing between", rect + "<g>" + image("S") + "</g><g>" + image("SS") + "</g>", "", "spp"},
      {"its wrapper clips and fades it", R"~(<g transform="translate(5 5)"><g clip-path="url(#c1)" opacity="0.5">)~" +
           image("S") + "</g></g>" + rect, R"~(<clipPath id="c1"><rect width="40" height="40"/></clipPath>)~", "ps"},
      {"as many as may be cut", many, "", std::string(kSlideLayerPictures, 'p')},
      {"one more than that", too_many, "", "whole"},
      {"a group fades it with a shape", R"~(<g opacity="0.5">)~" + rect + image("S") + "</g>", "", "whole"},
      {"the wrapper's opacity with a shape after", R"~(<g opacity="0.5">)~" + image("S") + rect + "</g>", "", "whole"},
      {"under a filter", R"~(<g filter="url(#f)">)~" + image("S") + "</g>", "", "whole"},
      {"in a nested document", R"~(<svg x="1" y="1" width="5" height="5">)~" + image("S") + "</svg>", "", "whole"},
      {"a stand-in among the definitions", rect, R"~(<pattern id="p">)~" + image("S") + "</pattern>", "whole"},
      // Each layer repeats the definitions: a large tile there would be read once a layer.
      {"large definitions", rect + "<g>" + image("S") + "</g>" + rect,
       R"~(<pattern id="t"><image width="9" height="9" preserveAspectRatio="none" xlink:href="data:image/png;base64,)~" +
           std::string(3'000'000, 'A') + R"~("/></pattern>)~", "whole"},
      {"smaller definitions", rect + "<g>" + image("S") + "</g>" + rect,
       R"~(<pattern id="t"><image width="9" height="9" preserveAspectRatio="none" xlink:href="data:image/png;base64,)~" +
           std::string(200'000, 'A') + R"~("/></pattern>)~", "sps"},
      {"turned on its own", R"~(<image x="0" y="0" width="9" height="9" transform="rotate(5)" xlink:href="S"/>)~", "", "whole"},
      // Without preserveAspectRatio the renderer keeps the picture's proportions: left to it.
      {"kept in proportion", R"~(<image x="0" y="0" width="9" height="9" xlink:href="S"/>)~", "", "whole"},
      {"a comment", "<!-- x -->" + image("S"), "", "whole"},
      {"cut short", rect + "<g>" + image("S"), "", "whole"},
      {"an end tag out of place", rect + "</g>" + image("S"), "", "whole"},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT, so one failing case is reported by its name and the rest still
    // run.
    EXPECT_EQ(layer_kinds(slide_document(c.body, c.defs)), c.kinds) << c.name;
  }
}

TEST(SvgLayers, APictureLayerKnowsItsPlaceAndItsCoverage) {
  const std::string svg = slide_document(
      R"~(<rect width="9" height="9"/><g transform="translate(10 20)"><g transform="rotate(90 5 5) scale(2)">)~"
      R"~(<g clip-path="url(#c1)" opacity="0.25">)~" + image("S", R"~(x="1.5" y="2" width="30" height="40")~") +
          "</g></g></g>",
      R"~(<clipPath id="c1"><rect width="20" height="20"/></clipPath>)~");
  // The number 7 has no relation to the href, so finding it in the layer shows that it came from
  // this callback.
  auto layers = split_slide_layers(svg, [](std::string_view h) { return h == "S" ? std::optional<std::uint32_t>(7) : std::nullopt; });
  ASSERT_TRUE(layers);
  // The rect gives the document layer and the image the picture layer. Nothing is drawn after the
  // picture, so there is no third layer although three groups still have to close.
  ASSERT_EQ(layers->size(), 2u);
  const SvgPictureLayer& p = *(*layers)[1].picture;
  EXPECT_EQ(p.picture, 7u);
  // (x, y) -> scale 2 -> turn a quarter about (5, 5) -> move by (10, 20): (20 - 2y, 20 + 2x).
  const std::array<double, 6> expected{0, 2, -2, 0, 20, 20};
  // A tolerance is needed because a quarter turn worked out in floating point may leave tiny
  // remainders where the exact answer is 0.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(p.matrix[i], expected[i], 1e-9) << i;
  // The frame keeps the numbers of the image element, in the picture's own coordinates. Scale,
  // turn and move are in the matrix alone, so applying them to the frame as well would count them
  // twice.
  EXPECT_EQ(p.x, 1.5);
  EXPECT_EQ(p.height, 40);
  // The coverage is a white picture in the picture's place under every group above it, and the
  // first layer closes the groups it opened.
  EXPECT_NE(p.coverage_svg.find(R"~(<g clip-path="url(#c1)" opacity="0.25"><image x="1.5" y="2" width="30" height="40" )~"
                                R"~(preserveAspectRatio="none" xlink:href="data:image/png;base64,)~"),
            std::string::npos) << p.coverage_svg;
  // Coverage is rendered as a document of its own, so the three groups opened above the picture
  // must be closed again before the svg element ends.
  EXPECT_TRUE(p.coverage_svg.ends_with("\"/></g></g></g></svg>")) << p.coverage_svg;
  // A url(#c1) reference is looked up inside its own document, so the clip's definition has to be
  // repeated in the coverage or the clip would not be found.
  EXPECT_NE(p.coverage_svg.find(R"~(<defs><clipPath id="c1">)~"), std::string::npos);
  EXPECT_TRUE((*layers)[0].svg.ends_with(R"~(opacity="0.25"></g></g></g></svg>)~")) << (*layers)[0].svg;
}

// In a transform list the rightmost item acts on the point first. Thus "translate(3,-4.5)
// scale(2)" keeps its move at (3, -4.5), while "scale(2 3), translate(1 1)" scales the move to (2,
// 3). A turn of 180 about (10, 0) sends x to 20 - x, hence the 20 in its matrix.
TEST(SvgLayers, ReadsTransformLists) {
  struct Case {
    const char* text;
    // Empty marks text that must be refused outright: an unclosed bracket, a wrong count of
    // numbers, an unknown name, a word for a number, or a value too large for a double such as
    // 1e400. An empty list is valid and gives the identity.
    std::optional<std::array<double, 6>> matrix;
  } cases[] = {
      {"", std::array<double, 6>{1, 0, 0, 1, 0, 0}},
      {"translate(3)", std::array<double, 6>{1, 0, 0, 1, 3, 0}},
      {"translate(3,-4.5) scale(2)", std::array<double, 6>{2, 0, 0, 2, 3, -4.5}},
      {" scale(2 3)  , translate(1 1)", std::array<double, 6>{2, 0, 0, 3, 2, 3}},
      {"matrix(1 2 3 4 5 6)", std::array<double, 6>{1, 2, 3, 4, 5, 6}},
      {"rotate(180)", std::array<double, 6>{-1, 0, 0, -1, 0, 0}},
      {"rotate(180 10 0)", std::array<double, 6>{-1, 0, 0, -1, 20, 0}},
      {"skewX(45)", std::array<double, 6>{1, 0, 1, 1, 0, 0}},
      {"translate(1e2 0)", std::array<double, 6>{1, 0, 0, 1, 100, 0}},
      {"translate(1 2", std::nullopt},
      {"rotate(1 2)", std::nullopt},
      {"spin(3)", std::nullopt},
      {"scale(x)", std::nullopt},
      {"translate(1e400 0)", std::nullopt},
      {"matrix(1 2 3 4 5 6 7)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = parse_svg_transform(c.text);
    // Fatal on purpose: past this line both sides are known to hold a matrix or both to be empty,
    // so the dereferences below cannot touch a missing value.
    ASSERT_EQ(m.has_value(), c.matrix.has_value()) << c.text;
    if (!m) continue;
    for (int i = 0; i < 6; ++i) EXPECT_NEAR((*m)[i], (*c.matrix)[i], 1e-9) << c.text << " " << i;
  }
}

// A picture of smooth colours and sharp lines, so that a place or a scale off by a little shows.
std::string picture_uri(std::uint32_t w, std::uint32_t h, bool jpeg, bool alpha = false) {
  // Alpha goes with PNG only: the JPEG encoder is started without an alpha flag, while the rows
  // below would carry four channels. No caller asks for both.
  auto encoder = jpeg ? start_jpeg_encoder(w, h, 90) : start_png_encoder(w, h, alpha);
  EXPECT_TRUE(encoder.ok());
  const int channels = alpha ? 4 : 3;
  // The whole picture is held at once, and the product starts from size_t so that it is not
  // computed in 32 bits.
  std::vector<std::uint8_t> rows(std::size_t(w) * h * channels);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &rows[(std::size_t(y) * w + x) * channels];
      // The ramp stops just short of full: for a width of 640 the last column gives 639 * 255 /
      // 640 = 254. The result stays within a byte for any x below w.
      px[0] = std::uint8_t(x * 255 / w);
      px[1] = std::uint8_t(y * 255 / h);
      // Blocks of 7 by 5 pixels alternate between 230 and 20 in blue. These are the sharp edges
      // that reveal a shift or a wrong scale which the smooth ramps would hide.
      px[2] = (x / 7 + y / 5) % 2 ? 230 : 20;
      // Opacity falls from left to right without reaching zero: at a width of 200 it runs from 255
      // down to 56, so the blending differs in every column.
      if (alpha) px[3] = std::uint8_t(255 - x * 200 / w);
    }
  EXPECT_TRUE((*encoder)->write_rows(rows, h).ok());
  // Finishing comes after the last row, and the call hands over the encoded file that is then
  // wrapped as a data URI.
  auto bytes = (*encoder)->finish();
  EXPECT_TRUE(bytes.ok());
  return std::string(jpeg ? "data:image/jpeg;base64," : "data:image/png;base64,") + encode_base64_padded(*bytes);
}

std::vector<std::uint8_t> draw(const SlideSvg& slide) {
  auto size = slide_pixel_size(slide, kSlidePictureWidth);
  // Checks in this helper are non-fatal because googletest's fatal ones can be used only in
  // functions returning void.
  EXPECT_TRUE(size.ok());
  std::vector<std::uint8_t> out;
  // Rows are appended, not assigned, since a slide may arrive in several bands. The result is the
  // bands joined in the order they were delivered, three bytes a pixel.
  auto drawn = draw_slide_rows(slide, *size, [&](std::span<const std::uint8_t> rgb, std::uint32_t) -> Status {
    out.insert(out.end(), rgb.begin(), rgb.end());
    return {};
  });
  EXPECT_TRUE(drawn.ok());
  return out;
}

// The slide drawn cut and whole: `cut` pictures painted from the store, pixels within 3 levels and
// at most a few per thousand more than a level apart (where coverage is rounded differently).
void expect_drawn_alike(const std::string& svg, const SharedSlidePictures& pictures, std::size_t cut,
                        const std::string& name) {
  auto layered = parse_slide_svg(svg, &pictures);
  // A fatal failure leaves only this helper, so the caller's loop goes on to its next case.
  ASSERT_TRUE(layered.ok()) << name << ": " << layered.error();
  EXPECT_EQ(layered->shared_pictures(), cut) << name;
  auto whole = parse_slide_svg(pictures.restore(svg));
  ASSERT_TRUE(whole.ok()) << name;
  EXPECT_EQ(whole->shared_pictures(), 0u);
  const auto a = draw(*layered), b = draw(*whole);
  ASSERT_EQ(a.size(), b.size()) << name;
  int worst = 0;
  std::size_t apart = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int d = std::abs(int(a[i]) - int(b[i]));
    worst = std::max(worst, d);
    // This counts channel values, not pixels, that differ by 2 or more. One in 300 is allowed:
    // among 300,000 values, 1,000 may be apart, and none by more than 3.
    apart += d > 1;
  }
  EXPECT_LE(worst, 3) << name;
  EXPECT_LE(apart, a.size() / 300) << name;
}

TEST(SharedSlidePictures, PaintsWhatTheRendererWouldDraw) {
  const std::string photo = picture_uri(640, 360, true), glass = picture_uri(200, 150, false, true),
                    big = picture_uri(2400, 1350, false), broken = "data:image/png;base64,iVBORw0KGgoAAAAN";
  SharedSlidePictures store;
  const std::string& p = *store.stand_in(photo);
  const std::string& g = *store.stand_in(glass);
  const std::string& b = *store.stand_in(big);
  const std::string& x = *store.stand_in(broken);
  // A large picture's copy, decoded by us and handed over as pixels (kept by the store with the
  // picture's bytes); a slide drawn whole gets the copy back encoded as a PNG.
  const std::string large = picture_uri(3000, 1700, false);
  // The base64 text starts after the first comma of the URI. The bytes are shared because they are
  // needed here for decoding and again by the store.
  const auto large_bytes = std::make_shared<const std::vector<std::uint8_t>>(
      decode_base64_lenient(std::string_view(large).substr(large.find(',') + 1)));
  // Reduced with a last argument of 1, the 3000 x 1700 picture comes out at 1500 x 850. That is
  // the size the store reports for it below, not the size of the source.
  auto decoded = reduce_picture_to_pixels(*large_bytes, RasterFormat::png, 1);
  ASSERT_TRUE(decoded.ok());
  // The decoded pixels are moved into the store here, so they must not be read from this variable
  // afterwards.
  const std::string& c = *store.stand_in({large_bytes, RasterFormat::png, {3000, 1700}, 1, std::nullopt}, std::move(*decoded));
  EXPECT_EQ(store.picture_size(*store.find(c)), (std::array<std::uint32_t, 2>{1500, 850}));
  EXPECT_EQ(store.stand_in(photo), &p);  // the same string, the same stand-in
  // Numbers follow the order of adding, starting from 0, and this picture was the second.
  EXPECT_EQ(store.find(g), std::optional<std::uint32_t>(1));
  EXPECT_FALSE(store.find(photo));
  EXPECT_EQ(store.restore("<a xlink:href=\"" + g + "\"/>" + p), "<a xlink:href=\"" + glass + "\"/>" + photo);

  const std::string shapes_below = R"~(<rect width="720" height="405" fill="#3060a0"/><circle cx="200" cy="150" r="90" fill="yellow"/>)~";
  // The rect is partly transparent, so the picture shows through it. A picture painted in the
  // wrong order or blended wrongly changes these pixels too.
  const std::string shapes_above = R"~(<rect x="100" y="100" width="200" height="60" fill="#e04020" fill-opacity="0.7"/><text x="40" y="380" font-size="30">Over the picture</text>)~";
  const std::string crop = R"~(<clipPath id="c1"><rect width="250" height="150"/></clipPath>)~";
  // A 200 x 150 rectangle with corners of radius 20, matching the frame of the half transparent
  // picture it clips. Its curved edge gives partly covered pixels.
  const std::string round = R"~(<clipPath id="c2"><path d="M20 0H180A20 20 0 0 1 200 20V130A20 20 0 0 1 180 150H20A20 20 0 0 1 0 130V20A20 20 0 0 1 20 0Z"/></clipPath>)~";
  struct Case {
    const char* name;
    std::string svg;
    // How many pictures must be painted from the store; 0 means the slide is drawn whole. One
    // picture used twice counts twice, and the undecodable one counts as well, so both ways of
    // drawing must agree on what a broken picture looks like.
    std::size_t cut;
  } cases[] = {
      {"over the whole slide, shrunk", slide_document(shapes_below + "<g>" + image(b, R"~(x="0" y="0" width="720" height="405")~") + "</g>" + shapes_above), 1},
      {"at a fraction of a point, grown, under shapes",
       slide_document(shapes_below + "<g>" + image(p, R"~(x="33.3" y="41.7" width="777.7" height="222.2")~") + "</g>" + shapes_above), 1},
      {"cropped", slide_document(shapes_below + R"~(<g transform="translate(50.5 60.25)"><g clip-path="url(#c1)">)~" +
                                     image(p, R"~(x="-40" y="-30" width="400" height="225")~") + "</g></g>" + shapes_above, crop), 1},
      {"half transparent, rounded, faded",
       slide_document(shapes_below + R"~(<g transform="translate(300 120)"><g clip-path="url(#c2)" opacity="0.6">)~" +
                          image(g, R"~(x="0" y="0" width="200" height="150")~") + "</g></g>" + shapes_above, round), 1},
      {"turned and flipped", slide_document(shapes_below + R"~(<g transform="translate(200 100) rotate(17.5 150 100) translate(150 100) scale(-1 1) translate(-150 -100)"><g>)~" +
                                                image(p, R"~(x="0" y="0" width="300" height="200")~") + "</g></g>" + shapes_above), 1},
      {"partly off the slide", slide_document(shapes_below + "<g>" + image(g, R"~(x="-80" y="300" width="400" height="300")~") + "</g>"), 1},
      {"twice at two sizes", slide_document("<g>" + image(p) + "</g>" + shapes_above + "<g>" + image(p, R"~(x="400" y="200" width="100" height="60")~") + "</g>"), 2},
      {"a large picture's copy, shrunk and turned",
       slide_document(shapes_below + R"~(<g transform="rotate(3 360 200)">)~" + image(c, R"~(x="20" y="10" width="680" height="385")~") + "</g>" + shapes_above), 1},
      {"one that does not decode", slide_document(shapes_below + "<g>" + image(x) + "</g>" + shapes_above), 1},
      {"a fading group holds it with a shape: drawn whole",
       slide_document(shapes_below + R"~(<g opacity="0.5"><rect width="30" height="30"/>)~" + image(p) + "</g>"), 0},
      {"a tall slide, drawn in bands",
       slide_document(R"~(<rect width="100" height="300" fill="green"/><g>)~" + image(p, R"~(x="5" y="10" width="90" height="270")~") + "</g>" +
                          R"~(<rect y="140" width="100" height="3"/>)~", "", 100, 300), 1},
  };
  for (const auto& c : cases) expect_drawn_alike(c.svg, store, c.cut, c.name);
}

// The store's copies of the pictures stay within their budget: past it a picture keeps its own href.
TEST(SharedSlidePictures, KeepsItsCopiesWithinTheirBudget) {
  SharedSlidePictures store;
  // This href is 95 characters short of the budget. The next one, at 26 characters, fits into what
  // is left, and the one of 222 does not.
  const std::string big = "data:" + std::string(kSlideSharedPictureSourceBytes - 100, 'A');
  const std::string small = "data:image/png;base64,AAAA", more = "data:image/png;base64," + std::string(200, 'B');
  const std::string* first = store.stand_in(big);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(store.stand_in(small), nullptr);
  // A null pointer is the store's refusal, and nothing was added for this picture.
  EXPECT_EQ(store.stand_in(more), nullptr);
  // A picture already held costs nothing more, so the answer must not depend on the room left.
  EXPECT_EQ(store.stand_in(big), first);  // one already kept is still handed out
  // At 25 characters this would still fit, so it is refused for not being a data URI and not for
  // its size.
  EXPECT_EQ(store.stand_in(std::string("https://example.com/a.png")), nullptr);
}

// A deck that turns through more large pictures than the store could hold decoded (ten 8000 x 4000
// PNGs over twenty 1920 x 1080 slides: ten copies of 4000 x 2000 decoded take 320 MB) decodes each
// picture once: what the store keeps of each is its copy at the size of its frame (8 MB), and each
// slide shows its own picture.
TEST(SharedSlidePictures, ADeckTurningThroughLargePicturesDecodesEachOnce) {
  testing::TestHome home;
  const fs::path folder = home.tmp() / "turning";
  fs::create_directories(folder);
  constexpr std::uint32_t kPictures = 10, kWidth = 8000, kHeight = 4000;
  std::string pictures;
  std::vector<std::array<std::uint8_t, 3>> colours;
  for (std::uint32_t k = 0; k < kPictures; ++k) {
    // Two halves of their own colours, so that a slide showing another picture shows.
    const std::array<std::uint8_t, 3> left{std::uint8_t(20 + k * 23), std::uint8_t(200 - k * 17), 90},
        right{200, std::uint8_t(k * 25), std::uint8_t(250 - k * 20)};
    // The left half's colour is enough to tell the pictures apart, as it is the one sampled from
    // the drawn slides. The formulas stay within a byte for every k: at k = 9 the left half is
    // (227, 47, 90).
    colours.push_back(left);
    std::vector<std::uint8_t> row(std::size_t(kWidth) * 3);
    // Every row of the picture is the same, so one row is built and written 4000 times. Holding
    // the whole picture would take 8000 * 4000 * 3 bytes, or 96 MB.
    for (std::uint32_t x = 0; x < kWidth; ++x) std::memcpy(&row[std::size_t(x) * 3], (x < kWidth / 2 ? left : right).data(), 3);
    auto encoder = start_png_encoder(kWidth, kHeight, false, PngEffort::fast);
    ASSERT_TRUE(encoder.ok());
    for (std::uint32_t y = 0; y < kHeight; ++y) ASSERT_TRUE((*encoder)->write_rows(row, 1).ok());
    auto bytes = (*encoder)->finish();
    ASSERT_TRUE(bytes.ok());
    const fs::path file = folder / fmt::format("picture{}.png", k);
    testing::write_bytes(file, *bytes);
    pictures += " " + q(file);
  }
  const fs::path deck = folder / "turning.pptx";
  // The script is told to make 20 slides from 10 pictures, so each picture comes round twice, the
  // second time ten slides after the first.
  auto made = testing::run_command_line("python3 '" + std::string(QUORLA_SOURCE_DIR) + "/tests/slides/picture_cycle_deck.py' " +
                                        q(deck) + " " + std::to_string(2 * kPictures) + pictures + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;

  SharedSlidePictures store;
  std::uint32_t slide = 0;
  auto drawn = render_presentation_slides(
      testing::read_bytes(deck), nullptr,
      [&](std::string svg, std::uint64_t, std::uint64_t) -> Status {
        auto layered = parse_slide_svg(svg, &store);
        EXPECT_TRUE(layered.ok());
        // The callback must return a Status, so a failed parse is recorded by the check above and
        // the slide is skipped instead of ending the test.
        if (!layered.ok()) return {};
        EXPECT_EQ(layered->shared_pictures(), 1u) << "slide " << slide;
        const auto rgb = draw(*layered);
        // The pixel at column 200 of row 540, well inside the left half. The area is one flat
        // colour, so scaling cannot alter it and the comparison can be exact. Slide 13, for
        // example, must show picture 3, which is (89, 149, 90).
        const std::uint8_t* px = &rgb[(std::size_t(540) * kSlidePictureWidth + 200) * 3];
        const auto& expected = colours[slide % kPictures];
        EXPECT_EQ((std::array<int, 3>{px[0], px[1], px[2]}), (std::array<int, 3>{expected[0], expected[1], expected[2]}))
            << "slide " << slide;
        ++slide;
        return {};
      },
      kSlidePictureWidth, nullptr, &store);
  ASSERT_TRUE(drawn.ok()) << drawn.error();
  EXPECT_EQ(slide, 2 * kPictures);
  // Ten and not twenty: on the second round each picture must be served from its kept copy.
  EXPECT_EQ(store.decodes(), kPictures);
}

// A grey or duotone picture made once in its colours gives what the renderer's filter gives: rects
// of a few colours drawn under each filter by librsvg, beside the same colours toned by us.
TEST(PixelTones, GiveWhatTheRenderersFiltersGive) {
  const std::array<std::array<int, 3>, 10> colours{{{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                                    {128, 128, 128}, {200, 100, 50}, {30, 60, 90}, {10, 10, 10}, {250, 240, 5}}};
  std::string rects;
  for (std::size_t i = 0; i < colours.size(); ++i)
    rects += fmt::format(R"~(<rect x="{}" width="10" height="10" fill="rgb({},{},{})"/>)~", i * 10, colours[i][0],
                         colours[i][1], colours[i][2]);
  const PixelTone grey;
  // The dark and light ends must match the tableValues in the filter below, channel by channel.
  // Pure red has a luminance of 0.2126, so its red becomes 0.1 + 0.9 * 0.2126 = 0.291, about 74 of
  // 255.
  const PixelTone duotone{false, {0.1f, 0.0f, 0.3f}, {1.0f, 0.5f, 0.0f}};
  // The duotone filter asks for sRGB, while the grey one says nothing and so works in SVG's
  // default, linearRGB. The two tones therefore cannot share one way of computing brightness.
  const std::string filters =
      R"~(<filter id="g"><feColorMatrix type="saturate" values="0"/></filter>)~"
      R"~(<filter id="d" color-interpolation-filters="sRGB"><feColorMatrix type="matrix" values="0.2126 0.7152 )~"
      R"~(0.0722 0 0 0.2126 0.7152 0.0722 0 0 0.2126 0.7152 0.0722 0 0 0 0 0 1 0"/><feComponentTransfer>)~"
      R"~(<feFuncR type="table" tableValues="0.1 1"/><feFuncG type="table" tableValues="0 0.5"/>)~"
      R"~(<feFuncB type="table" tableValues="0.3 0"/></feComponentTransfer></filter>)~";
  for (const auto* tone : {&grey, &duotone}) {
    const std::string svg = slide_document(fmt::format(R"~(<g filter="url(#{})">{}</g>)~", tone->grey ? "g" : "d", rects),
                                           filters, int(colours.size()) * 10, 10);
    auto slide = parse_slide_svg(svg);
    ASSERT_TRUE(slide.ok());
    std::vector<std::uint8_t> drawn;
    // Drawn at 100 x 10, one pixel to a unit, so no scaling mixes neighbouring colours. The rows
    // are assigned and not appended, so the ten of them are expected in a single call.
    ASSERT_TRUE(draw_slide_rows(*slide, {std::uint32_t(colours.size()) * 10, 10}, [&](std::span<const std::uint8_t> rgb, std::uint32_t) -> Status {
                  drawn.assign(rgb.begin(), rgb.end());
                  return {};
                }).ok());
    std::vector<std::uint8_t> ours;
    // The tone is applied in place to four bytes a pixel, so each colour gets an opaque alpha.
    // This is why ours is indexed by 4 and the drawn picture by 3.
    for (const auto& c : colours) ours.insert(ours.end(), {std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2]), 255});
    apply_pixel_tone(ours, *tone);
    for (std::size_t i = 0; i < colours.size(); ++i) {
      // Row 5, column i * 10 + 5, in rows of 100 pixels: rect 2 is read at (500 + 25) * 3 = 1575.
      const std::uint8_t* theirs = &drawn[(5 * colours.size() * 10 + i * 10 + 5) * 3];  // the middle of rect i
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(int(ours[i * 4 + std::size_t(k)]), int(theirs[k]), 3)
            << (tone->grey ? "grey " : "duotone ") << i << " channel " << k;
    }
  }
}

// Decks of pictures made by pptxgenjs from pictures made by ffmpeg: every slide's pictures are cut
// out and painted, and each slide looks as it did drawn whole.
class SharedPictureDecks : public ::testing::Test {
 protected:
  testing::TestHome home;
  fs::path folder;
  // Runs before each test, so every test has its own folder and may add decks to it or delete from
  // it freely.
  void SetUp() override {
    folder = home.tmp() / "decks";
    fs::create_directories(folder);
    const std::string ffmpeg = "ffmpeg -loglevel error -y -f lavfi -i ";
    // The steps are chained with &&, so any failing one gives a non-zero status. ffmpeg writes
    // into the folder by relative names, then the directory changes to the source tree for the
    // node script, which gets full paths. The sources cover a JPEG, a PNG whose alpha grows across
    // it, a large noisy PNG and a palette PNG.
    auto made = testing::run_command_line(
        "cd " + q(folder) + " && " + ffmpeg + "mandelbrot=s=1920x1080 -frames:v 1 -q:v 3 photo.jpg && " + ffmpeg +
        "\"testsrc2=s=400x300,format=rgba,geq=r='r(X,Y)':a='X/2'\" -frames:v 1 glass.png && " + ffmpeg +
        "mandelbrot=s=2400x1350 -vf noise=alls=12:allf=u -frames:v 1 big.png && " + ffmpeg +
        "testsrc2=s=320x240 -frames:v 1 -pix_fmt pal8 pal8.png && cd '" + std::string(QUORLA_SOURCE_DIR) +
        "' && node tests/slides/make_picture_decks.js " + q(folder) + " " + q(folder / "photo.jpg") + " " +
        q(folder / "glass.png") + " " + q(folder / "big.png") + " " + q(folder / "pal8.png") + " 2>&1");
    // A fatal failure during set-up makes googletest skip the test body, so no test goes on to
    // look for decks that were never made.
    ASSERT_EQ(made.status, 0) << made.out;
  }
};

TEST_F(SharedPictureDecks, EverySlideLooksAsItDidDrawnWhole) {
  for (const char* deck : {"master", "twice", "cropped", "one", "kinds", "collage"}) {
    // A fresh store for each deck, so pictures kept from one cannot help or crowd out those of the
    // next.
    SharedSlidePictures store;
    std::size_t slides = 0, cut = 0;
    auto drawn = render_presentation_slides(
        testing::read_bytes(folder / (std::string(deck) + ".pptx")), nullptr,
        [&](std::string svg, std::uint64_t, std::uint64_t) -> Status {
          ++slides;
          // Every stand-in on these slides is cut out: none is left for a slide drawn whole.
          std::size_t stand_ins = 0;
          for (auto at = svg.find("data:,quorla-picture-"); at != std::string::npos; at = svg.find("data:,quorla-picture-", at + 1))
            ++stand_ins;
          auto layered = parse_slide_svg(svg, &store);
          EXPECT_TRUE(layered.ok());
          if (layered.ok()) {
            EXPECT_EQ(layered->shared_pictures(), stand_ins) << deck << " slide " << slides;
          }
          cut += stand_ins;
          // The first three slides of a deck are drawn both ways and compared. Later ones are
          // checked only for the number of pictures cut out.
          if (slides <= 3) expect_drawn_alike(svg, store, stand_ins, fmt::format("{} slide {}", deck, slides));
          return {};
        },
        kSlidePictureWidth, nullptr, &store);
    ASSERT_TRUE(drawn.ok()) << deck << ": " << drawn.error();
    EXPECT_GT(cut, 0u) << deck;
  }
}

TEST_F(SharedPictureDecks, OnePictureOnManySlidesGivesTheSamePictureForEach) {
  auto made = testing::run_command_line("python3 '" + std::string(QUORLA_SOURCE_DIR) + "/tests/slides/repeat_slides.py' " +
                                        q(folder / "one.pptx") + " " + q(folder / "same12.pptx") + " 12 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  for (const char* kind : {"PNG", "JPG"}) {
    auto run = testing::run_driver(home, std::string("--no-office ") + kind + " " + q(folder / "same12.pptx"));
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const std::string ext = kind == std::string("PNG") ? "png" : "jpg";
    // The pictures are decoded to raw pixels before hashing, so what is compared is the image and
    // not the file's bytes. Reading from a pipe, md5sum prints no file name, so equal pictures
    // give identical lines that uniq merges into one with its count.
    auto sums = testing::run_command_line("cd " + q(folder / "same12") + " && for f in *." + ext +
                                          "; do ffmpeg -loglevel error -i \"$f\" -f rawvideo -pix_fmt rgb24 - | md5sum; done | sort | uniq -c");
    // Twelve pictures, drawn by several workers at once, all alike.
    EXPECT_EQ(std::count(sums.out.begin(), sums.out.end(), '\n'), 1) << sums.out;
    // A single line alone would also be true of fewer files, so the count in front, after its
    // padding, must be 12.
    EXPECT_EQ(sums.out.substr(sums.out.find_first_not_of(' '), 3), "12 ") << sums.out;
    fs::remove_all(folder / "same12");
  }
}

// Grey and duotone pictures on every slide (the effect written into pptxgenjs's deck as the
// presentation program writes it): made once in their colours and drawn plainly, so the slide
// pictures paint them from one copy and the PDF stores each once; the slides look as the renderer's
// filter drew them.
TEST_F(SharedPictureDecks, GreyAndDuotonePicturesAreMadeOnceInTheirColours) {
  const std::string scripts = std::string(QUORLA_SOURCE_DIR) + "/tests/slides/";
  for (const std::string tone : {"grey", "000000-FF8000"}) {
    const fs::path deck = folder / ("toned-" + tone + ".pptx");
    // The first script tones the pictures of the one-slide deck and the second repeats that slide
    // 20 times, so all the slides share the same toned pictures.
    auto made = testing::run_command_line("python3 '" + scripts + "tone_pictures.py' " + q(folder / "one.pptx") + " " +
                                          q(folder / "toned.pptx") + " " + tone + " && python3 '" + scripts +
                                          "repeat_slides.py' " + q(folder / "toned.pptx") + " " + q(deck) + " 20 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
    std::vector<std::string> filtered;  // drawn without a store: through the renderer's filters
    ASSERT_TRUE(render_presentation_slides(testing::read_bytes(deck), nullptr,
                                           [&](std::string svg, std::uint64_t, std::uint64_t) -> Status {
                                             // Two slides are kept for comparison; the others are
                                             // rendered and dropped.
                                             if (filtered.size() < 2) filtered.push_back(std::move(svg));
                                             return {};
                                           },
                                           kSlidePictureWidth)
                    .ok());
    ASSERT_EQ(filtered.size(), 2u);
    // Shows that the effect really is in the deck. Without a filter here, its absence from the
    // other rendering would prove nothing.
    EXPECT_NE(filtered[0].find("<filter"), std::string::npos);
    SharedSlidePictures store;
    std::size_t slide = 0;
    auto drawn = render_presentation_slides(
        testing::read_bytes(deck), nullptr,
        [&](std::string svg, std::uint64_t, std::uint64_t) -> Status {
          if (slide < filtered.size()) {
            // With a store the colours are already in the picture, so a filter left in the SVG
            // would tone it a second time.
            EXPECT_EQ(svg.find("<filter"), std::string::npos) << tone;
            auto cut = parse_slide_svg(svg, &store);
            auto whole = parse_slide_svg(filtered[slide]);
            EXPECT_TRUE(cut.ok() && whole.ok());
            if (cut.ok() && whole.ok()) {
              EXPECT_EQ(cut->shared_pictures(), 2u) << tone;
              const auto a = draw(*cut), b = draw(*whole);
              EXPECT_EQ(a.size(), b.size());
              // Leaves before the loop below, which would otherwise read past the end of the
              // shorter picture.
              if (a.size() != b.size()) return {};
              // The average difference is tested here, not the worst one as in expect_drawn_alike,
              // so single pixels may differ more as long as the slide as a whole is within one
              // level.
              double sum = 0;
              for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
              // Toned before it is scaled rather than after: fine detail differs a little.
              EXPECT_LT(sum / double(a.size()), 1.0) << tone;
            }
          }
          ++slide;
          return {};
        },
        kSlidePictureWidth, nullptr, &store);
    ASSERT_TRUE(drawn.ok()) << drawn.error();
    EXPECT_EQ(slide, 20u);

    auto run = testing::run_driver(home, "--no-office PDF " + q(deck));
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const fs::path pdf = fs::path(deck).replace_extension("pdf");
    // The first two lines of the listing are headings, and column 11 is the number of the image
    // object in the PDF. Counting the distinct numbers gives how many images are stored, however
    // often they are used.
    auto list = testing::run_command_line("pdfimages -list " + q(pdf) + " | tail -n +3 | awk '{print $11}' | sort | uniq -c | wc -l");
    EXPECT_EQ(list.out, "2\n") << tone;  // the toned PNG and the toned JPEG, each once for 20 pages
    // Two pictures on each of 20 pages are 40 uses. Together with the check above, this shows that
    // the images are shared and not missing from some pages.
    EXPECT_EQ(testing::run_command_line("pdfimages -list " + q(pdf) + " | tail -n +3 | wc -l").out, "40\n");
    if (tone == "grey") {
      // Grey indeed: the page has no colour.
      auto bands = testing::run_command_line("pdftoppm -r 30 -f 1 -l 1 -png " + q(pdf) + " " + q(folder / "grey-page") +
                                             " && vips extract_band " + q(folder / "grey-page-01.png") + " " + q(folder / "r.v") + " 0 && vips extract_band " +
                                             q(folder / "grey-page-01.png") + " " + q(folder / "b.v") + " 2 && vips subtract " + q(folder / "r.v") + " " +
                                             q(folder / "b.v") + " " + q(folder / "d.v") + " && vips abs " + q(folder / "d.v") + " " + q(folder / "a.v") +
                                             " && vips max " + q(folder / "a.v"));
      ASSERT_EQ(bands.status, 0) << bands.out;
      EXPECT_LE(std::stod(bands.out), 2.0);
    }
  }
}

}  // namespace
}  // namespace quorla

// A presentation converted end to end by our own renderer and by the Office road, checked with
// independent tools (qpdf, pdfinfo, vipsheader, vips getpoint).
#include "slides/convert.h"
#include "slides/office_pdf.h"

#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "core/file_kinds.h"
#include "deck_fixture.h"
#include "slides/picture_output.h"
#include "slides/presentation.h"
#include "slides/svg_render.h"
#include "support/driver.h"
#include "support/files.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::DeckSpec;
using testing::part_xml;

using testing::q;
std::string tool(const std::string& command) { return testing::run_command_line(command + " 2>&1").out; }

// The shape tree is empty, so whichever pixel a test samples shows the background and nothing
// else.
std::string slide_with_background(const std::string& fill) {
  return part_xml("sld", "<p:cSld><p:bg><p:bgPr>" + fill + "</p:bgPr></p:bg><p:spTree/></p:cSld>");
}

class SlidesOutput : public ::testing::Test {
 protected:
  // The office settings live outside the fixture, so they are set here and a test does not depend
  // on what ran before it.
  void SetUp() override {
    set_installed_office_apps(0);
    set_slides_office_road({});
    folder_ = home_.root() / "in";
    fs::create_directories(folder_);
  }
  // A test may install a road whose functions refer to its local variables. Those are gone once
  // the test body returns, so the road has to be taken out before anything else converts a deck.
  void TearDown() override { set_slides_office_road({}); }

  // Writes into the shared input folder and returns the full path. Two decks in one test need
  // different names, or the second replaces the first.
  fs::path write_deck(const DeckSpec& spec, const std::string& name = "deck.pptx") {
    auto bytes = testing::make_deck(spec);
    testing::write_file(folder_ / name, std::string(bytes.begin(), bytes.end()));
    return folder_ / name;
  }
  // Sorted because a directory is listed in no particular order. Names that start with a dot are
  // included, so scratch files are seen as well.
  std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TestHome home_;
  fs::path folder_;
};

// The middle slide is marked show="0", so three slides must give two pages. The second half
// repeats the conversion with another slide size.
TEST_F(SlidesOutput, PdfHasOnePagePerShownSlideAtTheSlideSize) {
  DeckSpec spec;
  spec.slides = {part_xml("sld", "<p:cSld/>"), part_xml("sld", "<p:cSld/>", R"( show="0")"), part_xml("sld", "<p:cSld/>")};
  auto source = write_deck(spec);
  std::vector<float> progress;
  JobContext sink{{[&](float f) { progress.push_back(f); }, make_cancel_flag()}, std::nullopt};
  auto pdf = convert_presentation(source, "PDF", sink);
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  EXPECT_EQ(*pdf, folder_ / "deck.pdf");
  EXPECT_EQ(testing::run_command_line("qpdf --check " + q(*pdf) + " >/dev/null 2>&1").status, 0);
  auto info = tool("pdfinfo " + q(*pdf));
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       960 x 540 pts"), std::string::npos) << info;
  // The slides share the first 0.9 of the progress: 0.9 x 1/2 = 0.45 after the first and 0.9 after
  // the second. The hidden slide takes no share.
  EXPECT_EQ(progress, (std::vector<float>{0.45f, 0.9f}));

  // 9144000 / 12700 = 720 and 6858000 / 12700 = 540 points, a 4:3 page.
  spec.size = R"(<p:sldSz cx="9144000" cy="6858000"/>)";
  auto second = convert_presentation(write_deck(spec, "square.pptx"), "PDF", null_job_context());
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(tool("pdfinfo " + q(*second)).find("Page size:       720 x 540 pts"), std::string::npos);
}

// A deck with one slide gives one picture beside it, and a deck with several gives a folder named
// after it.
TEST_F(SlidesOutput, PicturesOneFileOrANumberedFolder) {
  DeckSpec one;
  one.size = R"(<p:sldSz cx="9144000" cy="6858000"/>)";
  one.slides = {slide_with_background(R"(<a:solidFill><a:srgbClr val="FF0000"/></a:solidFill>)")};
  auto single = convert_presentation(write_deck(one), "PNG", null_job_context());
  ASSERT_TRUE(single.ok()) << single.error();
  EXPECT_EQ(*single, folder_ / "deck.png");
  // The width is fixed at 1920 and the height follows the slide: 1920 x 540 / 720 = 1440.
  EXPECT_EQ(tool("vipsheader -f width " + q(*single)) + tool("vipsheader -f height " + q(*single)), "1920\n1440\n");
  // The middle of the picture. vips puts a space after the last band, hence the one before the
  // newline.
  EXPECT_EQ(tool("vips getpoint " + q(*single) + " 960 720"), "255 0 0 \n");

  auto jpeg = convert_presentation(folder_ / "deck.pptx", "JPG", null_job_context());
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  EXPECT_EQ(tool("vipsheader -f width " + q(*jpeg)), "1920\n");

  // Twelve slides is enough to need two digits, so the padding of the numbers is covered.
  DeckSpec twelve;
  twelve.slides.assign(12, part_xml("sld", "<p:cSld/>"));
  auto source = write_deck(twelve, "many.pptx");
  auto folder = convert_presentation(source, "PNG", null_job_context());
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, folder_ / "many");
  auto names = folder_entries(*folder);
  ASSERT_EQ(names.size(), 12u);
  // With leading zeros the order by name is the order of the slides. Without them "many 10.png"
  // would sort before "many 2.png".
  EXPECT_EQ(names.front(), "many 01.png");
  EXPECT_EQ(names.back(), "many 12.png");
  EXPECT_EQ(tool("vipsheader -f height " + q(*folder / "many 07.png")), "1080\n");
  auto again = convert_presentation(source, "PNG", null_job_context());
  ASSERT_TRUE(again.ok()) << again.error();
  // A second run must leave the first folder alone and take the next free name.
  EXPECT_EQ(*again, folder_ / "many (2)");
  // rfind with position 0 tests for a prefix: npos means that the name does not begin with the
  // scratch prefix.
  for (const auto& name : folder_entries(folder_)) EXPECT_EQ(name.rfind(".~quorla", 0), std::string::npos) << name;
}

TEST_F(SlidesOutput, PictureBackgroundShows) {
  auto png = home_.root() / "blue.png";
  ASSERT_EQ(testing::run_command_line("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                                      "Image.new(\"RGB\", (4, 4), (0, 0, 255)).save(sys.argv[1])' " + q(png))
                .status,
            0);
  DeckSpec spec;
  spec.slides = {slide_with_background(R"(<a:blipFill><a:blip r:embed="rIdP"/><a:stretch/></a:blipFill>)")};
  // The target is relative to the slide's own folder, so ../media/blue.png leads to the part
  // ppt/media/blue.png added below.
  spec.slide_rels = {{"rIdP", "image", "../media/blue.png"}};
  spec.extra = {{"ppt/media/blue.png", testing::read_file(png)}};
  auto out = convert_presentation(write_deck(spec), "PNG", null_job_context());
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(tool("vips getpoint " + q(*out) + " 960 540"), "0 0 255 \n");
}

// TIFF and BMP pictures show as the picture family converts them, on both roads; a picture no
// reader takes is named in the result instead of vanishing from a slide saved as whole. Through the
// driver: the program's own conversion of the two kinds stands behind the slides.
TEST_F(SlidesOutput, TiffAndBmpPicturesShowAndOneThatCannotIsNamed) {
  const fs::path art = home_.root() / "art";
  fs::create_directories(art);
  // Red grows to the right, green grows downwards and blue forms a chequered pattern, so a picture
  // that is flipped, shifted or has its channels swapped differs clearly. The damaged file is
  // 2,048 bytes counting from 0 to 255, which is no picture format.
  auto made = testing::run_command_line(
      "cd " + q(art) + " && /usr/bin/python3 -c 'import numpy as np; from PIL import Image\n"
      "w, h = 480, 270\n"
      "x, y = np.arange(w)[None, :], np.arange(h)[:, None]\n"
      "a = np.zeros((h, w, 3), np.uint8)\n"
      "a[..., 0] = x * 255 // (w - 1); a[..., 1] = y * 255 // (h - 1); a[..., 2] = ((x // 40 + y // 40) % 2) * 200\n"
      "Image.fromarray(a).save(\"photo.tif\", compression=\"tiff_lzw\"); Image.fromarray(a).save(\"photo.bmp\")\n"
      "open(\"damaged.bin\", \"wb\").write(bytes(range(256)) * 8)' && cd " + q(QUORLA_SOURCE_DIR) +
      " && node tests/slides/make_raster_kinds_deck.js " + q(folder_ / "photos.pptx") + " " + q(art / "photo.tif") + " " +
      q(art / "photo.bmp") + " " + q(art / "damaged.bin") + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;

  auto png = testing::run_driver(home_, "--no-office PNG " + q(folder_ / "photos.pptx"));
  ASSERT_EQ(png.code, 0) << png.out << png.err;
  // The job still succeeds: the two good photos are drawn and the damaged one is counted in the
  // message.
  EXPECT_NE(png.out.find(R"("message":"Saved photos. 1 picture could not be shown.")"), std::string::npos) << png.out;
  // The photo against the slide's pixels where it is shown: the whole of slide 2, the top left
  // quarter of slide 3 (a white slide differs by some 140 levels).
  auto difference = [&](const fs::path& slide, const fs::path& photo, int width, int height) {
    // Crops the slide to the given area from its top left corner, scales the photo to the same
    // size and prints the mean difference over pixels and channels.
    auto run = testing::run_command_line(
        "/usr/bin/python3 -c 'import sys; import numpy as np; from PIL import Image\n"
        "w, h = int(sys.argv[3]), int(sys.argv[4])\n"
        "s = np.asarray(Image.open(sys.argv[1]).convert(\"RGB\")).astype(int)[:h, :w]\n"
        "p = np.asarray(Image.open(sys.argv[2]).convert(\"RGB\").resize((w, h), Image.BILINEAR)).astype(int)\n"
        "print(np.abs(s - p).mean())' " + q(slide) + " " + q(photo) + " " + std::to_string(width) + " " +
        std::to_string(height) + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    // 255 is the largest difference possible, so a script that failed also fails the comparison,
    // and its error text is not handed to stod, which would throw.
    return run.status == 0 ? std::stod(run.out) : 255.0;
  };
  // The photo is enlarged four times, from 480 to 1920 across. The allowance of 4 levels covers
  // differences between two ways of scaling.
  EXPECT_LT(difference(folder_ / "photos" / "photos 2.png", art / "photo.tif", 1920, 1080), 4.0);
  EXPECT_LT(difference(folder_ / "photos" / "photos 3.png", art / "photo.bmp", 960, 540), 4.0);

  auto pdf = testing::run_driver(home_, "--no-office PDF " + q(folder_ / "photos.pptx"));
  ASSERT_EQ(pdf.code, 0) << pdf.out << pdf.err;
  EXPECT_NE(pdf.out.find(R"("message":"Saved photos.pdf. 1 picture could not be shown.")"), std::string::npos) << pdf.out;
  // Columns 1, 4 and 5 are page, width and height, after two heading lines. The photos are
  // embedded at their own 480 x 270 pixels, not enlarged to the page, and the damaged picture adds
  // no row.
  EXPECT_EQ(tool("pdfimages -list " + q(folder_ / "photos.pdf") + " | awk 'NR > 2 {print $1, $4, $5}'"),
            "2 480 270\n3 480 270\n");
}

// PNG pages are written for speed, as the job writes them by the hundred, and still hold exactly the
// pixels drawn, in a file not much larger than libpng's defaults make of the same pixels (every
// filter tried on each row, zlib's level 6; through PIL). A page's text costs little beyond them; a
// gradient, the hardest case for the quick deflate, some three times (measured 2.9), where rows left
// unfiltered take 46 times and stored ones 55.
TEST_F(SlidesOutput, PngPagesAreWrittenFastAndKeepEveryPixel) {
  const std::string text =
      R"(<p:spTree><p:sp><p:nvSpPr><p:cNvPr id="2" name="t"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr><p:spPr>)"
      R"(<a:xfrm><a:off x="635000" y="635000"/><a:ext cx="8000000" cy="1270000"/></a:xfrm><a:prstGeom prst="rect"/>)"
      R"(</p:spPr><p:txBody><a:bodyPr/><a:p><a:r><a:rPr lang="en-GB" sz="4000"/><a:t>Every pixel kept</a:t></a:r></a:p>)"
      R"(</p:txBody></p:sp></p:spTree>)";
  // The angle is in 60,000ths of a degree, so 2700000 is 45 degrees. Colour then changes along
  // rows as well as down columns, which leaves few repeated bytes to compress.
  const std::string gradient =
      R"(<p:bg><p:bgPr><a:gradFill><a:gsLst><a:gs pos="0"><a:srgbClr val="203080"/></a:gs>)"
      R"(<a:gs pos="100000"><a:srgbClr val="E0A040"/></a:gs></a:gsLst><a:lin ang="2700000"/></a:gradFill></p:bgPr></p:bg>)";
  struct Case {
    const char* what;
    std::string body;
    double bound;  // of the size libpng's defaults give
  } cases[] = {{"text", text, 1.5}, {"text on a gradient", gradient + text, 4}};
  for (const auto& c : cases) {
    // Both cases run through the same lines, so a failure needs the name of its case.
    SCOPED_TRACE(c.what);
    DeckSpec spec;
    spec.slides = {part_xml("sld", "<p:cSld>" + c.body + "</p:cSld>")};
    const auto deck = write_deck(spec);
    auto png = convert_presentation(deck, "PNG", null_job_context());
    ASSERT_TRUE(png.ok()) << png.error();
    std::vector<std::uint8_t> drawn;
    // Draws the same deck a second time without the PNG writer and gathers the rows from top to
    // bottom. These bytes are the reference for what the file must hold.
    ASSERT_TRUE(render_presentation_slides(testing::read_bytes(deck), nullptr,
                                           [&](std::string svg, std::uint64_t, std::uint64_t) -> Status {
                                             auto slide = parse_slide_svg(svg);
                                             EXPECT_TRUE(slide.ok());
                                             // ASSERT cannot be used here, because it returns
                                             // nothing from a lambda that has to return a Status.
                                             if (!slide.ok()) return {};
                                             return draw_slide_rows(*slide, {1920, 1080}, [&](std::span<const std::uint8_t> rgb, std::uint32_t) -> Status {
                                               drawn.insert(drawn.end(), rgb.begin(), rgb.end());
                                               return {};
                                             });
                                           },
                                           kSlidePictureWidth)
                    .ok());
    const fs::path raw = home_.root() / "page.raw";
    // rawsave writes the decoded pixels without a header, so the file can be compared byte for
    // byte with the rows gathered above.
    ASSERT_EQ(testing::run_command_line("vips rawsave " + q(*png) + " " + q(raw)).status, 0);
    // Compared inside EXPECT_TRUE, so a mismatch does not try to print two buffers of about 6 MB.
    EXPECT_TRUE(testing::read_bytes(raw) == drawn);
    // 1920 x 1080 x 3 = 6,220,800 bytes: one slide with three channels. Two empty buffers would be
    // equal as well, and this rules them out.
    EXPECT_EQ(drawn.size(), std::size_t(1920) * 1080 * 3);
    // PIL decodes our file and encodes the same pixels again in memory, then prints the size, so
    // the bound compares two encodings of one picture.
    const auto reference = tool("/usr/bin/python3 -c 'import io, sys; from PIL import Image\n"
                                "b = io.BytesIO(); Image.open(sys.argv[1]).save(b, \"PNG\"); print(len(b.getvalue()))' " + q(*png));
    EXPECT_LT(double(fs::file_size(*png)), c.bound * std::stod(reference)) << fs::file_size(*png) << " bytes, " << reference;
    // Frees the name, as the next case writes its deck and its picture to the same paths.
    fs::remove(*png);
  }
}

// A filter effect (a blurred shadow) is rasterised at twice the page's resolution, 144 pixels per
// inch; a greyscale picture is made grey once from its own pixels (400 across for 200 points, 144 per
// inch too); the slide's text stays text.
TEST_F(SlidesOutput, PdfFilterEffectsAtTwiceTheResolution) {
  auto png = home_.root() / "photo.png";
  // The first band of vips xyz holds the x coordinate, so the photo is a ramp from left to right,
  // 400 x 200 pixels.
  ASSERT_EQ(testing::run_command_line("vips xyz " + q(home_.root() / "xyz.v") + " 400 200 && vips extract_band " +
                                      q(home_.root() / "xyz.v") + " " + q(home_.root() / "x.v") + " 0 && vips cast " +
                                      q(home_.root() / "x.v") + " " + q(png) + " uchar")
                .status,
            0);
  auto frame = [](int x, int y) {
    return "<a:xfrm><a:off x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
           "\"/><a:ext cx=\"2540000\" cy=\"1270000\"/></a:xfrm>";  // 200 x 100 pt
  };
  // The grayscl element asks for a grey picture, so the pixels from the file cannot go into the
  // PDF unchanged.
  const std::string picture =
      R"(<p:pic><p:nvPicPr><p:cNvPr id="2" name="p"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed="rIdP">)"
      R"(<a:grayscl/></a:blip><a:stretch/></p:blipFill><p:spPr>)" + frame(635000, 635000) +
      R"(<a:prstGeom prst="rect"/></p:spPr></p:pic>)";
  // The blurred shadow has to become a picture, while the words in the same shape must remain
  // text.
  const std::string shadowed =
      R"(<p:sp><p:nvSpPr><p:cNvPr id="3" name="s"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>)" + frame(5080000, 635000) +
      R"(<a:prstGeom prst="rect"/><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill><a:effectLst>)"
      R"(<a:outerShdw blurRad="127000" dist="38100" dir="2700000"><a:srgbClr val="000000"/></a:outerShdw></a:effectLst>)"
      R"(</p:spPr><p:txBody><a:bodyPr/><a:p><a:r><a:rPr lang="en-GB" sz="2000"/><a:t>Shadowed words</a:t></a:r></a:p>)"
      R"(</p:txBody></p:sp>)";
  DeckSpec spec;
  spec.slides = {part_xml("sld", "<p:cSld><p:spTree>" + picture + shadowed + "</p:spTree></p:cSld>")};
  spec.slide_rels = {{"rIdP", "image", "../media/photo.png"}};
  spec.extra = {{"ppt/media/photo.png", testing::read_file(png)}};
  auto pdf = convert_presentation(write_deck(spec), "PDF", null_job_context());
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  // pdfimages -list: page num type width height color comp bpc enc interp object ID x-ppi y-ppi ...
  std::istringstream list(tool("pdfimages -list " + q(*pdf)));
  std::string line;
  // The two heading lines of pdfimages are read and dropped.
  std::getline(list, line);
  std::getline(list, line);
  int images = 0;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string v; fields >> v;) f.push_back(v);
    // The resolution columns are fields 12 and 13, so a shorter row must stop the test before they
    // are read.
    ASSERT_GE(f.size(), 14u) << line;
    // Masks are listed as rows of their own with another type and are not counted.
    if (f[2] != "image") continue;
    ++images;
    EXPECT_GE(std::stoi(f[3]), 400) << line;  // at least twice the frame's 200 points
    // 400 pixels over 200 points is 144 per inch. One less is accepted, since the tool prints
    // rounded numbers.
    EXPECT_GE(std::stoi(f[12]), 143) << line;
    EXPECT_GE(std::stoi(f[13]), 143) << line;
  }
  // At least the grey photo and the shadow. Without this the loop would pass on a PDF that has no
  // pictures.
  EXPECT_GE(images, 2);
  EXPECT_NE(tool("pdftotext " + q(*pdf) + " -").find("Shadowed words"), std::string::npos);

  // Pages so large that the doubled picture would pass the budget get the resolution that fits.
  for (auto [w, h, scale] : {std::tuple{960.0, 540.0, 2.0}, {2048.0, 2048.0, 2.0}, {2896.31, 2896.31, 1.41421},
                             {4032.0, 4032.0, 4096 / 4032.0}, {8000.0, 8000.0, 1.0}, {4032.0, 1.0, 2.0}}) {
    // The budget is 4096 x 4096 pixels in area, not a limit on a side: 2048 points doubled just
    // fit, 2896.31 allow 4096 / 2896.31 = 1.41421, and 4032 x 1 keeps the full 2. At 8000 the sum
    // would give 0.512, but the scale does not go below 1.
    EXPECT_NEAR(slide_pdf_filter_scale(w, h), scale, 1e-5) << w << " x " << h;
  }
}

TEST_F(SlidesOutput, MessagesAsTheUserReadsThem) {
  testing::write_file(folder_ / "old.pptx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(512, '\0'));
  // The first line of an error is the sentence for the user, and the detail follows after the
  // newline.
  EXPECT_EQ(convert_presentation(folder_ / "old.pptx", "PDF", null_job_context()).error(),
            "This file has a password.\nOLE compound file, not a zip");
  // Format labels are matched with their case. The same file gives the password message for "PDF",
  // so the label is checked before the contents.
  EXPECT_EQ(convert_presentation(folder_ / "old.pptx", "pdf", null_job_context()).error(),
            "Slides cannot be converted to pdf.");
  // Only the first line is compared, because what follows it is detail that this test does not
  // fix.
  EXPECT_EQ(convert_presentation(folder_ / "gone.pptx", "PNG", null_job_context()).error().rfind(
                "Could not read the presentation.\n", 0),
            0u);
  EXPECT_EQ(format_slides_target_error(ToolRequest{"Compress", {}, nullptr, std::nullopt}, null_job_context()).error(),
            "Compress is not available for slides.");
  EXPECT_EQ(refuse_slides_query("peaks").error(), "peaks is not available for slides.");

  DeckSpec tall;  // 1 point wide, 40 points tall: 76,800 pixels at 1920 wide
  tall.size = R"(<p:sldSz cx="12700" cy="508000"/>)";
  // A JPEG holds at most 65,535 rows, so 76,800 cannot be written and the job fails while saving,
  // after the slide has been read.
  auto jpeg = convert_presentation(write_deck(tall, "tall.pptx"), "JPG", null_job_context());
  ASSERT_FALSE(jpeg.ok());
  EXPECT_EQ(jpeg.error().rfind("Could not save the image.\n", 0), 0u) << jpeg.error();
  // A failed save must clean up its scratch files too.
  for (const auto& name : folder_entries(folder_)) EXPECT_EQ(name.rfind(".~quorla", 0), std::string::npos) << name;
}

// Cancels from inside the conversion, for the PDF and for the pictures, and then checks that the
// folder holds just the source deck, unchanged.
TEST_F(SlidesOutput, CancelLeavesNothingBehind) {
  DeckSpec spec;
  // Six slides leave work to do after the first progress report, so the cancel arrives in the
  // middle of the job.
  spec.slides.assign(6, part_xml("sld", "<p:cSld/>"));
  auto source = write_deck(spec);
  const auto original = testing::read_file(source);
  for (const char* label : {"PDF", "PNG"}) {
    auto flag = make_cancel_flag();
    // The first report of progress raises the flag that the job itself watches, which needs
    // neither a second thread nor a delay.
    JobContext sink{{[&](float) { flag->store(true); }, flag}, std::nullopt};
    auto out = convert_presentation(source, label, sink);
    ASSERT_FALSE(out.ok()) << label;
    EXPECT_EQ(out.error(), "Cancelled.");
  }
  EXPECT_EQ(folder_entries(folder_), std::vector<std::string>{"deck.pptx"});
  EXPECT_EQ(testing::read_file(source), original);
}

TEST_F(SlidesOutput, OfficeRoadEndsOnlyOnCancelOrPassword) {
  set_installed_office_apps(2);
  auto source = write_deck(DeckSpec{});
  std::string answer;
  std::vector<std::uint32_t> dpis;
  // The road has two steps: the first turns the deck into a PDF and the second turns that PDF into
  // pictures at a given resolution.
  set_slides_office_road({
      [&](const fs::path&, const fs::path& pdf, const CancelFlag&) -> Status {
        if (!answer.empty()) return fail(answer);
        testing::write_file(pdf, "%PDF-1.4 from the stand-in");
        return {};
      },
      [&](const fs::path&, const fs::path& src, std::string_view ext, std::uint32_t dpi, const JobContext&) -> ConverterResult {
        // Records the resolution and returns a path without drawing a file, which is enough as the
        // test checks just the success and the number.
        dpis.push_back(dpi);
        return src.parent_path() / ("rendered." + std::string(ext));
      },
  });
  auto copied = convert_presentation(source, "PDF", null_job_context());
  ASSERT_TRUE(copied.ok()) << copied.error();
  // The PDF from the road reaches the user byte for byte. It is not a valid PDF, so any rewriting
  // would show.
  EXPECT_EQ(testing::read_file(*copied), "%PDF-1.4 from the stand-in");
  auto pictures = convert_presentation(source, "PNG", null_job_context());
  ASSERT_TRUE(pictures.ok());
  EXPECT_EQ(dpis, std::vector<std::uint32_t>{144});  // a 960-point slide renders 1920 pixels wide

  answer = "This file has a password.\nLibreOffice Impress asked for it";
  // The answer is passed on word for word, with its detail line, and our own renderer is not
  // tried.
  EXPECT_EQ(convert_presentation(source, "PDF", null_job_context()).error(), answer);
  answer = "Cancelled.";
  EXPECT_EQ(convert_presentation(source, "PDF", null_job_context()).error(), answer);
  // Stopped at a limit, Office leaves the deck to our own renderer, and the result says why.
  answer = "LibreOffice Impress took too long and was stopped.";
  // A named job, so its note can be read after the conversion.
  JobContext stopped = null_job_context();
  auto drawn = convert_presentation(source, "PNG", stopped);
  ASSERT_TRUE(drawn.ok()) << drawn.error();
  EXPECT_EQ(stopped.note_text(), "LibreOffice took too long, so Quorla made these pictures itself.");
  answer = "LibreOffice Impress stopped.\nexit 81";
  JobContext other = null_job_context();
  auto fallback = convert_presentation(source, "PDF", other);
  // Without a time limit or memory ceiling to report, the fallback stays silent.
  EXPECT_EQ(other.note_text(), "");
  ASSERT_TRUE(fallback.ok()) << fallback.error();
  EXPECT_EQ(testing::read_file(*fallback).rfind("%PDF-", 0), 0u);
  EXPECT_NE(testing::read_file(*fallback), "%PDF-1.4 from the stand-in");
  // Results are saved beside the deck in the input folder, so a PDF found under the temporary
  // folder is a scratch file left behind.
  for (const auto& e : fs::directory_iterator(home_.tmp())) {
    for (const auto& inner : fs::recursive_directory_iterator(e.path())) {
      EXPECT_NE(inner.path().extension(), ".pdf") << inner.path();  // the scratch PDF is always deleted
    }
  }
}

TEST(SlidesOutputRules, ResolutionNamesAndWorkers) {
  // The resolution is 72 x 1920 / width in points: 138240 / 720 = 192. It reaches 2400 at 57.6
  // points and stays there for narrower slides, where 1.01 would ask for more than 136,000.
  EXPECT_EQ(slide_render_dpi(720), 192u);
  EXPECT_EQ(slide_render_dpi(960), 144u);
  EXPECT_EQ(slide_render_dpi(57.6f), 2400u);
  EXPECT_EQ(slide_render_dpi(1.01f), 2400u);
  EXPECT_EQ(slide_render_dpi(13824), 10u);
  // The index counts from 0 and the printed number from 1. The count decides the digits: 9 needs
  // one, 12 two and 100 three.
  EXPECT_EQ(slide_picture_name("deck", 0, 9, "png"), "deck 1.png");
  EXPECT_EQ(slide_picture_name("deck", 11, 12, "png"), "deck 12.png");
  EXPECT_EQ(slide_picture_name("deck", 0, 12, "jpg"), "deck 01.jpg");
  EXPECT_EQ(slide_picture_name("deck", 99, 100, "png"), "deck 100.png");
  EXPECT_EQ(slide_picture_worker_count(1), 1u);
  EXPECT_EQ(slide_picture_worker_count(16), 4u);
  // A count of 0 still gives two workers, so there is never a job without one, and large counts
  // stop at four.
  EXPECT_EQ(slide_picture_worker_count(0), 2u);

  auto width = [](const char* size) {
    DeckSpec spec;
    spec.size = size;
    return read_slide_width(testing::make_deck(spec));
  };
  // The width alone is enough, since this deck gives no height.
  EXPECT_EQ(width(R"(<p:sldSz cx="12192000"/>)"), 960.0f);
  // Without a size element the width is 720 points, or 10 inches.
  EXPECT_EQ(width(""), 720.0f);
  // 12700 is exactly 1 point, which is already too narrow to be taken as a width.
  EXPECT_EQ(width(R"(<p:sldSz cx="12700"/>)"), std::nullopt);
  EXPECT_EQ(width(R"(<p:sldSz cx="-5"/>)"), std::nullopt);
  // Three bytes that are no zip give nullopt too, so a caller handles a broken file and a bad
  // width alike.
  EXPECT_EQ(read_slide_width(std::vector<std::uint8_t>{1, 2, 3}), std::nullopt);
}

}  // namespace
}  // namespace quorla

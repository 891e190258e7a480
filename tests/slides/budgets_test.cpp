// What a presentation may ask of our renderer: decks that no real presentation resembles (tiny on disk,
// huge once read) are refused as too complex before anything is drawn, and pictures are drawn at the
// size they are shown, whatever their own size.
#include "slides/complexity.h"

#include <sched.h>

#include <atomic>

#include <gtest/gtest.h>

#include "core/budgets.h"
#include "core/file_kinds.h"
#include "deck_fixture.h"
#include "slides/convert.h"
#include "slides/office_pdf.h"
#include "slides/pdf_output.h"
#include "slides/picture_work.h"
#include "slides/presentation.h"
#include "slides/picture_reduce.h"
#include "slides_test_util.h"
#include "support/files.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::DeckSpec;
using testing::part_xml;
using testing::q;

std::string repeat(const std::string& piece, std::uint64_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::uint64_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string slide(const std::string& shapes, const std::string& after_tree = "") {
  return part_xml("sld", R"(<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"
                         R"(<p:grpSpPr/>)" + shapes + "</p:spTree>" + after_tree + "</p:cSld>");
}

const std::string kRect =
    R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="r"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x="0" y="0"/>)"
    R"(<a:ext cx="127000" cy="127000"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom>)"
    R"(<a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></p:spPr></p:sp>)";

std::string table(std::uint64_t columns, std::uint64_t rows) {
  return R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="3" name="t"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>)"
         R"(<p:xfrm><a:off x="0" y="0"/><a:ext cx="914400" cy="914400"/></p:xfrm><a:graphic>)"
         R"(<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table"><a:tbl><a:tblGrid>)" +
         repeat(R"(<a:gridCol w="12700"/>)", columns) + "</a:tblGrid>" + repeat(R"(<a:tr h="12700"/>)", rows) +
         "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
}

std::string freeform(std::uint64_t points) {
  return R"(<p:sp><p:nvSpPr><p:cNvPr id="4" name="f"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x="0" y="0"/>)"
         R"(<a:ext cx="914400" cy="914400"/></a:xfrm><a:custGeom><a:pathLst><a:path w="10" h="10">)"
         R"(<a:moveTo><a:pt x="0" y="0"/></a:moveTo>)" +
         repeat(R"(<a:lnTo><a:pt x="10" y="10"/></a:lnTo><a:lnTo><a:pt x="0" y="10"/></a:lnTo>)", (points - 1) / 2) +
         R"(</a:path></a:pathLst></a:custGeom><a:solidFill><a:srgbClr val="0000FF"/></a:solidFill></p:spPr></p:sp>)";
}

std::string text_shape(std::uint64_t paragraphs) {
  return R"(<p:sp><p:nvSpPr><p:cNvPr id="5" name="t"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x="0" y="0"/>)"
         R"(<a:ext cx="914400" cy="914400"/></a:xfrm></p:spPr><p:txBody><a:bodyPr/>)" +
         repeat(R"(<a:p><a:r><a:t>a</a:t></a:r></a:p>)", paragraphs) + "</p:txBody></p:sp>";
}

std::string nested_groups(int depth) {
  const std::string open = R"(<p:grpSp><p:nvGrpSpPr><p:cNvPr id="6" name="g"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"
                           R"(<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="914400" cy="914400"/><a:chOff x="0" y="0"/>)"
                           R"(<a:chExt cx="914400" cy="914400"/></a:xfrm></p:grpSpPr>)";
  return repeat(open, depth) + kRect + repeat("</p:grpSp>", depth);
}

// A SmartArt frame; its drawing part holds another frame that draws the same drawing.
const std::string kDiagramFrame =
    R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="7" name="d"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>)"
    R"(<p:xfrm><a:off x="0" y="0"/><a:ext cx="914400" cy="914400"/></p:xfrm><a:graphic>)"
    R"(<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/diagram">)"
    R"(<dgm:relIds xmlns:dgm="http://schemas.openxmlformats.org/drawingml/2006/diagram" r:dm="rIdNone"/>)"
    R"(</a:graphicData></a:graphic></p:graphicFrame>)";

class SlideBudgets : public ::testing::Test {
 protected:
  void SetUp() override {
    set_installed_office_apps(0);
    set_slides_office_road({});
    folder_ = home_.root() / "in";
    fs::create_directories(folder_);
  }
  fs::path write_deck(const DeckSpec& spec, const std::string& name = "deck.pptx") {
    auto bytes = testing::make_deck(spec);
    testing::write_file(folder_ / name, std::string(bytes.begin(), bytes.end()));
    return folder_ / name;
  }
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  testing::TestHome home_;
  fs::path folder_;
};

TEST_F(SlideBudgets, DecksPastABudgetAreTooComplexToDraw) {
  struct Case {
    const char* what;
    DeckSpec spec;
  };
  auto deck = [](std::string slide_xml) {
    DeckSpec spec;
    spec.slides = {std::move(slide_xml)};
    return spec;
  };
  DeckSpec drawing_of_itself = deck(slide(kDiagramFrame));
  drawing_of_itself.slide_rels = {{"rIdD", "diagramDrawing", "../diagrams/drawing1.xml"}};
  drawing_of_itself.extra = {
      {"ppt/diagrams/drawing1.xml", R"(<dsp:drawing xmlns:dsp="http://schemas.microsoft.com/office/drawing/2008/diagram")" +
                                        std::string(testing::kNs) + "><dsp:spTree>" + kDiagramFrame + "</dsp:spTree></dsp:drawing>"},
      {"ppt/diagrams/_rels/drawing1.xml.rels", testing::relationships({{"rIdD", "diagramDrawing", "drawing1.xml"}})}};
  // The layout's shapes are drawn on the slide too: within budget apart, past it together.
  DeckSpec layers = deck(slide(repeat(kRect, kSlideMaxShapes / 2 + 1)));
  layers.layout = part_xml("sldLayout", "<p:cSld><p:spTree>" + repeat(kRect, kSlideMaxShapes / 2 + 1) + "</p:spTree></p:cSld>");

  Case cases[] = {
      {"table cells", deck(slide(table(200, 200)))},
      {"two tables' cells", deck(slide(table(120, 120) + table(120, 120)))},
      {"path points", deck(slide(freeform(kSlideMaxPathPoints + 2)))},
      {"shapes", deck(slide(repeat(kRect, kSlideMaxShapes + 1)))},
      {"shapes of layout and slide", std::move(layers)},
      {"text runs", deck(slide(text_shape(kSlideMaxTextRuns / 2 + 1)))},
      {"nested groups", deck(slide(nested_groups(kSlideMaxNesting + 1)))},
      {"a drawing that draws itself", std::move(drawing_of_itself)},
      {"XML elements", deck(slide("", "<p:extLst>" + repeat("<a:x/>", kSlideMaxXmlElements) + "</p:extLst>"))},
  };
  for (auto& c : cases) {
    auto source = write_deck(c.spec);
    EXPECT_LT(fs::file_size(source), 300'000u) << c.what;  // small on disk, huge once read
    for (const char* label : {"PDF", "PNG"}) {
      auto out = convert_presentation(source, label, null_job_context());
      ASSERT_FALSE(out.ok()) << c.what << " " << label;
      EXPECT_EQ(out.error(), "This presentation is too complex to draw.") << c.what << " " << label;
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"deck.pptx"}) << c.what;
  }
}

// A slide left out for its size is not a missing one: a deck whose only slide is too big says so.
TEST_F(SlideBudgets, ADeckWhoseOnlySlideIsTooBigSaysSo) {
  DeckSpec spec;
  spec.slides = {slide(kRect)};
  auto source = write_deck(spec);
  // The slide part claims 300 MB (its headers in the central directory and before its data).
  auto patched = testing::run_command_line(
      "/usr/bin/python3 -c \"import sys,struct\n"
      "b=bytearray(open(sys.argv[1],'rb').read());n=b'ppt/slides/slide1.xml'\n"
      "for sig,off in ((b'PK\\x01\\x02',24),(b'PK\\x03\\x04',22)):\n"
      "  i=b.find(sig)\n"
      "  while i>=0:\n"
      "    name_at=i+(46 if off==24 else 30);ln=struct.unpack_from('<H',b,i+(28 if off==24 else 26))[0]\n"
      "    if b[name_at:name_at+ln]==n: struct.pack_into('<I',b,i+off,300000000)\n"
      "    i=b.find(sig,i+4)\n"
      "open(sys.argv[1],'wb').write(b)\" " + q(source));
  ASSERT_EQ(patched.status, 0) << patched.out;
  for (const char* label : {"PDF", "PNG"}) {
    auto out = convert_presentation(source, label, null_job_context());
    ASSERT_FALSE(out.ok()) << label;
    EXPECT_EQ(out.error(), "This file is too big to convert.\nppt/slides/slide1.xml unpacks to 300000000 bytes") << label;
  }
  // A deck whose only slide is missing has no slides.
  spec.slides.clear();
  auto empty = convert_presentation(write_deck(spec, "empty.pptx"), "PDF", null_job_context());
  EXPECT_EQ(empty.ok() ? std::string() : empty.error(), "This presentation has no slides.");
}

TEST_F(SlideBudgets, DecksWithinTheBudgetsAreDrawn) {
  DeckSpec spec;
  spec.slides = {slide(table(100, 100) + freeform(2001) + nested_groups(20) + text_shape(500)),
                 slide(repeat(kRect, 2000))};
  auto out = convert_presentation(write_deck(spec), "PDF", null_job_context());
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(testing::run_command_line("qpdf --check " + q(*out) + " >/dev/null 2>&1").status, 0);
  EXPECT_EQ(testing::run_command_line("pdfinfo " + q(*out) + " | awk '/^Pages:/ {print $2}'").out, "2\n");
}

TEST(SlideCost, CountsWhatAPartAsksOfTheDrawing) {
  testing::Snippet part(part_xml(
      "sld", "<p:cSld><p:spTree>" + table(3, 4) + table(2, 2) + freeform(5) + kRect + text_shape(3) +
                 R"(<p:grpSp><p:grpSpPr/><p:pic/><p:cxnSp/></p:grpSp></p:spTree></p:cSld>)"));
  const PartCost cost = measure_part_cost(part.root());
  EXPECT_EQ(cost.shapes, 8u);  // 2 frames, 3 sp, a group with a picture and a connector
  EXPECT_EQ(cost.table_cells, 16u);
  EXPECT_EQ(cost.path_points, 5u);
  EXPECT_EQ(cost.text_runs, 6u);
  EXPECT_TRUE(check_part_cost(cost).ok());
  EXPECT_FALSE(check_part_cost({0, kSlideMaxTableCells + 1, 0, 0}).ok());

  // Three elements, and the one a comment names: counting errs on the side of more.
  EXPECT_EQ(count_xml_elements(R"(<?xml version="1.0"?><!-- <x> --><a b="1"><c/>text<d></d></a>)"), 4u);
  EXPECT_EQ(count_xml_elements(""), 0u);
  EXPECT_EQ(count_xml_elements("<"), 0u);
}

TEST_F(SlideBudgets, ManySlidesProgressAndCancel) {
  DeckSpec spec;
  spec.slides.assign(kMaxSlides, slide(kRect + text_shape(2)));
  auto source = write_deck(spec);
  auto flag = make_cancel_flag();
  std::atomic<int> reports = 0;  // reported from the picture workers
  JobContext job{{[&](float f) {
                    if (f > 0 && ++reports == 3) flag->store(true);
                  },
                  flag},
                 std::nullopt};
  auto out = convert_presentation(source, "PNG", job);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "Cancelled.");
  EXPECT_GE(reports, 3);
  EXPECT_EQ(entries(), std::vector<std::string>{"deck.pptx"});
}

// The share of a slide that pictures cover, which the reckoning of a picture run charges by their
// detail: its own pictures and its layout's and master's, a picture background the whole; a picture
// that names no part of the deck is not drawn and covers nothing.
TEST(PictureRunWork, CountsTheShareOfASlidePicturesCover) {
  auto pic = [](int cx, int cy, const char* id = "rIdP") {
    return fmt::format(R"(<p:pic><p:nvPicPr><p:cNvPr id="2" name="p"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill>)"
                       R"(<a:blip r:embed="{}"/></p:blipFill><p:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{}" cy="{}"/>)"
                       R"(</a:xfrm></p:spPr></p:pic>)", id, cx, cy);
  };
  auto part = [](const std::string& root, const std::string& background, const std::string& shapes) {
    return part_xml(root, "<p:cSld>" + background + "<p:spTree>" + shapes + "</p:spTree></p:cSld>");
  };
  const std::string picture_background = R"(<p:bg><p:bgPr><a:blipFill><a:blip r:embed="rIdP"/></a:blipFill></p:bgPr></p:bg>)";
  const std::string solid_background = R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></p:bgPr></p:bg>)";
  const std::string half_width = std::to_string(12192000 / 2), half_height = std::to_string(6858000 / 2);
  struct Case {
    const char* what;
    std::string slide, layout, master;
    double cover;
  } cases[] = {
      {"text alone", part("sld", "", kRect), part("sldLayout", "", ""), part("sldMaster", "", ""), 0},
      {"a quarter of the slide", part("sld", "", pic(6096000, 3429000)), part("sldLayout", "", ""), part("sldMaster", "", ""), 0.25},
      {"a picture on the layout, another on the master", part("sld", "", ""), part("sldLayout", "", pic(6096000, 3429000)),
       part("sldMaster", "", pic(12192000, 3429000)), 0.75},
      {"the master's picture background", part("sld", "", ""), part("sldLayout", "", ""), part("sldMaster", picture_background, ""), 1},
      {"the slide's own background hides the master's", part("sld", solid_background, ""), part("sldLayout", "", ""),
       part("sldMaster", picture_background, ""), 0},
      {"pictures over pictures count once the slide is covered", part("sld", "", pic(12192000, 6858000) + pic(12192000, 6858000)),
       part("sldLayout", "", ""), part("sldMaster", "", ""), 1},
      {"a picture of no part", part("sld", "", pic(6096000, 3429000, "rIdNone")), part("sldLayout", "", ""), part("sldMaster", "", ""), 0},
  };
  for (const auto& c : cases) {
    DeckSpec spec;
    spec.slides = {c.slide};
    spec.layout = c.layout;
    spec.master = c.master;
    spec.slide_rels = {{"rIdP", "image", "../media/p.png"}};
    spec.extra = {{"ppt/media/p.png", "picture"}};
    auto parts = testing::deck_parts(spec);
    for (auto& p : parts) {
      if (p.name.find("slideLayout1.xml.rels") != std::string::npos || p.name.find("slideMaster1.xml.rels") != std::string::npos) {
        p.data.replace(p.data.find("</Relationships>"), 0,
                       R"(<Relationship Id="rIdP" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="../media/p.png"/>)");
      }
    }
    auto loaded = load_presentation(testing::make_zip(parts), nullptr);
    ASSERT_TRUE(loaded.ok()) << c.what;
    EXPECT_NEAR(slide_picture_cover(loaded->info, "ppt/slides/slide1.xml"), c.cover, 1e-9) << c.what;
  }
}

// The reckoning of a picture run, on decks of pictures that hold only a header (the reckoning reads
// no more): what it adds up, as the run spends it.
class PictureRunReckoning : public SlideBudgets {
 protected:
  // As on a machine that runs nothing else.
  void SetUp() override {
    SlideBudgets::SetUp();
    set_processor_contention_for_tests(1);
  }
  void TearDown() override { set_processor_contention_for_tests(0); }
  // A deck made by picture_cycle_deck.py with these arguments (after the deck's name).
  fs::path deck(const std::string& name, const std::string& arguments) {
    const fs::path path = folder_ / (name + ".pptx");
    auto made = testing::run_command_line("python3 '" + std::string(QUORLA_SOURCE_DIR) +
                                          "/tests/slides/picture_cycle_deck.py' " + q(path) + " " + arguments + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.out;
    return path;
  }
  // The deck reckoned as its PNG run reckons it: 1920 x 1080 pictures on `cores` processors.
  PictureRunWork reckon(const fs::path& deck, unsigned cores = 1, double limit = kSlidePictureRunSeconds) {
    auto loaded = load_presentation(testing::read_bytes(deck), nullptr);
    EXPECT_TRUE(loaded.ok());
    if (!loaded.ok()) return {};
    PresentationInfo& info = loaded->info;
    info.picture_pixels_per_point = 1920.0f / info.slide_size.width * kSlidePictureOversample;
    return estimate_picture_run(info, pick_slides_to_draw(loaded->slide_list, info.parts), true, 1080, cores, 4, limit);
  }
};

TEST_F(PictureRunReckoning, AddsUpWhatTheRunSpends) {
  const auto text10 = reckon(deck("text10", "10")), text20 = reckon(deck("text20", "20")), text1 = reckon(deck("text1", "1"));
  EXPECT_NEAR(text20.seconds, 2 * text10.seconds, 1e-9);
  EXPECT_EQ(text20.decodes, 0u);

  // A picture on every slide is decoded once, distinct ones each once, at their own size whatever
  // their frame (16 million pixels shown small: some quarter of a second of one core).
  const auto same = reckon(deck("same", "--frame 0.01 10 header:1:4000x4000"));
  const auto distinct = reckon(deck("distinct", "--frame 0.01 10 header:10:4000x4000"));
  const auto one = reckon(deck("one", "--frame 0.01 1 header:1:4000x4000"));
  EXPECT_EQ(same.decodes, 1u);
  EXPECT_EQ(distinct.decodes, 10u);
  EXPECT_GT(one.seconds - text1.seconds, 0.15);
  EXPECT_NEAR(distinct.seconds - same.seconds, 9 * (one.seconds - text1.seconds), 1e-6);
  // Decoded by the store on a worker, in full; a large picture by the job thread, at its copy's size.
  EXPECT_NEAR(same.job_thread, text10.job_thread, 1e-3);
  const auto large = reckon(deck("large", "--frame 0.01 10 header:1:8000x8000"));
  EXPECT_EQ(large.decodes, 1u);
  EXPECT_GT(large.job_thread - text10.job_thread, 0.5);
  EXPECT_LT(large.workers - text10.workers, 0.1);

  // The store keeps the copies of 20 pictures over a whole slide (8 MB each) and so decodes each
  // once; 40 of them in turn push each other out, and every slide decodes its picture again.
  EXPECT_EQ(reckon(deck("twenty", "80 header:20:4000x4000")).decodes, 20u);
  EXPECT_EQ(reckon(deck("forty", "80 header:40:4000x4000")).decodes, 80u);

  // The workers share the processors with the job thread: two halve a deck of text, and do nothing
  // for a deck the job thread's decoding holds up.
  EXPECT_NEAR(reckon(deck("text20", "20"), 2).seconds, text20.seconds / 2, 1e-9);
  const auto large_on_two = reckon(deck("large", "--frame 0.01 10 header:1:8000x8000"), 2);
  EXPECT_NEAR(large_on_two.seconds, large.job_thread, 1e-9);
  // With more processors than workers the job thread has one of its own.
  EXPECT_NEAR(reckon(deck("text20", "20"), 8).seconds, text20.workers / 4, 1e-9);
  // What fits: the slides done within the limit.
  EXPECT_EQ(reckon(deck("text20", "20"), 1, text20.seconds / 2).fitting, 10u);
}

// A run past what fits in a job's time on the processors this job may use answers at once, with how
// many of its slides fit there: the job thread and the workers of a run narrowed to one processor
// share it, and two do about twice as much. Nothing is written.
TEST_F(PictureRunReckoning, ARunPastItsTimeAnswersAtOnceForTheProcessorsItMayUse) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  if (cpus.size() < 2) GTEST_SKIP() << "one processor only";
  // 5,000 slides, each under a 4000 x 4000 picture of its own: some 0.4 s a slide on one core.
  const fs::path slides = deck("slides", std::to_string(kMaxSlides) + " header:" + std::to_string(kMaxSlides) + ":4000x4000");
  for (unsigned cores : {1u, 2u}) {
    SCOPED_TRACE(cores);
    const PictureRunWork work = reckon(slides, cores);
    ASSERT_GT(work.seconds, kSlidePictureRunSeconds);
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (unsigned i = 0; i < cores; ++i) CPU_SET(cpus[i], &narrowed);
    ASSERT_EQ(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
    auto flag = make_cancel_flag();
    // Were it started, its first picture would cancel it.
    JobContext job{{[&](float f) { if (f > 0) flag->store(true); }, flag}, std::nullopt};
    auto out = convert_presentation(slides, "PNG", job);
    sched_setaffinity(0, sizeof allowed, &allowed);
    ASSERT_FALSE(out.ok());
    const std::string first = "This presentation is too long to convert to PNG in one go.\nAbout ";
    ASSERT_EQ(out.error().substr(0, first.size()), first) << out.error();
    EXPECT_NE(out.error().find(" of its 5000 slides fit in the time a conversion may take. JPG pictures are quicker to make."),
              std::string::npos) << out.error();
    // The time spent loading the deck is the run's no longer: a few slides fewer may fit.
    const double fitting = std::stod(out.error().substr(first.size()));
    EXPECT_LE(fitting, double(work.fitting));
    EXPECT_GT(fitting, 0.95 * double(work.fitting));
  }
  // A machine running twice what it has processors for runs the slides at half speed.
  set_processor_contention_for_tests(2);
  auto busy = convert_presentation(slides, "PNG", null_job_context());
  ASSERT_FALSE(busy.ok());
  const double fitting = std::stod(busy.error().substr(busy.error().find("About ") + 6));
  const double expected = double(reckon(slides, cpus.size(), kSlidePictureRunSeconds / 2).fitting);
  EXPECT_LE(fitting, expected);
  EXPECT_GT(fitting, 0.95 * expected);
  EXPECT_EQ(entries(), (std::vector<std::string>{"slides.pptx"}));
}

// A slide PDF counts what it holds as it is made, the pages written and the pictures stored once
// apart from them: a deck of distinct photos on small pages reaches the bound by its pictures (here
// six distinct JPEGs of 440 KB against 1 MiB), while six slides of one photo, stored once, fit.
TEST_F(SlideBudgets, APdfCountsThePicturesItStoresAsItGrows) {
  const fs::path art = home_.root() / "art";
  fs::create_directories(art);
  auto made = testing::run_command_line("cd " + q(art) + " && /usr/bin/python3 -c 'import os; from PIL import Image\n"
                                        "for i in range(6):\n"
                                        "    Image.frombytes(\"RGB\", (700, 700), os.urandom(700 * 700 * 3)).save(\"n%d.jpg\" % i, quality=90)' 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  const std::string script = "python3 '" + std::string(QUORLA_SOURCE_DIR) + "/tests/slides/picture_cycle_deck.py' ";
  const fs::path distinct = folder_ / "distinct.pptx", same = folder_ / "same.pptx";
  std::string six;
  for (int i = 0; i < 6; ++i) six += " " + q(art / fmt::format("n{}.jpg", i));
  made = testing::run_command_line(script + q(distinct) + " 6" + six + " && " + script + q(same) + " 6 " + q(art / "n0.jpg") + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;

  set_slide_pdf_bytes_for_tests(1 * kMiB);
  auto refused = convert_presentation(distinct, "PDF", null_job_context());
  auto fits = convert_presentation(same, "PDF", null_job_context());
  set_slide_pdf_bytes_for_tests(0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "This file is too big to convert.");
  ASSERT_TRUE(fits.ok()) << fits.error();
  EXPECT_EQ(testing::run_command_line("pdfimages -list " + q(*fits) + " | tail -n +3 | wc -l").out, "6\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"distinct.pptx", "same.pdf", "same.pptx"}));
}

// --- Pictures ---

TEST(PictureCopies, HalvingsThatFitAndCover) {
  EXPECT_EQ(shrunk_size({6000, 4501}, 2).width, 1500u);
  EXPECT_EQ(shrunk_size({6000, 4501}, 2).height, 1126u);
  EXPECT_EQ(shrunk_size({1, 1}, 40).width, 1u);
  EXPECT_EQ(shrink_to_fit({4096, 4096}, kSlidePictureDirectPixels), 0u);
  EXPECT_EQ(shrink_to_fit({4097, 4096}, kSlidePictureDirectPixels), 1u);
  EXPECT_EQ(shrink_to_fit({60000, 60000}, kSlidePictureDirectPixels), 4u);
  EXPECT_EQ(shrink_to_cover({6000, 4500}, {1500, 1125}), 2u);
  EXPECT_EQ(shrink_to_cover({6000, 4500}, {1501, 1}), 1u);
  EXPECT_EQ(shrink_to_cover({6000, 4500}, {7000, 7000}), 0u);
}

// Pictures made by PIL, 4800 x 3600 (past what goes to the renderer whole): RGB stripes and checks,
// with a transparent corner when it has alpha; each also at a quarter of its sides. Made once for
// the tests below, by their names: png, jpeg, progressive, webp.
class LargePictures : public SlideBudgets {
 protected:
  static void SetUpTestSuite() {
    pictures_ = new testing::TestHome;
    auto run = testing::run_command_line(
        "cd " + q(pictures_->root()) + " && /usr/bin/python3 -c 'import numpy as np; from PIL import Image\n"
        "w, h = 4800, 3600\n"
        "x, y = np.arange(w)[None, :], np.arange(h)[:, None]\n"
        "a = np.zeros((h, w, 4), np.uint8)\n"
        "a[..., 0] = x * 255 // w; a[..., 1] = y * 255 // h; a[..., 2] = ((x // 240 + y // 240) % 2) * 255; a[..., 3] = 255\n"
        "a[:h // 2, :w // 3, 3] = 0\n"
        "big = Image.fromarray(a, \"RGBA\"); small = big.resize((1200, 900), Image.BOX)\n"
        "for name, im in ((\"big\", big), (\"small\", small)):\n"
        "    im.save(name + \".png\")\n"
        "    im.convert(\"RGB\").save(name + \".jpeg\", quality=92)\n"
        "    im.convert(\"RGB\").save(name + \".progressive\", \"JPEG\", quality=92, progressive=True)\n"
        "    im.convert(\"RGB\").save(name + \".webp\", quality=92)' 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
  }
  static void TearDownTestSuite() {
    delete pictures_;
    pictures_ = nullptr;
  }
  static std::string picture(const std::string& size, const std::string& name) {
    return testing::read_file(pictures_->root() / (size + "." + name));
  }
  static inline testing::TestHome* pictures_ = nullptr;

  // A one-slide deck whose picture fills the slide's top left quarter (360 x 270 of 720 x 540 points).
  fs::path picture_deck(const std::string& bytes, const std::string& name) {
    DeckSpec spec;
    spec.size = R"(<p:sldSz cx="9144000" cy="6858000"/>)";
    spec.slides = {slide(
        R"(<p:pic><p:nvPicPr><p:cNvPr id="2" name="p"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed="rIdP"/>)"
        R"(<a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="4572000" cy="3429000"/>)"
        R"(</a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:ln w="25400"><a:solidFill><a:srgbClr val="00FF00"/>)"
        R"(</a:solidFill></a:ln></p:spPr></p:pic>)")};
    spec.slide_rels = {{"rIdP", "image", "../media/picture.bin"}};
    spec.extra = {{"ppt/media/picture.bin", bytes}};
    return write_deck(spec, name);
  }
  // The mean difference of two slide pictures, outside the picture's transparent corner.
  double mean_difference(const fs::path& a, const fs::path& b) {
    auto run = testing::run_command_line(
        "/usr/bin/python3 -c 'import sys; import numpy as np; from PIL import Image\n"
        "a, b = (np.asarray(Image.open(p).convert(\"RGB\")).astype(int) for p in sys.argv[1:3])\n"
        "d = np.abs(a - b); d[:362, :322] = 0\n"
        "print(d.mean())' " + q(a) + " " + q(b) + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    return std::stod(run.out);
  }
};

TEST_F(LargePictures, DrawLikeTheirSmallCopy) {
  // An interlaced PNG is read by its last pass, which holds every odd row.
  auto interlaced = home_.root() / "interlaced.png";
  ASSERT_EQ(testing::run_command_line("vips pngsave " + q(pictures_->root() / "big.png") + " " + q(interlaced) +
                                      " --interlace")
                .status,
            0);
  struct Case {
    std::string name, big;
    double tolerance;
  };
  const Case cases[] = {{"png", picture("big", "png"), 0.1},
                        {"png", testing::read_file(interlaced), 0.1},
                        {"jpeg", picture("big", "jpeg"), 1.0},
                        {"progressive", picture("big", "progressive"), 1.0},
                        {"webp", picture("big", "webp"), 1.5}};
  for (const auto& c : cases) {
    auto big = convert_presentation(picture_deck(c.big, "big.pptx"), "PNG", null_job_context());
    auto small = convert_presentation(picture_deck(picture("small", c.name), "small.pptx"), "PNG", null_job_context());
    ASSERT_TRUE(big.ok() && small.ok()) << c.name;
    EXPECT_LT(mean_difference(*big, *small), c.tolerance) << c.name;
    fs::remove(*big);
    fs::remove(*small);
  }
}

TEST_F(LargePictures, PdfHoldsTheSizeTheFrameNeeds) {
  // 360 x 270 points at 300 dpi need 1500 x 1125 pixels: half the picture's sides still cover that.
  auto pdf = convert_presentation(picture_deck(picture("big", "jpeg"), "big.pptx"), "PDF", null_job_context());
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  EXPECT_EQ(testing::run_command_line("pdfimages -list " + q(*pdf) + " | awk 'NR == 3 {print $4, $5}'").out,
            "2400 1800\n");
}

TEST_F(LargePictures, PicturesThatCannotBeReadDrawNothing) {
  // Headers that claim more than we read, and a large picture whose data stops early: the pic draws
  // nothing, not even its green outline, the rest of the slide is drawn, and the result says so.
  auto png_claiming = [](std::uint32_t w, std::uint32_t h) {
    auto be = [](std::uint32_t v) {
      return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + be(w) + be(h) + std::string("\x08\x06\0\0\0", 5) +
           std::string(4, '\0') + std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  };
  std::string truncated = picture("big", "png");
  truncated.resize(truncated.size() / 2);
  for (const std::string& bytes : {png_claiming(60000, 60000), png_claiming(20000, 20000), truncated}) {
    auto deck = picture_deck(bytes, "deck.pptx");
    EXPECT_LT(fs::file_size(deck), 100'000u);
    JobContext as_png = null_job_context(), as_pdf = null_job_context();
    auto png = convert_presentation(deck, "PNG", as_png);
    ASSERT_TRUE(png.ok()) << png.error();
    EXPECT_EQ(testing::run_command_line("vips getpoint " + q(*png) + " 2 2").out, "255 255 255 \n");  // no outline
    EXPECT_EQ(testing::run_command_line("vips getpoint " + q(*png) + " 700 500").out, "255 255 255 \n");
    EXPECT_EQ(as_png.note_text(), "1 picture could not be shown.");
    fs::remove(*png);
    auto pdf = convert_presentation(deck, "PDF", as_pdf);
    ASSERT_TRUE(pdf.ok()) << pdf.error();
    EXPECT_EQ(as_pdf.note_text(), "1 picture could not be shown.");
    EXPECT_EQ(testing::run_command_line("pdfimages -list " + q(*pdf) + " | tail -n +3").out, "");
    fs::remove(*pdf);
  }
}

}  // namespace
}  // namespace quorla

// The data of a document's PDF: the top level of "/data.json", pictures fitted to the page, tables
// clipped, padded and flattened, quotes unwrapped past the nesting limit, runs with their flags.
#include <gtest/gtest.h>

#include <cstdlib>

#include "doc/blocks.h"
#include "doc/pdf_data.h"

namespace quorla {
namespace {

using nlohmann::json;

// Cases turn a DocModel, or a bare list of blocks, into the JSON for the PDF and compare its
// fields. make_template_data returns the whole document as text, which data_of parses, while
// serialize_blocks gives just the block array and takes the width and height open to pictures.
// Both work on a SerializeState that collects the pictures, so a document gets a new one. The
// picture bytes made here form no real image, as sizes come from the pixel fields.
Picture picture(std::uint32_t w, std::uint32_t h, std::optional<float> width = std::nullopt, std::string alt = "") {
  Picture p;
  p.data = {1, 2, 3};
  p.format = "png";
  p.pixel_width = w;
  p.pixel_height = h;
  p.width = width;
  p.alt = std::move(alt);
  return p;
}

// The span is stored as given, so a test can pass 0 and see it come out as 1.
DocCell pdf_cell(std::string text, std::uint64_t span = 1) {
  DocCell c;
  c.blocks.push_back(Paragraph{{plain_run(std::move(text))}});
  c.span = span;
  return c;
}

// LC_ALL is read during the call, so a test has to set it beforehand.
json data_of(const DocModel& model, Paper paper = Paper::A4, bool landscape = false) {
  SerializeState state;
  return json::parse(make_template_data(state, model, paper, landscape));
}

TEST(PdfData, TopLevel) {
  ::setenv("LC_ALL", "SR-LATN-RS", 1);
  DocModel model;
  model.blocks.push_back(Paragraph{{plain_run("x")}});
  SerializeState state;
  const std::string text = make_template_data(state, model, Paper::A4, false);
  // Compact, keys sorted, single-precision values widened.
  EXPECT_TRUE(text.starts_with("{\"blocks\":[{\"k\":\"p\",\"r\":[{\"t\":\"x\"}]}],\"fonts\":[\"Calibri\",")) << text;
  // Leading is 0.32 of the body size: 11 x 0.32 = 3.52, shown here as a float widened to double.
  EXPECT_NE(text.find("\"leading\":3.5199999809265137"), std::string::npos) << text;
  const json d = json::parse(text);
  // Only the first part of the locale is kept, in lower case.
  EXPECT_EQ(d["lang"], "sr");
  EXPECT_EQ(d["title"], nullptr);
  EXPECT_EQ(d["paper"], "a4");
  EXPECT_EQ(d["size"], 11);
  EXPECT_EQ(d["fonts"].size(), 17u);
  EXPECT_EQ(d["hfonts"][0], "Calibri Light");
  ::setenv("LC_ALL", "pt-BR", 1);
  EXPECT_EQ(data_of(model, Paper::Letter)["lang"], "pt");
  EXPECT_EQ(data_of(model, Paper::Letter)["paper"], "us-letter");
  ::unsetenv("LC_ALL");

  struct SizeCase {
    std::optional<float> size;
    double expected_size, leading;
  };
  // Sizes 6 and 36 are accepted. 5 and 40 fall back to 11 and are not moved to the nearest limit.
  for (const SizeCase& c : {SizeCase{5.0f, 11, 3.5199999809265137}, SizeCase{40.0f, 11, 3.5199999809265137},
                            SizeCase{36.0f, 36, double(11.52f)}, SizeCase{6.0f, 6, double(1.92f)}}) {
    model.body_size = c.size;
    const json d = data_of(model);
    EXPECT_EQ(d["size"].get<double>(), c.expected_size);
    EXPECT_EQ(d["leading"].get<double>(), c.leading);
  }

  // The padded name is trimmed and matches a font already listed, so the count stays 17. Calibri
  // Light leads the headings when no body font is set or the name differs from Calibri only in
  // case; with a padded or blank name the headings use the body list.
  model.body_font = " Calibri ";
  json f = data_of(model);
  EXPECT_EQ(f["fonts"][0], "Calibri");
  EXPECT_EQ(f["fonts"][1], "Carlito");
  EXPECT_EQ(f["fonts"].size(), 17u);
  EXPECT_EQ(f["hfonts"], f["fonts"]);
  model.body_font = "CALIBRI";
  f = data_of(model);
  EXPECT_EQ(f["hfonts"][0], "Calibri Light");
  EXPECT_EQ(f["hfonts"][1], "Calibri");
  model.body_font = "   ";
  f = data_of(model);
  EXPECT_EQ(f["fonts"].size(), 17u);
  EXPECT_EQ(f["hfonts"], f["fonts"]);
  // A font outside the 17 listed ones is added to them.
  EXPECT_EQ(build_font_list(std::string("Georgia")).size(), 18u);
}

TEST(PdfData, PicturesFitThePage) {
  // In both orientations the picture height is 40 points below the width of the other one: 697.9 -
  // 40 = 657.9 and 451.3 - 40 = 411.3.
  const PageGeometry a4 = page_geometry(Paper::A4, false);
  EXPECT_EQ(a4.content_width, 451.3f);
  EXPECT_EQ(a4.max_picture_height, 657.9f);
  const PageGeometry wide = page_geometry(Paper::A4, true);
  EXPECT_EQ(wide.content_width, 697.9f);
  EXPECT_EQ(wide.max_picture_height, 411.3f);

  struct Case {
    Picture picture;
    float w, h;
  };
  // A pixel is 0.75 points, so 800x600 is 600x450 and shrinks to the width of 451.3. An unknown
  // size becomes 300x225, and 400x3000 is 300x2250 before the height limits it. 2x1 would be 0.75
  // high and is raised to 1. A requested width of 1 is ignored, while 120 is used and the height
  // follows.
  const std::vector<Case> cases = {
      {picture(800, 600), 451.3f, 338.475f}, {picture(0, 0), 300.0f, 225.0f},
      {picture(400, 3000), 657.9f / 2250.0f * 300.0f, 657.9f}, {picture(2, 1), 1.5f, 1.0f},
      {picture(100, 100, 1.0f), 75.0f, 75.0f}, {picture(100, 50, 120.0f), 120.0f, 60.0f},
  };
  SerializeState state;
  std::vector<DocBlock> blocks;
  for (const auto& c : cases) blocks.push_back(c.picture);
  const json out = serialize_blocks(state, blocks, a4.content_width, a4.max_picture_height);
  // Indexing a const json array past its end is undefined, so a wrong count has to stop the test
  // here.
  ASSERT_EQ(out.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_FLOAT_EQ(out[i]["w"].get<float>(), cases[i].w) << i;
    EXPECT_FLOAT_EQ(out[i]["h"].get<float>(), cases[i].h) << i;
    EXPECT_EQ(out[i]["src"], "/img/" + std::to_string(i) + ".png");
  }
  EXPECT_EQ(state.pictures.size(), cases.size());

  // A picture in a quote is fitted to 14 points less; without pictures it becomes its alt text.
  Quote quote;
  quote.blocks.push_back(picture(2000, 1000));
  SerializeState quoted;
  const json q = serialize_blocks(quoted, {quote}, 451.3f, 657.9f);
  EXPECT_FLOAT_EQ(q[0]["b"][0]["w"].get<float>(), 437.3f);
  SerializeState none;
  none.pictures_allowed = false;
  // The second picture has no alt text and leaves no block at all.
  const json alt = serialize_blocks(none, {picture(1, 1, std::nullopt, "Chart"), picture(1, 1)}, 451.3f, 657.9f);
  EXPECT_EQ(alt, json::parse(R"([{"k":"p","r":[{"t":"[Chart]"}]}])"));
  EXPECT_TRUE(none.pictures.empty());
}

TEST(PdfData, BlocksTablesAndRuns) {
  std::vector<DocBlock> blocks;
  // Levels out of range move to the nearest end: headings 0 and 9 to 1 and 6, the list level 12 to
  // 8.
  blocks.push_back(Heading{0, {plain_run("a")}});
  blocks.push_back(Heading{9, {plain_run("b")}});
  ListItem item;
  item.level = 12;
  item.runs = {plain_run("c")};
  blocks.push_back(item);
  TextRun linked{"d"};
  linked.bold = true;
  linked.link = "https://x.org";
  blocks.push_back(Paragraph{{linked, LineBreak{}, plain_run("e")}});
  Table table;
  // With span 0 taken as 1, the rows cover 3, 1 and 3 columns. The table is 3 wide and the middle
  // row gets two empty cells.
  table.rows = {{pdf_cell("1", 0), pdf_cell("2", 2)}, {pdf_cell("3")}, {pdf_cell("4", 3)}};
  table.column_widths = std::vector<float>{1, 1, 2};
  table.header_rows = 1;
  blocks.push_back(table);
  // Widths are divided by their sum, so 1, 1, 2 become 0.25, 0.25, 0.5. A single zero drops them
  // all and gives null.
  table.column_widths = std::vector<float>{1, 0, 2};
  blocks.push_back(table);
  blocks.push_back(Code{"x\ny"});
  blocks.push_back(PageBreak{});
  blocks.push_back(Rule{});
  SerializeState state;
  const json out = serialize_blocks(state, blocks, 451.3f, 657.9f);
  EXPECT_EQ(out[0]["l"], 1);
  EXPECT_EQ(out[1]["l"], 6);
  EXPECT_EQ(out[2]["l"], 8);
  EXPECT_EQ(out[2]["m"], "\xe2\x80\xa2");
  // Flags that are off are left out of a run, and a line break is an entry of its own.
  EXPECT_EQ(out[3]["r"], json::parse(R"([{"t":"d","b":true,"l":"https://x.org"},{"br":true},{"t":"e"}])"));
  const json& t = out[4];
  EXPECT_EQ(t["cols"], 3);
  EXPECT_EQ(t["hdr"], 1);
  EXPECT_EQ(t["w"], json::parse("[0.25,0.25,0.5]"));
  EXPECT_EQ(t["rows"][0][0]["cs"], 1);
  EXPECT_EQ(t["rows"][0][1]["cs"], 2);
  EXPECT_EQ(t["rows"][1].size(), 3u);
  EXPECT_EQ(t["rows"][1][2], json::parse(R"({"b":[],"cs":1})"));
  EXPECT_EQ(t["rows"][2][0]["cs"], 3);
  EXPECT_EQ(out[5]["w"], nullptr);
  EXPECT_EQ(out[6], json::parse(R"({"k":"code","t":"x\ny"})"));
  EXPECT_EQ(out[7], json::parse(R"({"k":"pb"})"));
  EXPECT_EQ(out[8], json::parse(R"({"k":"hr"})"));
}

TEST(PdfData, DeepNestingIsFlattened) {
  // Twelve tables nested: the innermost becomes paragraphs of its cells' texts joined by two spaces.
  DocBlock inner = [] {
    Table t;
    DocCell two;
    // In flattened text the line break becomes one space, so this cell reads "b c".
    two.blocks = {Paragraph{{plain_run("b"), LineBreak{}, plain_run("c")}}};
    t.rows = {{pdf_cell("a"), two}};
    return DocBlock(t);
  }();
  for (int i = 0; i < 11; ++i) {
    Table t;
    DocCell c;
    // inner is moved from here and refilled at the end of the pass, so it holds the whole nest so
    // far.
    c.blocks.push_back(std::move(inner));
    t.rows = {{std::move(c)}};
    inner = DocBlock(std::move(t));
  }
  SerializeState state;
  json j = serialize_blocks(state, {inner}, 451.3f, 657.9f);
  for (int i = 0; i < 11; ++i) {
    ASSERT_EQ(j[0]["k"], "t") << i;
    // The part being kept lies inside the value that is replaced, so it is copied first.
    j = json(j[0]["rows"][0][0]["b"]);
  }
  EXPECT_EQ(j, json::parse(R"([{"k":"p","r":[{"t":"a  b c"}]}])"));

  // Thirty nested quotes: the 29th keeps its form, the 30th is unwrapped.
  DocBlock quote = Paragraph{{plain_run("q")}};
  for (int i = 0; i < 30; ++i) {
    Quote q;
    q.blocks.push_back(std::move(quote));
    quote = DocBlock(std::move(q));
  }
  SerializeState qs;
  j = serialize_blocks(qs, {quote}, 451.3f, 657.9f);
  for (int i = 0; i < 29; ++i) {
    ASSERT_EQ(j[0]["k"], "q") << i;
    j = json(j[0]["b"]);
  }
  // The paragraph now lies directly in the 29th quote: unwrapping removes the frame and keeps the
  // content.
  EXPECT_EQ(j, json::parse(R"([{"k":"p","r":[{"t":"q"}]}])"));
}

}  // namespace
}  // namespace quorla

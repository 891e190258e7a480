// Text bodies prepared for layout: body properties through the placeholder chain, paragraph
// properties through every list style, runs, fields and end properties.
#include "slides/text_frame.h"

#include <gtest/gtest.h>

#include "slides_test_util.h"

namespace quorla {
namespace {

using testing::Snippet;

// Parses a text body together with the placeholder bodies it inherits from and checks the frame
// prepared for layout. The helper wraps each fragment in its parent element, lines the
// placeholders up nearest first and hands them to render_shape_text with either a fresh context or
// the caller's. The tests then read the resulting frame: body properties first, then paragraphs,
// runs, fields and end properties. No frame comes back when the body holds no text.
std::optional<TextFrame> frame_of(const std::string& body, const std::vector<std::string>& inherited = {},
                                  SlideContext* given = nullptr) {
  SlideContext local;
  SlideContext& context = given ? *given : local;
  Snippet own("<p:txBody>" + body + "</p:txBody>");
  std::vector<Snippet> placeholders;
  // The chain opens with an empty element, so the inherited placeholders start at index 1.
  std::vector<XmlElement> chain{XmlElement()};
  for (const auto& p : inherited) placeholders.emplace_back("<p:sp><p:txBody>" + p + "</p:txBody></p:sp>");
  // Roots are taken in a second loop, once the vector has stopped growing, so no reallocation
  // moves a snippet whose root is already in the chain.
  for (const auto& p : placeholders) chain.push_back(p.root());
  return render_shape_text(context, own.root(), chain, 1, std::nullopt, std::nullopt);
}

// The property tests dereference the result unchecked, so they need a body with some text in it;
// without text there is no frame.
const std::string kText = "<a:p><a:r><a:t>x</a:t></a:r></a:p>";

TEST(TextFrames, BodyPropertiesNearestFirst) {
  EXPECT_EQ(frame_of("<a:bodyPr/>" + kText, {R"(<a:bodyPr anchor="ctr"/>)"})->anchor, 'c');
  EXPECT_EQ(frame_of(R"(<a:bodyPr anchor="b"/>)" + kText, {R"(<a:bodyPr anchor="ctr"/>)"})->anchor, 'b');
  // An anchor value that is not recognised falls back to the top.
  EXPECT_EQ(frame_of(R"(<a:bodyPr anchor="just"/>)" + kText)->anchor, 't');
  EXPECT_EQ(frame_of(R"(<a:bodyPr vert="vert270"/>)" + kText)->rotation, 270);
  EXPECT_EQ(frame_of(R"(<a:bodyPr vert="eaVert"/>)" + kText)->rotation, 90);
  EXPECT_EQ(frame_of(R"(<a:bodyPr vert="horz"/>)" + kText)->rotation, 0);
  EXPECT_TRUE(frame_of(R"(<a:bodyPr wrap="square"/>)" + kText)->wrap);
  EXPECT_FALSE(frame_of(R"(<a:bodyPr wrap="none"/>)" + kText)->wrap);

  // An autofit choice on the shape itself ends the search: noAutofit keeps the scale at 1 although
  // the placeholder asks for 0.625.
  auto stopped = frame_of("<a:bodyPr><a:noAutofit/></a:bodyPr>" + kText,
                          {R"(<a:bodyPr><a:normAutofit fontScale="62500"/></a:bodyPr>)"});
  EXPECT_EQ(stopped->font_scale, 1);
  auto fitted = frame_of(R"(<a:bodyPr><a:normAutofit fontScale="62500" lnSpcReduction="20000"/></a:bodyPr>)" + kText);
  EXPECT_EQ(fitted->font_scale, 0.625f);
  EXPECT_FLOAT_EQ(fitted->line_spacing_reduction, 0.2f);

  struct Columns {
    const char* value;
    unsigned columns;
  };
  // Text that does not read as a non-negative whole number ("-1", "2.0") gives one column, a
  // leading plus is accepted, and 0 is passed on as 0.
  for (auto c : {Columns{"2", 2}, Columns{"-1", 1}, Columns{"2.0", 1}, Columns{"0", 0}, Columns{"+3", 3}}) {
    EXPECT_EQ(frame_of(std::string(R"(<a:bodyPr numCol=")") + c.value + R"("/>)" + kText)->columns, c.columns) << c.value;
  }
  // An explicit 0 is kept, while an unreadable or absent inset takes its default, 3.6 points at
  // the top and 7.2 at the right.
  auto insets = frame_of(R"(<a:bodyPr lIns="0" tIns="x"/>)" + kText);
  EXPECT_EQ(insets->left_inset, 0);
  EXPECT_FLOAT_EQ(insets->top_inset, 3.6f);
  EXPECT_FLOAT_EQ(insets->right_inset, 7.2f);
}

TEST(TextFrames, ParagraphsRunsAndFields) {
  // A break and a run without text do not count as text, but a single space does.
  EXPECT_FALSE(frame_of("<a:bodyPr/><a:p><a:br/><a:r><a:rPr/></a:r></a:p>"));
  EXPECT_TRUE(frame_of("<a:bodyPr/><a:p><a:r><a:t> </a:t></a:r></a:p>"));

  SlideContext context;
  context.slide_number = 5;
  context.minor_font = "Minor";
  // Levels are clamped to 0 to 8: lvl 12 becomes 8, which picks lvl9pPr and its centring, and -3
  // becomes 0. The field's stored 42 gives way to the context's slide number 5, and the empty run
  // stays as a run. Of the alternate content the Fallback is read, not the Choice.
  auto frame = frame_of(R"(<a:bodyPr/><a:lstStyle><a:lvl9pPr algn="ctr"/></a:lstStyle>)"
                        R"(<a:p><a:pPr lvl="12"/><a:fld type="slidenum"><a:t>42</a:t></a:fld><a:r/></a:p>)"
                        R"(<a:p><a:pPr lvl="-3"/><mc:AlternateContent><mc:Choice><a:r><a:t>new</a:t></a:r></mc:Choice>)"
                        R"(<mc:Fallback><a:r><a:t>old</a:t></a:r></mc:Fallback></mc:AlternateContent><a:br/>)"
                        R"(<a:endParaRPr sz="3000"/></a:p>)",
                        {}, &context);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->paragraphs.size(), 2u);
  const auto& first = frame->paragraphs[0];
  EXPECT_EQ(first.level, 8u);
  EXPECT_EQ(first.props.align, TextAlign::centre);
  ASSERT_EQ(first.runs.size(), 2u);
  EXPECT_EQ(first.runs[0].text, "5");
  EXPECT_EQ(first.runs[1].text, "");
  EXPECT_EQ(first.runs[0].props.latin_font, "Minor");
  const auto& second = frame->paragraphs[1];
  EXPECT_EQ(second.level, 0u);
  // The two runs are the fallback text and the break, which is stored as a run of its own.
  ASSERT_EQ(second.runs.size(), 2u);
  EXPECT_EQ(second.runs[0].text, "old");
  EXPECT_TRUE(second.runs[1].is_break);
  EXPECT_EQ(second.end_props.size, 30.0f);
}

}  // namespace
}  // namespace quorla

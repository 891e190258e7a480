// Charts: number formats, series caches, axis scales, the shared chart helpers, and exact SVG of
// pies, doughnuts and columns; hostile chart parts drawn without a crash or a non-finite number.
#include <cmath>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "slides/chart.h"
#include "slides/chart_model.h"
#include "slides/chart_number.h"
#include "slides/presentation.h"
#include "deck_fixture.h"
#include "slides_test_util.h"
#include "support/command.h"
#include "support/files.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using testing::Snippet;

// Both prefixes used by the XML fragments below. The text starts with a space so that it can
// follow an element name directly, as in "<c:val" + kC + ">". It declares no r prefix, so a
// fragment with r:embed has to bring that declaration itself, as the picture test does.
constexpr const char* kC = R"( xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")";

// Each row gives a value, a format code and the exact text expected. An empty code, "@" and
// "General" in upper or lower case share one general form: exponents start at 1e11 upwards and
// below 1e-9, so 99999999999 and 1e-9 are written out in digits while 1e11 and 9.9e-10 are not.
// Otherwise digits are limited, which turns 0.1 + 0.2 into 0.3.
TEST(ChartNumberFormat, WorkedExamples) {
  struct Case {
    double value;
    const char* code;
    const char* text;
  };
  // Ties round to the even digit: 2.5 gives 2, 3.5 gives 4, and 0.125 with two decimals gives
  // 0.12. A comma ending "#,##0," divides by a thousand, so 1234567 shows as 1,235. In the date
  // rows day 0 is 1899-12-30, which puts day 60 on 1900-02-28 and day 25569 on 1970-01-01; the
  // fraction of 45306.75 does not move the date.
  const Case cases[] = {
      // General
      {1e11, "General", "1E11"},         {1.5e11, "general", "1.5E11"},   {1e-10, "", "1E-10"},
      {-2.5e-12, "GENERAL", "-2.5E-12"}, {99999999999, "@", "99999999999"}, {9.9e-10, "", "9.9E-10"},
      {1e-9, "", "0.000000001"},        {2.0 / 3, "", "0.6666666667"},  {0.1 + 0.2, "", "0.3"},
      {-0.0, "", "0"},                   {1234.5, "General", "1234.5"},   {NAN, "", "NaN"},
      {INFINITY, "", "inf"},             {-INFINITY, "", "-inf"},
      // number patterns
      {1234567.891, "#,##0.00", "1,234,567.89"}, {-1234.5, "#,##0", "-1,234"}, {0.256, "0%", "26%"},
      {0.256, "0.0%", "25.6%"},           {2.5, "0", "2"},                 {3.5, "0", "4"},
      {0.125, "0.00", "0.12"},            {0.375, "0.00", "0.38"},         {2, "#.##", "2"},
      {0.5, "#.##", "0.5"},               {1234.5678, "0.0#", "1234.57"},  {1234567, "#,##0,", "1,235"},
      {1234567, "0.0,,", "1234567.0"},    {5, "[$€-407] #,##0.00", "€ 5.00"}, {5, "#,##0.00 [$€-407]", "5.00 €"},
      {5, "[Red]0.00", "5.00"},           {-5, "#,##0;(#,##0)", "-5"},    {-0.001, "0.00", "0.00"},
      {25, "mm:ss", "mm:ss25"},           {5, "@ x", "@ x5"},              {5, "x", "x5"},
      {-3, "$0", "-$3"},                  {5, "0 pieces", "5 pics"},       {5, "0 \"pieces\"", "5 pieces"},
      {12, "00000", "12"},                {12345, "0.00E+00", "12345.0000"}, {123456789, "000-00-0000", "123456789--"},
      {5, "0\";\"x", "5"},              {-0.001, "0.00 \"1\"", "-0.00 1"}, {7, "0 年", "7 年"},
      // dates
      {45306, "d-mmm-yy", "15-Jan-24"},   {45306, "dd/mm/yyyy", "15/01/2024"}, {45306, "mmmm d, yyyy", "January 15, 2024"},
      {45306, "MMM-YY", "Jan-24"},        {45306, "m/d/yyyy h:mm", "1/15/2024 h:01"},
      {45306, "[$-409]d-mmm-yy;@", "-40915-Jan-24"}, {45306.75, "d-mmm-yy", "15-Jan-24"},
      {60, "yyyy-mm-dd", "1900-02-28"},   {61, "yyyy-mm-dd", "1900-03-01"}, {NAN, "yyyy-mm-dd", "1899-12-30"},
      {25569, "yyyy-mm-dd", "1970-01-01"}, {3, "0 \"days\"", "0 2a00s"},    {45306, "yyyy年m月d日", "2024年1月15日"},
  };
  for (const auto& c : cases) {
    // The loop goes on after a failed row, so the value and the code are added to the message;
    // without them a failure would not tell which row it came from.
    EXPECT_EQ(format_number_with_code(c.value, c.code), c.text) << c.value << " with " << c.code;
  }
}

// Two kinds of input could make the formatter work without limit: day numbers too large for a
// calendar and patterns that ask for a huge count of decimals. Both have a cap, and the checks
// below sit on the far side of it.
TEST(ChartNumberFormat, HugeValuesAndCodesStayBounded) {
  // Day numbers far beyond any calendar are clamped before the civil-date step: the same text for
  // every value past the limit, and no overflow.
  EXPECT_EQ(format_number_with_code(1e300, "yyyy"), format_number_with_code(1e20, "yyyy"));
  // The clamp has to work on the negative side too: both numbers lie below the lower limit and
  // therefore end on the same day.
  EXPECT_EQ(format_number_with_code(-1e300, "yyyy"), format_number_with_code(-1e20, "yyyy"));
  // The date step is called directly here, past the formatter. 2^40 days is already beyond the
  // limit, so the largest 64-bit day number has to give the same year.
  EXPECT_EQ(chart_date_from_day_number(INT64_MAX).year, chart_date_from_day_number(std::int64_t{1} << 40).year);
  // A pattern asking for 70,000 decimals writes 65,535 of them.
  const std::string code = "0." + std::string(70000, '0');
  const std::string text = format_number_with_code(1.5, code);
  // The 2 stands for "1." in front of the decimals. A change of the cap has to be made here as
  // well as in the formatter.
  EXPECT_EQ(text.size(), 2 + 65535u);
  EXPECT_EQ(text.substr(0, 4), "1.50");
}

// Each row runs the lowest and highest data value, an axis length in points and optional axis
// settings through compute_axis_scale. The expected scale is minimum, maximum and major unit, in
// that order.
TEST(ChartAxisScale, WorkedResults) {
  struct Case {
    double lo, hi;
    float length;
    const char* axis;
    AxisScale expected;
  };
  // Length decides how fine the steps are: 3..87 gets steps of 20 on 200 points but 50 on 60
  // points. Data that ends on a step gets one more, so 0..100 becomes 0..120, and the flat range
  // 5..5 still gets a span. A fixed maximum need not be a multiple of the unit (50 with steps of
  // 20). A fixed minimum of 60 above a maximum of 50 gives 60..80, one unit high. A major unit of
  // 0 or -5 and a minimum of "NaN" are ignored.
  const Case cases[] = {
      {3, 87, 200, "", {0, 100, 20}},
      {3, 87, 60, "", {0, 100, 50}},
      {95, 105, 300, "", {94, 106, 2}},
      {0, 100, 180, "", {0, 120, 20}},
      {-40, -10, 200, "", {-40, 0, 10}},
      {5, 5, 200, "", {5, 6.2, 0.2}},
      {0, 100, 180, R"(<c:scaling><c:min val="10"/></c:scaling>)", {10, 100, 20}},
      {0, 100, 180, R"(<c:scaling><c:max val="50"/></c:scaling>)", {0, 50, 20}},
      {0, 100, 180, R"(<c:scaling><c:min val="60"/><c:max val="50"/></c:scaling>)", {60, 80, 20}},
      {0, 100, 180, R"(<c:majorUnit val="25"/>)", {0, 125, 25}},
      {0, 100, 180, R"(<c:majorUnit val="0"/>)", {0, 120, 20}},
      {0, 100, 180, R"(<c:majorUnit val="-5"/>)", {0, 120, 20}},
      {0, 100, 180, R"(<c:scaling><c:min val="NaN"/></c:scaling>)", {0, 120, 20}},
  };
  for (const auto& c : cases) {
    // The settings go inside a c:valAx root, because compute_axis_scale is handed the axis element
    // and looks up scaling and majorUnit below it. An empty string gives an axis without settings,
    // which leaves the whole scale automatic.
    Snippet axis(std::string("<c:valAx") + kC + ">" + c.axis + "</c:valAx>");
    const AxisScale s = compute_axis_scale(c.lo, c.hi, axis.root(), c.length);
    // Compared with a tolerance because results such as 6.2 and 0.2 have no exact binary form.
    EXPECT_NEAR(s.min, c.expected.min, 1e-9) << c.lo << ".." << c.hi << " " << c.axis;
    EXPECT_NEAR(s.max, c.expected.max, 1e-9) << c.lo << ".." << c.hi << " " << c.axis;
    EXPECT_NEAR(s.major_unit, c.expected.major_unit, 1e-9) << c.lo << ".." << c.hi << " " << c.axis;
  }
}

TEST(ChartAxisScale, PointPlacement) {
  // The plot is 100 points wide and 50 high, x runs over 0..10 and values over 0..100. For x 5 and
  // value 50 that gives 5 / 10 x 100 = 50 across and 50 - 50 / 100 x 50 = 25 down, since y grows
  // downwards while values grow upwards.
  const PointPlacement placement{PlotRect{0, 0, 100, 50}, false, 0, 10, 0, 100};
  // The second x is absent on purpose: the point then takes its position in the list, counted from
  // one, as its x.
  const std::vector<std::optional<double>> xs = {5.0, std::nullopt};
  EXPECT_EQ(place_chart_point(placement, xs, 0, 50.0), std::make_pair(50.0f, 25.0f));
  EXPECT_EQ(place_chart_point(placement, xs, 1, 500.0), std::make_pair(20.0f, 0.0f));  // x = index + 1, clamped top
  EXPECT_EQ(place_chart_point(placement, xs, 1, -5.0), std::make_pair(20.0f, 50.0f));
  // A missing value gives no point at all, unlike a missing x, which has a substitute.
  EXPECT_FALSE(place_chart_point(placement, xs, 0, std::nullopt));
  PointPlacement horizontal = placement;
  horizontal.horizontal = true;
  EXPECT_EQ(place_chart_point(horizontal, xs, 0, 25.0), std::make_pair(50.0f, 25.0f));
  PointPlacement broken = placement;
  broken.value_max = NAN;
  EXPECT_FALSE(place_chart_point(broken, xs, 0, 5.0));  // no place in a NaN range: dropped
  broken.value_max = -1;
  // A maximum of -1 lies below the minimum of 0. A range that runs backwards is refused in the
  // same way as a NaN one, so no caller gets a coordinate computed from it.
  EXPECT_FALSE(place_chart_point(broken, xs, 0, 5.0));
}

TEST(ChartSeriesCache, ReadsNumbersByIndex) {
  // The snippet is gone when the lambda returns, while the checks read the result afterwards. The
  // cache therefore has to hold its own values and must not point into the parsed document.
  auto read = [](const std::string& inner) {
    Snippet s(std::string("<c:val") + kC + ">" + inner + "</c:val>");
    return read_series_cache(s.root());
  };
  // Builds one c:pt. The value goes in as text, so that malformed numbers can be tested as easily
  // as good ones.
  auto pt = [](int idx, const std::string& v) { return "<c:pt idx=\"" + std::to_string(idx) + "\"><c:v>" + v + "</c:v></c:pt>"; };
  using P = std::vector<std::optional<double>>;

  // ptCount sets the length and idx the place: index 1 has no point and stays empty instead of
  // letting the third value move up. With a number cache but no formatCode the code is "General".
  auto gaps = read("<c:numRef><c:f>S!A1</c:f><c:numCache><c:ptCount val=\"3\"/>" + pt(0, "1e3") + pt(2, "-2.5") +
                   "</c:numCache></c:numRef>");
  EXPECT_EQ(gaps.points, (P{1000.0, std::nullopt, -2.5}));
  EXPECT_EQ(gaps.format_code, "General");

  // Without ptCount the list grows to the highest index plus one, here five. A leading "+" is
  // accepted, while "NaN", "inf", a number after a space and a point without c:v each keep their
  // place as an absent value.
  auto uncounted = read("<c:numLit><c:formatCode>0.0%</c:formatCode>" + pt(0, "+7") + pt(1, "NaN") + pt(2, "inf") +
                        pt(3, " 5") + "<c:pt idx=\"4\"/></c:numLit>");
  EXPECT_EQ(uncounted.points, (P{7.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(uncounted.format_code, "0.0%");

  // The count of 20000 is cut to 10000, and the point at 12000 falls outside and is dropped. The
  // index "x" reads as 0, which puts the 4 in the first place.
  auto hostile = read("<c:numCache><c:ptCount val=\"20000\"/>" + pt(12000, "1") + "<c:pt idx=\"x\"><c:v>4</c:v></c:pt>" +
                      pt(1, "5") + pt(1, "five") + "</c:numCache>");
  EXPECT_EQ(hostile.points.size(), 10000u);
  EXPECT_EQ(hostile.points[0], 4.0);
  EXPECT_EQ(hostile.points[1], std::nullopt);  // the later point wins, even absent

  // With the count read as 0, the length comes from the point at index 3 alone: 3 + 1 = 4.
  auto huge = read("<c:numCache><c:ptCount val=\"99999999999999999999999\"/>" + pt(3, "1") + "</c:numCache>");
  EXPECT_EQ(huge.points.size(), 4u);  // a count past 64 bits reads as 0

  // A string cache holds no numbers. The format code then stays empty, which tells "no number
  // cache" apart from the "General" of a cache without a code; an empty element gives the same
  // answer.
  auto text_only = read("<c:strRef><c:strCache><c:pt idx=\"0\"><c:v>a</c:v></c:pt></c:strCache></c:strRef>");
  EXPECT_TRUE(text_only.points.empty());
  EXPECT_EQ(text_only.format_code, "");
  EXPECT_EQ(read_series_cache(XmlElement()).format_code, "");
}

TEST(ChartHelpers, ColoursLabelsAndLines) {
  const ThemeColours theme = default_theme_colours();
  const SlideColour accent1 = *resolve_scheme_colour(theme, "accent1");
  // The palette runs through six accents, then through the same six darker, then lighter, and
  // starts again at 18. Index 6 is accent1 with its lightness times 0.6 (0.518 becomes 0.311);
  // index 12 is accent1 moved a fifth of the way to white (0.518 x 0.8 + 0.2 = 0.614).
  EXPECT_EQ(pick_series_colour(theme, 0), accent1);
  EXPECT_EQ(pick_series_colour(theme, 18), accent1);
  EXPECT_EQ(pick_series_colour(theme, 1), *resolve_scheme_colour(theme, "accent2"));
  // 4472C4 (hue 0.607, saturation 0.52, lightness 0.518): lightness 0.311 and 0.614.
  EXPECT_EQ(format_svg_colour(pick_series_colour(theme, 6)), "#264478");
  EXPECT_EQ(format_svg_colour(pick_series_colour(theme, 12)), "#698ed0");
  // Grey has no saturation, so only the lightness can change: 128 x 0.6 = 76.8, rounded to 77,
  // which is 4d. A theme without any accent falls back to opaque black.
  ThemeColours grey;
  grey.scheme_colours["accent1"] = colour_from_rgb(0x808080);
  EXPECT_EQ(format_svg_colour(pick_series_colour(grey, 6)), "#4d4d4d");
  EXPECT_EQ(pick_series_colour(ThemeColours{}, 3), kOpaqueBlack);

  Snippet groups(std::string("<c:plotArea") + kC + "><c:barChart/><c:lineChart/></c:plotArea>");
  auto bar = groups.root().first_child(), line = bar.next_sibling();
  std::vector<ChartSeries> series(3);
  series[0].group = bar;
  series[0].name = "Named";
  series[1].group = line;
  series[1].line = ChartLine{ChartLine::Kind::solid, colour_from_rgb(0x123456), 2};
  series[2].group = bar;
  // A nameless series is called "Series" and its position counted from one. The colour also goes
  // by position among all series, not among those without a colour of their own: the third series
  // gets palette entry 2 although the second used its own line colour.
  auto entries = assign_series_colours(series, 0, theme);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].label, "Named");
  EXPECT_EQ(entries[1].label, "Series2");
  EXPECT_EQ(entries[2].label, "Series3");
  EXPECT_EQ(entries[1].colour, colour_from_rgb(0x123456));
  EXPECT_EQ(entries[2].colour, pick_series_colour(theme, 2));
  EXPECT_TRUE(entries[1].line_key);
  EXPECT_FALSE(entries[0].line_key);

  // Categories beyond the given texts are labelled with their number counted from one, so two
  // texts for four categories end in "3" and "4".
  EXPECT_EQ(collect_category_labels({"a", "b"}, 0, 4), (std::vector<std::string>{"a", "b", "3", "4"}));
  series[0].values = {2.0};
  series[1].values = {std::nullopt};
  series[2].values = {-3.0};
  // Totals add magnitudes: 2 and -3 make 5, not -1. An absent value adds nothing, and so does a
  // series that is too short to reach the category; the second category totals 0 for both reasons.
  EXPECT_EQ(sum_category_totals({&series[0], &series[1], &series[2]}, 0, 2), (std::vector<double>{5, 0}));

  SlideContext context;
  context.theme_colours = theme;
  // Three point overrides: index -1 with a red fill, an unreadable index without a fill, and index
  // "+3" with noFill. The first two both land on index 0, which the slice check below relies on.
  Snippet ser(std::string("<c:ser") + kC + R"(><c:dPt><c:idx val="-1"/><c:spPr><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></c:spPr></c:dPt>)"
              R"(<c:dPt><c:idx val="x"/></c:dPt><c:dPt><c:idx val="+3"/><c:spPr><a:noFill/></c:spPr></c:dPt></c:ser>)");
  auto overrides = collect_point_colour_overrides(context, "", ser.root(), "dPt");
  ASSERT_EQ(overrides.size(), 3u);
  EXPECT_EQ(overrides[0].index, 0u);
  EXPECT_EQ(overrides[0].colour, colour_from_rgb(0xFF0000));
  EXPECT_EQ(overrides[1].index, 0u);
  EXPECT_FALSE(overrides[1].colour);
  EXPECT_EQ(overrides[2].index, 3u);
  // noFill is a colour with zero opacity and not a missing override. A missing one would let the
  // theme colour show through instead.
  EXPECT_EQ(overrides[2].colour, (SlideColour{0, 0, 0, 0}));
  // Index 0 has two overrides, red and then one without a colour. The empty one does not wipe out
  // the red. The second slice has neither text nor override and gets its number and the palette
  // colour.
  auto slices = collect_slice_labels_and_colours({"N"}, 0, 2, overrides, theme);
  EXPECT_EQ(slices[0].colour, colour_from_rgb(0xFF0000));
  EXPECT_EQ(slices[1].label, "2");
  EXPECT_EQ(slices[1].colour, pick_series_colour(theme, 1));

  // Reads one a:ln through a c:spPr. The snippet ends with the call, so the returned line style
  // has to own what it holds.
  auto line_of = [&](const std::string& ln) {
    Snippet sp(std::string("<c:spPr") + kC + ">" + ln + "</c:spPr>");
    return read_chart_line_style(context, sp.root());
  };
  // Width is in EMU, 12700 to the point, and blanks around the number are tolerated. The dash
  // element comes before the fill to check that the search for the fill does not stop at the first
  // child.
  auto solid = line_of(R"(<a:ln w=" 12700 "><a:prstDash val="dash"/><a:solidFill><a:schemeClr val="accent1"/></a:solidFill></a:ln>)");
  EXPECT_EQ(solid.kind, ChartLine::Kind::solid);
  EXPECT_EQ(solid.width, 1.0f);
  EXPECT_EQ(solid.colour, accent1);
  // A fill kind that is not handled leaves the line unset, so the chart's default still applies. A
  // solid fill whose colour cannot be read means no line at all. The scatter test further down
  // shows what the difference does to the drawing.
  EXPECT_EQ(line_of(R"(<a:ln><a:gradFill/></a:ln>)").kind, ChartLine::Kind::unset);
  EXPECT_EQ(line_of(R"(<a:ln><a:solidFill><a:srgbClr val="zz"/></a:solidFill></a:ln>)").kind, ChartLine::Kind::none);
  EXPECT_EQ(line_of(R"(<a:ln w="bad"><a:noFill/></a:ln>)").kind, ChartLine::Kind::none);

  Snippet title(std::string("<c:title") + kC + "><c:tx><c:rich><a:p><a:r><a:t>Sales</a:t></a:r><a:r><a:t> 2024</a:t></a:r></a:p></c:rich></c:tx></c:title>");
  // Runs within a paragraph are joined without a separator. The blank between the two words is the
  // one at the start of the second run.
  EXPECT_EQ(collect_text_paragraphs(title.root()), (std::vector<std::string>{"Sales 2024"}));
}

TEST(ChartText, PaintAttributesAndLegendLines) {
  // Opacity is written only when it is noticeably below one. 0.9995 counts as opaque and gets no
  // attribute, while 0.996 is under the threshold, is written, and rounds to "1".
  EXPECT_EQ(write_paint_attribute(SlideColour{1, 0, 0, 0.5f}, "fill"), R"( fill="#ff0000" fill-opacity="0.5")");
  EXPECT_EQ(write_paint_attribute(SlideColour{1, 0, 0, 0.9995f}, "fill"), R"( fill="#ff0000")");
  EXPECT_EQ(write_paint_attribute(SlideColour{0, 0, 1, 0.996f}, "stroke"), R"( stroke="#0000ff" stroke-opacity="1")");

  ChartTextStyle style{"Arial", kOpaqueBlack, 10, false};
  std::string box, line;
  // The empty label keeps text out of the output, so that only the key is compared. A box key is
  // centred on the given y: 20 - 7 / 2 = 16.5. A line key lies on y itself and is 1.4 times the
  // key size long, 7 x 1.4 = 9.8.
  render_chart_legend(7, style, box, LegendEntry{"", colour_from_rgb(0x00FF00), false}, 10, 20);
  EXPECT_EQ(box, R"(<rect x="10" y="16.5" width="7" height="7" fill="#00ff00"/>)");
  render_chart_legend(7, style, line, LegendEntry{"", colour_from_rgb(0x00FF00), true}, 10, 20);
  EXPECT_EQ(line, R"(<path d="M10 20h9.8" stroke="#00ff00" stroke-width="2"/>)");

  // Anchors: the text's start moves left by half or all of its width; y is the middle of the line.
  std::string start, middle, end;
  write_chart_text(start, "Label", style, 100, 50, 's');
  write_chart_text(middle, "Label", style, 100, 50, 'm');
  write_chart_text(end, "Label", style, 100, 50, 'e');
  const float w = measure_chart_text(style, "Label");
  // With a width of zero the three anchors would coincide and the checks below would pass without
  // testing anything.
  ASSERT_GT(w, 0);
  auto x_of = [](const std::string& text) { return std::stof(text.substr(text.find("x=\"") + 3)); };
  EXPECT_NEAR(x_of(start), 100, 0.01);
  EXPECT_NEAR(x_of(middle), 100 - w / 2, 0.01);
  EXPECT_NEAR(x_of(end), 100 - w, 0.01);
  // Without the preserve attribute, blanks at the ends of a label and runs of blanks would
  // collapse in the drawing, and the text would no longer have its measured width.
  EXPECT_NE(start.find(R"(xml:space="preserve">Label</text>)"), std::string::npos);
  std::string bold;
  // Label text comes from the chart part, so markup characters in it have to be escaped or the SVG
  // would break.
  write_chart_text(bold, "a<b", ChartTextStyle{"Arial", kOpaqueBlack, 10, true}, 0, 0, 's');
  EXPECT_NE(bold.find(R"( font-weight="700")"), std::string::npos);
  EXPECT_NE(bold.find("a&lt;b"), std::string::npos);
  std::string empty;
  write_chart_text(empty, "", style, 0, 0, 's');
  EXPECT_EQ(empty, "");
}

// One chart drawn by the group renderers from handmade records.
struct ChartBench {
  // Has to stay ahead of context, whose initialiser takes it: members are initialised in the order
  // in which they are declared.
  SlideContext slide;
  // The parsed plot area. The elements in context.plot_area, context.groups and the series all
  // come from it, so it is kept as a member and lives as long as they do.
  Snippet group;
  ChartContext context{slide, "", {}, {}, {}, {}, 0, {}, false, {}, {}};
  // The text may hold several siblings, such as a chart group followed by its axes, because it is
  // wrapped in one c:plotArea. The plot rectangle is left to each test, which has to set it before
  // rendering.
  explicit ChartBench(const std::string& group_xml) : group(std::string("<c:plotArea") + kC + ">" + group_xml + "</c:plotArea>") {
    slide.theme_colours = default_theme_colours();
    context.plot_area = group.root();
    context.groups = collect_chart_type_elements(group.root());
    context.text_style = ChartTextStyle{"Arial", kOpaqueBlack, 10, false};
  }
  // Puts the series into the first chart group, so there must be at least one. The category count
  // grows to the longest series. The returned reference points into a vector: use it at once,
  // since the next add may move the elements.
  ChartSeries& add(std::vector<std::optional<double>> values) {
    ChartSeries s;
    s.group = context.groups.front();
    s.values = std::move(values);
    context.series.push_back(std::move(s));
    context.category_count = std::max(context.category_count, context.series.back().values.size());
    return context.series.back();
  }
};

// Returns the d attribute of every path whose first attribute is d, in drawing order. Axis lines
// and gridlines are paths as well, so a test that wants only the series has to filter them.
std::vector<std::string> paths_of(const std::string& svg) {
  std::vector<std::string> out;
  // The backslash before the last quote keeps the raw string from ending at the bracket and quote
  // in the middle of the pattern. To the regex it is still a plain quote.
  std::regex d(R"(<path d="([^"]*)\")");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), d); it != std::sregex_iterator(); ++it) out.push_back((*it)[1]);
  return out;
}

// The point a text was anchored at with 'm': its x plus half its width, its baseline back to the middle.
std::pair<float, float> label_centre(const std::string& svg, const std::string& text, const ChartTextStyle& style) {
  const auto at = svg.find(">" + text + "</text>");
  // A label that was not drawn gives NaN, which no EXPECT_NEAR accepts, so the caller's check
  // fails instead of comparing with some other text.
  if (at == std::string::npos) return {NAN, NAN};
  const auto open = svg.rfind("<text ", at);
  const float x = std::stof(svg.substr(svg.find("x=\"", open) + 3));
  const float y = std::stof(svg.substr(svg.find("y=\"", open) + 3));
  // The baseline shift depends on the font. Drawing the same text at 0, 0 yields that shift alone,
  // and taking it off the real y gives back the y that the renderer asked for.
  std::string probe;
  write_chart_text(probe, text, style, 0, 0, 's');
  const float shift = std::stof(probe.substr(probe.find("y=\"") + 3));
  return {x + measure_chart_text(style, text) / 2, y - shift};
}

TEST(ChartPie, SlicesAndLabelsOfTheWorkedExamples) {
  {
    ChartBench bench("<c:pieChart/>");
    bench.add({1.0, 3.0}).show_percent = true;
    // The centre is 100, 50 and the radius half the shorter side less a margin of 4: 50 - 4 = 46.
    // Slices start at twelve o'clock and run clockwise, so the value 1 of 4 ends at 146, 50. The
    // other slice covers more than half the circle and needs the large-arc flag.
    bench.context.plot = PlotRect{0, 0, 200, 100};
    render_pie_chart(bench.context);
    const std::string& svg = bench.context.chart_svg;
    EXPECT_EQ(paths_of(svg), (std::vector<std::string>{"M100 50L100 4A46 46 0 0 1 146 50Z", "M100 50L146 50A46 46 0 1 1 100 4Z"}));
    EXPECT_NE(svg.find(R"(fill="#4472c4" stroke="#ffffff" stroke-width="1"/>)"), std::string::npos);
    auto [x, y] = label_centre(svg, "25%", ChartTextStyle{"Arial", kOpaqueWhite, 10, false});
    // The label sits in the middle of its slice, at 45 degrees, 0.65 of the radius out: 46 x 0.65
    // = 29.9, and 29.9 x sin 45 = 21.14 to the right of and above the centre.
    EXPECT_NEAR(x, 121.14, 0.011);
    EXPECT_NEAR(y, 28.86, 0.011);
    EXPECT_NE(svg.find(R"(fill="#ffffff" xml:space="preserve">25%)"), std::string::npos);  // on accent1: white
    EXPECT_NE(svg.find(R"(fill="#000000" xml:space="preserve">75%)"), std::string::npos);  // on accent2: black
    EXPECT_LT(svg.rfind("<path"), svg.find("<text"));  // every slice before every label
  }
  {
    // The first slice now starts at three o'clock and runs down to 100, 96. Only the start angle
    // moves; sizes and order stay the same.
    ChartBench bench(R"(<c:pieChart><c:firstSliceAng val="90"/></c:pieChart>)");
    bench.add({1.0, 3.0});
    bench.context.plot = PlotRect{0, 0, 200, 100};
    render_pie_chart(bench.context);
    EXPECT_EQ(paths_of(bench.context.chart_svg),
              (std::vector<std::string>{"M100 50L146 50A46 46 0 0 1 100 96Z", "M100 50L100 96A46 46 0 1 1 146 50Z"}));
  }
  {
    // An inner manual layout keeps the margin around the pie.
    ChartBench bench("<c:pieChart/>");
    bench.add({1.0, 3.0});
    bench.context.plot = PlotRect{0, 0, 200, 100};
    bench.context.inner_layout = true;
    render_pie_chart(bench.context);
    EXPECT_EQ(paths_of(bench.context.chart_svg),
              (std::vector<std::string>{"M100 50L100 4A46 46 0 0 1 146 50Z", "M100 50L146 50A46 46 0 1 1 100 4Z"}));
  }
  for (const char* group : {"<c:pieChart/>", "<c:doughnutChart/>"}) {
    ChartBench bench(group);
    bench.add({5.0}).show_percent = true;
    bench.context.plot = PlotRect{0, 0, 200, 100};
    render_pie_chart(bench.context);
    const bool doughnut = std::string(group).find("doughnut") != std::string::npos;
    // A full circle is drawn as two half arcs, because an SVG arc that ends where it starts draws
    // nothing. The hole runs the other way round, which leaves it open under the nonzero fill
    // rule.
    const std::string circle = "M54 50A46 46 0 1 1 146 50A46 46 0 1 1 54 50Z";
    EXPECT_EQ(paths_of(bench.context.chart_svg),
              std::vector<std::string>{doughnut ? circle + "M77 50A23 23 0 1 0 123 50A23 23 0 1 0 77 50Z" : circle});
    auto [x, y] = label_centre(bench.context.chart_svg, "100%", ChartTextStyle{"Arial", kOpaqueWhite, 10, false});
    EXPECT_NEAR(x, 100, 0.011);
    // The middle of a full slice lies straight below the centre. In the pie that is 50 + 29.9 =
    // 79.9; in the doughnut the label goes to the middle of the ring, (46 + 23) / 2 = 34.5 below
    // the centre.
    EXPECT_NEAR(y, doughnut ? 84.5 : 79.9, 0.011);
  }
  {
    ChartBench bench(R"(<c:doughnutChart><c:holeSize val="5"/></c:doughnutChart>)");
    // The absent, negative and zero values make no slice and add nothing to the total, so 1 and 3
    // remain as a quarter and three quarters.
    bench.add({1.0, std::nullopt, -2.0, 0.0, 3.0});
    bench.context.plot = PlotRect{0, 0, 200, 100};
    render_pie_chart(bench.context);
    // holeSize 5 is raised to 10: inner radius 4.6.
    EXPECT_EQ(paths_of(bench.context.chart_svg),
              (std::vector<std::string>{"M100 4A46 46 0 0 1 146 50L104.6 50A4.6 4.6 0 0 0 100 45.4Z",
                                        "M146 50A46 46 0 1 1 100 4L100 45.4A4.6 4.6 0 1 0 104.6 50Z"}));
  }
  {
    // The same data without holeSize: the hole gets half the outer radius, 23.
    ChartBench bench("<c:doughnutChart/>");
    bench.add({1.0, std::nullopt, -2.0, 0.0, 3.0});
    bench.context.plot = PlotRect{0, 0, 200, 100};
    render_pie_chart(bench.context);
    EXPECT_EQ(paths_of(bench.context.chart_svg),
              (std::vector<std::string>{"M100 4A46 46 0 0 1 146 50L123 50A23 23 0 0 0 100 27Z",
                                        "M146 50A46 46 0 1 1 100 4L100 27A23 23 0 1 0 123 50Z"}));
  }
  {
    ChartBench bench("<c:pieChart/>");
    // Without a positive value there is no total to divide by. Nothing is drawn then, not even the
    // labels that the series asks for.
    bench.add({0.0, -1.0, std::nullopt}).show_value = true;
    bench.context.plot = PlotRect{0, 0, 200, 100};
    render_pie_chart(bench.context);
    EXPECT_EQ(bench.context.chart_svg, "");
  }
}

// Two clustered series in two categories on a 300-point axis (band 150). A band holds the group,
// band / (gap + 1) wide, and the group its effective slots.
TEST(ChartColumns, ClusterGeometry) {
  struct Case {
    const char* settings;
    std::vector<std::string> bars;  // x/width, series 0 then series 1
  };
  const Case cases[] = {
      // Group 150 / (1.5 + 1) = 60, bars 30 wide, centred on the band centre 115 (265).
      {R"(<c:gapWidth val="150"/>)", {"85/30", "235/30", "115/30", "265/30"}},
      // Full overlap: one slot, 150 / (1 + 1) = 75, both series on the same spot.
      {R"(<c:gapWidth val="100"/><c:overlap val="100"/>)", {"77.5/75", "227.5/75", "77.5/75", "227.5/75"}},
      // No gap: the two bars fill the band.
      {R"(<c:gapWidth val="0"/>)", {"40/75", "190/75", "115/75", "265/75"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    ChartBench bench(std::string(R"(<c:barChart><c:barDir val="col"/><c:grouping val="clustered"/>)") + c.settings +
                     "</c:barChart>");
    bench.add({1.0, 2.0});
    bench.add({3.0, -2.0});
    bench.context.plot = PlotRect{40, 0, 340, 100};
    // Marks the rectangle as the area of the bars themselves, so no room for axis labels is taken
    // from it. The x positions in the table hold only under this setting.
    bench.context.inner_layout = true;
    render_xy_chart(bench.context);
    std::vector<std::string> xs;
    // Only x and width are captured; y and height depend on the value scale, which is not the
    // subject here. The bars come out series by series, each through all its categories, and the
    // expected lists are written in that order.
    std::regex rect(R"re(<rect x="([^"]*)" y="[^"]*" width="([^"]*)")re");
    const std::string& svg = bench.context.chart_svg;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), rect); it != std::sregex_iterator(); ++it) {
      xs.push_back((*it)[1].str() + "/" + (*it)[2].str());
    }
    EXPECT_EQ(xs, c.bars);
    EXPECT_NE(svg.find(R"(fill="#4472c4")"), std::string::npos);
    EXPECT_NE(svg.find(R"(fill="#ed7d31")"), std::string::npos);
  }
}

// Gridlines are the value axis' only: in a scatter chart the first valAx carries x, and its
// majorGridlines draw nothing.
TEST(ChartScatter, NoGridlinesOfTheXAxis) {
  // The x axis is fixed to 0..4 in steps of 2 on a width of 200, so a gridline for x 2 would be a
  // vertical line at 100. That is the path searched for below.
  auto drawn = [](const std::string& x_axis_extra) {
    ChartBench bench(R"(<c:scatterChart/><c:valAx><c:scaling><c:max val="4"/><c:min val="0"/></c:scaling>)" +
                     x_axis_extra + R"(<c:majorUnit val="2"/></c:valAx><c:valAx/>)");
    bench.add({10.0, 20.0}).x_values = {1.0, 3.0};
    bench.context.plot = PlotRect{0, 0, 200, 100};
    bench.context.inner_layout = true;
    render_xy_chart(bench.context);
    return bench.context.chart_svg;
  };
  const std::string svg = drawn("<c:majorGridlines/>");
  // The whole output is compared with that of an axis without gridlines, so one drawn at any other
  // position would be noticed too.
  EXPECT_EQ(svg, drawn(""));
  EXPECT_EQ(svg.find("M100 0V100"), std::string::npos) << svg;
}

// Returns "x y width height" for each rectangle that has these four attributes first and in this
// order. A chart area background, which starts with its width, is not matched.
std::vector<std::string> rects_of(const std::string& svg) {
  std::vector<std::string> out;
  std::regex rect(R"re(<rect x="([^"]*)" y="([^"]*)" width="([^"]*)" height="([^"]*)")re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), rect); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str() + " " + (*it)[4].str());
  }
  return out;
}

std::size_t count_of(const std::string& svg, const std::string& what) {
  std::size_t n = 0;
  for (auto at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) ++n;
  return n;
}

// Stacked and percent-stacked columns in one category of a 100-point-high plot.
TEST(ChartColumns, StackedAndPercentStacked) {
  {
    // 2, -1 and 3 stack to 0..2, 0..-1 and 2..5 on the scale -2.5..7.5 (0 at y 75, 10 points per unit).
    ChartBench bench(R"(<c:barChart><c:barDir val="col"/><c:grouping val="stacked"/></c:barChart>)");
    bench.add({2.0});
    bench.add({-1.0});
    bench.add({3.0});
    bench.context.plot = PlotRect{40, 0, 340, 100};
    bench.context.inner_layout = true;
    render_xy_chart(bench.context);
    // One category makes a band of 300 points. The default gap gives 300 / (1.5 + 1) = 120,
    // centred on 190, so x is 130. Stacked series share one slot. The -1 hangs below the zero line
    // on its own, and the 3 continues from the top of the 2: y 25 to 55.
    EXPECT_EQ(rects_of(bench.context.chart_svg),
              (std::vector<std::string>{"130 55 120 20", "130 75 120 10", "130 25 120 30"}));
  }
  {
    // 1 and 3 as shares of 4, labelled through "0%"; a category of zeros draws zero-height bars.
    ChartBench bench(R"(<c:barChart><c:barDir val="col"/><c:grouping val="percentStacked"/></c:barChart>)"
                     R"(<c:valAx><c:delete val="1"/><c:scaling><c:max val="1"/></c:scaling></c:valAx>)");
    bench.add({1.0, 0.0}).show_value = true;
    bench.add({3.0, 0.0});
    bench.context.plot = PlotRect{40, 0, 340, 100};
    bench.context.inner_layout = true;
    render_xy_chart(bench.context);
    // The value axis fixed at 0..1 (its tick labels hidden): 100 points per unit.
    const auto rects = rects_of(bench.context.chart_svg);
    // The shares 0.25 and 0.75 fill the 100 points between them. The second category totals zero,
    // and its shares have to come out as 0 and not as 0 / 0, which would put NaN into the SVG.
    EXPECT_EQ(rects, (std::vector<std::string>{"85 75 60 25", "235 100 60 0", "85 0 60 75", "235 100 60 0"}));
    EXPECT_EQ(count_of(bench.context.chart_svg, ">25%</text>"), 1u);
    EXPECT_EQ(count_of(bench.context.chart_svg, ">0%</text>"), 1u);
    // Only the two labels of the first series are texts: the second series does not ask for labels
    // and the value axis is deleted.
    EXPECT_EQ(count_of(bench.context.chart_svg, "<text"), 2u);
  }
}

// Line and area groups on a 300 x 100 plot from x 40, categories on the band edges (midCat): the
// scale is 0..4, so a value v lies at y 100 - 25 v.
TEST(ChartLines, PointsGapsAreasAndMarkers) {
  // With midCat the first and last category lie on the plot's edges, so three categories are at x
  // 40, 190 and 340.
  const std::string axis = R"(<c:valAx><c:crossBetween val="midCat"/></c:valAx>)";
  struct Case {
    std::string group;
    std::vector<std::optional<double>> first, second;
    std::optional<std::string> symbol;
    std::vector<std::string> paths;
    std::size_t circles;
  };
  // Values 1, 2 and 3 lie at y 75, 50 and 25. In the stacked case the sums are 2, 3 and 2, which
  // puts the second area's upper edge at 50, 25 and 50; its way back runs from right to left along
  // the first area's line.
  const Case cases[] = {
      // A missing middle point is left out of the line; no marker child, no symbol: no circles.
      {"<c:lineChart>", {1.0, std::nullopt, 3.0}, {}, std::nullopt, {"M40 75L340 25"}, 0},
      // A "square" symbol still draws circles, radius 1.4 x the 2.25 default width.
      {"<c:lineChart><c:marker val=\"1\"/>", {1.0, std::nullopt, 3.0}, {}, "square", {"M40 75L340 25"}, 2},
      // The same data in an area group drops to 0 at the missing point and closes on the baseline.
      {"<c:areaChart>", {1.0, std::nullopt, 3.0}, {}, std::nullopt, {"M40 75L190 100L340 25L340 100L40 100Z"}, 0},
      // Stacked areas: the second closes back along the first series' line.
      {"<c:areaChart><c:grouping val=\"stacked\"/>", {1.0, 1.0, 1.0}, {1.0, 2.0, 1.0}, std::nullopt,
       {"M40 75L190 75L340 75L340 100L40 100Z", "M40 50L190 25L340 50L340 75L190 75L40 75Z"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    // The group text is left open because some cases carry child elements, so the closing tag has
    // to be chosen to match it.
    const std::string close = c.group.starts_with("<c:line") ? "</c:lineChart>" : "</c:areaChart>";
    ChartBench bench(c.group + close + axis);
    bench.add(c.first).marker_symbol = c.symbol;
    if (!c.second.empty()) bench.add(c.second);
    bench.context.plot = PlotRect{40, 0, 340, 100};
    bench.context.inner_layout = true;
    render_xy_chart(bench.context);
    std::vector<std::string> drawn;
    for (const auto& d : paths_of(bench.context.chart_svg)) {
      // The axis line is the path with a horizontal H command; series lines and areas use only M,
      // L and Z here.
      if (d.find('H') == std::string::npos) drawn.push_back(d);  // not the category axis line
    }
    EXPECT_EQ(drawn, c.paths);
    EXPECT_EQ(count_of(bench.context.chart_svg, R"(r="3.15")"), c.circles);
    // Both counts have to agree: the first finds circles of the expected radius, the second makes
    // sure that there are no others.
    EXPECT_EQ(count_of(bench.context.chart_svg, "<circle"), c.circles);
  }
}

// A line group beside horizontal bars: the value runs along x and the categories up from the bottom.
TEST(ChartLines, BesideHorizontalBarsSwapTheAxes) {
  ChartBench bench(R"(<c:barChart><c:barDir val="bar"/></c:barChart><c:lineChart/>)");
  bench.add({4.0, 4.0});
  ChartSeries line;
  // Assigned by hand, because add would put the series into the first group, the bars. It has as
  // many values as the bar series, so the category count set by add still fits.
  line.group = bench.context.groups[1];
  line.values = {0.0, 4.0};
  bench.context.series.push_back(line);
  bench.context.plot = PlotRect{40, 0, 340, 100};
  bench.context.inner_layout = true;
  render_xy_chart(bench.context);
  // Scale 0..4.5 along the 300-point width; the categories' centres at y 75 and 25.
  const auto paths = paths_of(bench.context.chart_svg);
  // The value 4 lies at 40 + 4 / 4.5 x 300 = 306.67, and the value 0 on the left edge. The first
  // category is the lower one.
  EXPECT_NE(std::find(paths.begin(), paths.end(), "M40 75L306.67 25"), paths.end());
}

// Which scatter series are joined by a line.
TEST(ChartScatter, ConnectingLinesFollowTheStyle) {
  struct Case {
    const char* style;
    ChartLine::Kind line;
    bool joined;
  };
  // The series' own line setting wins over the chart's style: none removes the line under
  // "lineMarker" and solid adds one under "marker". Only an unset line follows the style, and
  // without any style the points stay unjoined.
  const Case cases[] = {
      {"lineMarker", ChartLine::Kind::unset, true},   {"lineMarker", ChartLine::Kind::none, false},
      {"marker", ChartLine::Kind::unset, false},      {"marker", ChartLine::Kind::solid, true},
      {"smoothMarker", ChartLine::Kind::unset, true}, {"", ChartLine::Kind::unset, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    // An empty entry leaves out the scatterStyle element altogether, which is a different case
    // from an element with an empty val.
    const std::string style = *c.style ? std::string(R"(<c:scatterStyle val=")") + c.style + R"("/>)" : "";
    ChartBench bench("<c:scatterChart>" + style + "</c:scatterChart><c:valAx/><c:valAx/>");
    ChartSeries& s = bench.add({1.0, 2.0, 3.0});
    s.line.kind = c.line;
    s.line.colour = colour_from_rgb(0x112233);
    bench.context.plot = PlotRect{0, 0, 300, 200};
    render_xy_chart(bench.context);
    // The connecting line is recognised by its fill of none. The three markers are expected in
    // every case, joined or not.
    EXPECT_EQ(count_of(bench.context.chart_svg, R"(fill="none")"), c.joined ? 1u : 0u);
    EXPECT_EQ(count_of(bench.context.chart_svg, R"(<circle)"), 3u);
    EXPECT_EQ(count_of(bench.context.chart_svg, R"(r="3")"), 3u);
  }
}

// Axis labels and lines: what delete, tickLblPos and the category orientation do, the thinning of
// crowded category labels, and a plot squeezed to nothing.
TEST(ChartAxes, LabelsLinesAndThinning) {
  // Draws one column series of equal values with the categories C1, C2 and so on. The inner layout
  // is not set, so the room for axis labels comes off the given rectangle, which the last check
  // depends on.
  auto draw = [](const std::string& axes, std::size_t categories, float width) {
    ChartBench bench(R"(<c:barChart><c:barDir val="col"/></c:barChart>)" + axes);
    std::vector<std::optional<double>> values(categories, 1.0);
    bench.add(values);
    for (std::size_t i = 0; i < categories; ++i) bench.context.categories.push_back("C" + std::to_string(i + 1));
    bench.context.plot = PlotRect{0, 0, width, 200};
    render_xy_chart(bench.context);
    return bench.context.chart_svg;
  };
  const std::string grid = R"(<c:majorGridlines/><c:scaling><c:max val="1.5"/></c:scaling><c:majorUnit val="0.5"/>)";
  // Shown: four value ticks (0, 0.5, 1, 1.5) and the two categories; the grey category axis line.
  std::string svg = draw("<c:catAx/><c:valAx>" + grid + "</c:valAx>", 2, 300);
  EXPECT_EQ(count_of(svg, "<text"), 6u);
  EXPECT_EQ(count_of(svg, R"(stroke="#d9d9d9")"), 5u);  // four gridlines and the category axis line
  // Deleted value axis: no tick labels, gridlines still drawn; tickLblPos "low" keeps the category labels.
  svg = draw(R"(<c:catAx><c:tickLblPos val="low"/></c:catAx><c:valAx><c:delete val="1"/>)" + grid + "</c:valAx>", 2, 300);
  EXPECT_EQ(count_of(svg, "<text"), 2u);
  EXPECT_EQ(count_of(svg, R"(stroke="#d9d9d9")"), 5u);
  // A delete element without val hides the category labels and line; tickLblPos "none" the value labels.
  svg = draw(R"(<c:catAx><c:delete/></c:catAx><c:valAx><c:tickLblPos val="none"/></c:valAx>)", 2, 300);
  EXPECT_EQ(count_of(svg, "<text"), 0u);
  // No path at all: this value axis has no majorGridlines either, and the bars are not drawn as
  // paths.
  EXPECT_EQ(count_of(svg, "<path"), 0u);
  // maxMin lists the categories from the right.
  svg = draw(R"(<c:catAx><c:scaling><c:orientation val="maxMin"/></c:scaling></c:catAx>)", 2, 300);
  // Reads the current contents of svg at each call, since it is captured by reference. The 9 skips
  // the opening <text x=" in front of the number.
  const auto x_of = [&](const std::string& label) {
    const auto open = svg.rfind("<text ", svg.find(">" + label + "</text>"));
    return std::stof(svg.substr(open + 9));
  };
  EXPECT_GT(x_of("C1"), x_of("C2"));
  // A hundred categories on a narrow axis: only every k-th label.
  svg = draw("<c:catAx/>", 100, 300);
  const std::size_t labels = count_of(svg, "<text");
  EXPECT_GT(labels, 1u);
  EXPECT_LT(labels, 50u);
  EXPECT_NE(svg.find(">C1</text>"), std::string::npos);
  // A plot squeezed below 4 points by the label space draws nothing at all.
  EXPECT_EQ(draw("<c:catAx/><c:valAx>" + grid + "</c:valAx>", 2, 20), "");
}

// Whole chart parts drawn on a slide of a deck: the frame at (10, 20) points.
struct ChartPart {
  std::string xml;
  // Paths in here are full package paths. The relationships part has to sit beside the chart under
  // _rels for the chart's own ids to resolve.
  std::vector<testing::ZipPart> extra;  // more parts of the package (the chart's relationships, pictures)
  explicit ChartPart(std::string chart_xml, std::vector<testing::ZipPart> more = {})
      : xml(std::move(chart_xml)), extra(std::move(more)) {}
  // The chart's group element and what follows it; nothing when the chart was not drawn.
  std::optional<std::string> render(float width, float height) const {
    // Frame sizes are stored in EMU, 12700 to a point. The fixed offset of 127000 and 254000 in
    // the frame below is the 10, 20 that the search for the translate group expects, so the two
    // have to change together.
    auto emu = [](float points) { return std::to_string(static_cast<long long>(points * 12700)); };
    const std::string frame =
        R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="2" name="c"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>)"
        R"(<p:xfrm><a:off x="127000" y="254000"/><a:ext cx=")" + emu(width) + R"(" cy=")" + emu(height) +
        R"("/></p:xfrm><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/chart">)"
        R"(<c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" r:id="rIdC"/></a:graphicData></a:graphic></p:graphicFrame>)";
    testing::DeckSpec spec;
    spec.theme = testing::theme_xml();
    spec.slides = {testing::part_xml("sld", "<p:cSld><p:spTree>" + frame + "</p:spTree></p:cSld>")};
    // Links the id in the frame's c:chart to the part. The target is relative to the slide's
    // folder, while the part itself is added below by its full path.
    spec.slide_rels = {{"rIdC", "chart", "../charts/chart1.xml"}};
    spec.extra = {{"ppt/charts/chart1.xml", xml}};
    spec.extra.insert(spec.extra.end(), extra.begin(), extra.end());
    const std::string body = testing::slide_body(spec);
    const auto at = body.find(R"svg(<g transform="translate(10 20)">)svg");
    // No group at the frame's place means that the chart was refused. Callers test this before
    // they read the text.
    if (at == std::string::npos) return std::nullopt;
    return body.substr(at);
  }
};

// The second text goes behind c:chart, as its sibling: that is where the properties of the whole
// chart area belong, whereas those of the plot area go inside the first.
std::string chart_space(const std::string& chart_inner, const std::string& after = "") {
  return std::string("<c:chartSpace") + kC + "><c:chart>" + chart_inner + "</c:chart>" + after + "</c:chartSpace>";
}

// The extra text goes between the name and the values and may hold labels and categories. The
// caches are written without a reference element around them.
std::string series_xml(const std::string& name, const std::string& values, const std::string& extra = "") {
  return "<c:ser><c:tx><c:v>" + name + "</c:v></c:tx>" + extra + "<c:val><c:numCache>" + values + "</c:numCache></c:val></c:ser>";
}

// Wraps the chart in an svg document and checks it with xmllint; no NaN or infinity anywhere.
void expect_clean_svg(const std::string& body) {
  testing::TestHome home;
  const auto file = home.tmp() / "chart.svg";
  // The wrapper declares xlink because picture fills refer to their data through xlink:href;
  // without the declaration xmllint would report an unbound prefix.
  testing::write_file(file, R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">)" + body + "</svg>");
  EXPECT_EQ(testing::run_command_line("xmllint --noout '" + file.string() + "' 2>&1").status, 0);
  // These are plain searches over the whole output, labels included. A series or category name
  // that contains one of the three strings would fail here although every number is finite.
  EXPECT_EQ(body.find("nan"), std::string::npos);
  EXPECT_EQ(body.find("NaN"), std::string::npos);
  EXPECT_EQ(body.find("inf"), std::string::npos);
}

TEST(ChartDriver, RefusesPartsWithoutAPlot) {
  EXPECT_FALSE(ChartPart(chart_space("")).render(300, 200));
  // A plot area with a layout and an axis but no chart group counts as having no plot. The context
  // without a package below covers a part that cannot be read; it has to end in false too.
  EXPECT_FALSE(ChartPart(chart_space("<c:plotArea><c:layout/><c:valAx/></c:plotArea>")).render(300, 200));
  SlideContext lonely;
  std::string out;
  EXPECT_FALSE(render_chart(lonely, "ppt/charts/chart1.xml", ShapeBox{}, out));
}

TEST(ChartDriver, TitleLegendAndLayout) {
  const std::string bar = "<c:barChart>" + series_xml("Apples", R"(<c:pt idx="0"><c:v>3</c:v></c:pt>)") + "</c:barChart>";
  // A one-series chart whose title has no text is titled with the series name, 14 pt.
  ChartPart titled(chart_space(R"(<c:title/><c:plotArea>)" + bar + R"(</c:plotArea><c:legend><c:legendPos val="l"/></c:legend>)"));
  auto svg = titled.render(400, 300);
  ASSERT_TRUE(svg);
  EXPECT_NE(svg->find(R"(font-size="14" fill="#595959" xml:space="preserve">Apples</text>)"), std::string::npos);
  // The search starts one character past the first hit, so it can succeed only on a second text:
  // the name stands once as the title and once in the legend.
  EXPECT_NE(svg->find(R"(xml:space="preserve">Apples</text>)", svg->find("Apples</text>") + 1), std::string::npos);  // legend
  expect_clean_svg(*svg);

  // A manual layout replaces the rectangle whatever title and legend reserved.
  ChartPart manual(chart_space(
      R"(<c:plotArea><c:layout><c:manualLayout><c:x val="0.1"/><c:y val="0.2"/><c:w val="0.5"/><c:h val="0.6"/></c:manualLayout></c:layout>)" +
      bar + R"(<c:spPr><a:solidFill><a:srgbClr val="00FF00"/></a:solidFill></c:spPr></c:plotArea><c:legend/>)"));
  svg = manual.render(400, 300);
  ASSERT_TRUE(svg);
  // The layout fractions are taken of the 400 x 300 frame: 0.1 x 400 = 40, 0.2 x 300 = 60, 0.5 x
  // 400 = 200 and 0.6 x 300 = 180.
  EXPECT_NE(svg->find(R"(<rect x="40" y="60" width="200" height="180" fill="#00ff00"/>)"), std::string::npos);

  // Chart area: noFill with a solid outline.
  ChartPart area(chart_space("<c:plotArea>" + bar + "</c:plotArea>",
                             R"(<c:spPr><a:noFill/><a:ln w="25400"><a:solidFill><a:srgbClr val="0000FF"/></a:solidFill></a:ln></c:spPr>)"));
  svg = area.render(400, 300);
  ASSERT_TRUE(svg);
  // The outline of 25400 EMU is 2 points wide. The rectangle is written in spite of noFill, since
  // the outline still needs it.
  EXPECT_NE(svg->find(R"(<rect width="400" height="300" fill="none" stroke="#0000ff" stroke-width="2"/>)"), std::string::npos);
}

// The rectangle of a plot area filled with 00FF00.
std::string plot_rect(const std::string& svg) {
  std::smatch m;
  std::regex rect(R"re(<rect x="([^"]*)" y="([^"]*)" width="([^"]*)" height="([^"]*)" fill="#00ff00")re");
  if (!std::regex_search(svg, m, rect)) return "";
  return m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + m[4].str();
}

// The legend's band comes off the plot rectangle, which the plot area's own fill shows: a 400 x 300
// frame, a chart group without series (no legend entries), 10-point legend text (lines of 13).
TEST(ChartDriver, LegendBandsAndManualLayout) {
  struct Case {
    std::string legend;
    std::string layout;
    const char* plot;
  };
  const std::string partial = R"(<c:layout><c:manualLayout><c:x val="0.1"/><c:y val="0.2"/><c:w val="0.5"/></c:manualLayout></c:layout>)";
  // Without a legend a margin of 7 remains on each side: 400 - 14 = 386 and 300 - 14 = 286. A band
  // is taken from its own side only: left moves x from 7 to 17, top moves y from 7 to 24, right
  // and bottom just shorten the plot. In the last row the incomplete layout is ignored, so the
  // band of the legend still counts.
  const Case cases[] = {
      {"", "", "7 7 386 286"},
      {R"(<c:legend><c:legendPos val="tr"/></c:legend>)", "", "7 7 376 286"},  // right: the empty band of 10
      {R"(<c:legend><c:legendPos val="l"/></c:legend>)", "", "17 7 376 286"},
      {R"(<c:legend><c:legendPos val="b"/></c:legend>)", "", "7 7 386 269"},   // one line: 13 + 4
      {R"(<c:legend><c:legendPos val="t"/></c:legend>)", "", "7 24 386 269"},
      {R"(<c:legend><c:legendPos val="b"/></c:legend>)", partial, "7 7 386 269"},  // no h: ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend + c.layout);
    ChartPart part(chart_space("<c:plotArea>" + c.layout +
                               R"(<c:barChart/><c:spPr><a:solidFill><a:srgbClr val="00FF00"/></a:solidFill></c:spPr></c:plotArea>)" +
                               c.legend));
    auto svg = part.render(400, 300);
    ASSERT_TRUE(svg);
    EXPECT_EQ(plot_rect(*svg), c.plot);
  }
  // A bottom legend wider than the frame: entries wrap to new lines at x 10, and the band grows.
  std::string series;
  for (int i = 0; i < 6; ++i) series += series_xml("A rather long series name " + std::to_string(i), R"(<c:pt idx="0"><c:v>1</c:v></c:pt>)");
  ChartPart wide(chart_space("<c:plotArea><c:barChart>" + series + R"(</c:barChart><c:spPr><a:solidFill><a:srgbClr val="00FF00"/></a:solidFill></c:spPr></c:plotArea><c:legend><c:legendPos val="b"/></c:legend>)"));
  auto svg = wide.render(300, 300);
  ASSERT_TRUE(svg);
  std::set<std::string> rows;
  // Matches only keys at x 10, that is the first entry of each line. The set of their y values
  // therefore counts the lines and not the entries.
  std::regex key(R"re(<rect x="10" y="([^"]*)" width="7" height="7")re");
  for (auto it = std::sregex_iterator(svg->begin(), svg->end(), key); it != std::sregex_iterator(); ++it) rows.insert((*it)[1]);
  EXPECT_GE(rows.size(), 2u);  // wrapped lines start at x 10
  const auto plot = plot_rect(*svg);
  const float height = std::stof(plot.substr(plot.rfind(' ') + 1));
  // At least two lines of 13 points have to be missing from the height. A single line would leave
  // 269 and fail.
  EXPECT_LT(height, 286 - 2 * 13);
}

// Category texts from a string cache: ptCount entries, points by index, hostile counts capped.
TEST(ChartDriver, StringCaches) {
  auto read = [](const std::string& inner) {
    Snippet s(std::string("<c:strCache") + kC + ">" + inner + "</c:strCache>");
    return read_string_cache(s.root(), s.root());
  };
  // The point at index 5 lies beyond the count of 3 and lengthens the list to six. The places
  // between are empty texts, so later categories keep their index.
  EXPECT_EQ(read(R"(<c:ptCount val="3"/><c:pt idx="0"><c:v>a</c:v></c:pt><c:pt idx="5"><c:v>f</c:v></c:pt>)"),
            (std::vector<std::string>{"a", "", "", "", "", "f"}));
  const auto hostile = read(R"(<c:ptCount val="99999"/><c:pt idx="12000"><c:v>x</c:v></c:pt><c:pt idx="+2"><c:v>c</c:v></c:pt>)");
  EXPECT_EQ(hostile.size(), 10000u);
  EXPECT_EQ(hostile[2], "c");
}

// A picture fill of the chart area: stretched, or tiled at 0.75 points per pixel; a solid fill gives
// a rectangle instead.
TEST(ChartDriver, PictureFilledChartArea) {
  testing::TestHome home;
  const auto png = home.tmp() / "p.png";
  // Makes a blue picture of 40 x 20 pixels. At 0.75 points per pixel that gives the tile of 30 x
  // 15 expected below.
  ASSERT_EQ(testing::run_command_line("/usr/bin/python3 -c \"from PIL import Image;Image.new('RGB',(40,20),(0,0,255)).save('" +
                                      png.string() + "')\"").status, 0);
  const std::vector<testing::ZipPart> picture = {
      {"ppt/charts/_rels/chart1.xml.rels", testing::relationships({{"rIdI", "image", "../media/p.png"}})},
      {"ppt/media/p.png", testing::read_file(png)}};
  const std::string bar = R"(<c:plotArea><c:barChart/></c:plotArea>)";
  const std::string ns = R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
  // The picture and its relationship are part of the package in each call, so the solid fill at
  // the end shows that the fill decides and not the presence of a picture.
  auto chart_with = [&](const std::string& fill) {
    return ChartPart(chart_space(bar, "<c:spPr>" + fill + "</c:spPr>"), picture).render(400, 300);
  };
  auto tiled = chart_with("<a:blipFill><a:blip" + ns + R"( r:embed="rIdI"/><a:tile/></a:blipFill>)");
  ASSERT_TRUE(tiled);
  // The id: the part path's length (21), "a", and 10 x 7 + 20 from the frame's place.
  EXPECT_NE(tiled->find(R"(<pattern id="cht21a90" patternUnits="userSpaceOnUse" x="0" y="0" width="30" height="15">)"),
            std::string::npos);
  EXPECT_NE(tiled->find(R"svg(<rect x="0" y="0" width="400" height="300" fill="url(#cht21a90)"/>)svg"), std::string::npos);
  auto stretched = chart_with("<a:blipFill><a:blip" + ns + R"( r:embed="rIdI"/><a:stretch/></a:blipFill>)");
  ASSERT_TRUE(stretched);
  EXPECT_NE(stretched->find(R"(<image x="0" y="0" width="400" height="300" preserveAspectRatio="none" xlink:href="data:image/png;base64,)"),
            std::string::npos);
  auto solid = chart_with(R"(<a:solidFill><a:srgbClr val="FF0000"/></a:solidFill>)");
  ASSERT_TRUE(solid);
  EXPECT_EQ(solid->find("<image"), std::string::npos);
  EXPECT_NE(solid->find(R"(<rect width="400" height="300" fill="#ff0000"/>)"), std::string::npos);
}

// The dLbl of one point is not read: every slice is labelled by the series' flags.
TEST(ChartDriver, PieLabelsOfSinglePointsAreNotRead) {
  const auto point = [](int idx, const std::string& inner) {
    return "<c:dLbl><c:idx val=\"" + std::to_string(idx) + "\"/>" + inner + "</c:dLbl>";
  };
  // The single-point entries contradict the series: one hides the category name, the other deletes
  // the label. They come before the series' own flags, so a reader that searched all descendants
  // would pick up the wrong ones.
  const std::string labels = "<c:dLbls>" + point(0, R"(<c:showCatName val="0"/><c:showPercent val="1"/>)") +
                             point(1, "<c:delete val=\"1\"/>") +
                             R"(<c:showCatName val="1"/><c:showPercent val="1"/></c:dLbls>)";
  const std::string categories =
      R"(<c:cat><c:strCache><c:pt idx="0"><c:v>North</c:v></c:pt><c:pt idx="1"><c:v>East</c:v></c:pt>)"
      R"(<c:pt idx="2"><c:v>South</c:v></c:pt></c:strCache></c:cat>)";
  const std::string values = R"(<c:pt idx="0"><c:v>1</c:v></c:pt><c:pt idx="1"><c:v>1</c:v></c:pt><c:pt idx="2"><c:v>2</c:v></c:pt>)";
  ChartPart pie(chart_space("<c:plotArea><c:pieChart>" + series_xml("Share", values, labels + categories) +
                            "</c:pieChart></c:plotArea>"));
  auto svg = pie.render(400, 300);
  ASSERT_TRUE(svg);
  std::vector<std::string> texts;
  std::regex text(R"(>([^<]*)</text>)");
  for (auto it = std::sregex_iterator(svg->begin(), svg->end(), text); it != std::sregex_iterator(); ++it) texts.push_back((*it)[1]);
  // 1, 1 and 2 of 4 give 25, 25 and 50 percent. These are the only texts, since the chart has
  // neither title nor legend.
  EXPECT_EQ(texts, (std::vector<std::string>{"North, 25%", "East, 25%", "South, 50%"}));
}

TEST(ChartDriver, HostilePartsRenderBounded) {
  // The points lie at every seventh index up to 343, with long gaps between them, under a count
  // far above the cap. The value 1e308 is at an index beyond the cap, so it must not stretch the
  // scale.
  std::string many_points = R"(<c:ptCount val="99999"/>)";
  for (int i = 0; i < 50; ++i) many_points += "<c:pt idx=\"" + std::to_string(i * 7) + "\"><c:v>" + std::to_string(i % 9) + "</c:v></c:pt>";
  many_points += R"(<c:pt idx="12000"><c:v>1e308</c:v></c:pt>)";
  const std::string categories = R"(<c:cat><c:strCache><c:ptCount val="99999"/><c:pt idx="12000"><c:v>x</c:v></c:pt></c:strCache></c:cat>)";
  // Steps of 1e-9 over values up to 8 would mean billions of ticks and gridlines, each labelled
  // through a pattern of 70000 digits. Drawing has to limit this by itself.
  const std::string axes = R"(<c:catAx><c:delete val="0"/></c:catAx><c:valAx><c:majorGridlines/><c:majorUnit val="1e-9"/>)"
                           R"(<c:numFmt formatCode=")" + std::string(70000, '0') + R"(" sourceLinked="0"/></c:valAx>)";
  // The bar, line and pie parts share the crowded data. The scatter part has values from -1e308 to
  // 1e308, whose difference overflows a double, and an axis with infinite limits the wrong way
  // round.
  const std::string parts[] = {
      chart_space("<c:plotArea><c:barChart>" + series_xml("S", many_points, categories) + "</c:barChart>" + axes +
                  R"(</c:plotArea><c:legend><c:legendPos val="b"/></c:legend>)"),
      chart_space("<c:plotArea><c:lineChart><c:grouping val=\"percentStacked\"/>" + series_xml("", many_points) +
                  "</c:lineChart>" + axes + R"(</c:plotArea><c:legend><c:legendPos val="t"/></c:legend>)"),
      chart_space("<c:plotArea><c:scatterChart>" + series_xml("", R"(<c:pt idx="0"><c:v>-1e308</c:v></c:pt><c:pt idx="1"><c:v>1e308</c:v></c:pt>)") +
                  R"(</c:scatterChart><c:valAx><c:scaling><c:min val="inf"/><c:max val="-inf"/></c:scaling></c:valAx><c:valAx/></c:plotArea>)"),
      chart_space("<c:plotArea><c:pieChart>" + series_xml("", many_points, categories) +
                  R"(<c:dLbls><c:showVal/></c:dLbls></c:pieChart></c:plotArea><c:legend><c:legendPos val="b"/></c:legend>)"),
  };
  for (const auto& xml : parts) {
    // The narrow frame leaves hardly any room once the margins are taken off, which brings out
    // sizes of zero or below; the wide one draws the data in full.
    for (float width : {10.0f, 400.0f}) {
      ChartPart part(xml);
      auto svg = part.render(width, 300);
      ASSERT_TRUE(svg);
      expect_clean_svg(*svg);
      // An upper limit of 8 MiB. It fails when the output grows with the counts claimed in the
      // part instead of with the capped ones.
      EXPECT_LT(svg->size(), 8u << 20);
    }
  }
}

}  // namespace
}  // namespace quorla

// The table writers: the sheet-name rule, ODS cell XML and package (checked by python's zipfile and
// xmllint), XLSX cells, formats and widths (read back by openpyxl), and the CSV writer's quoting.
#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/job_context.h"
#include "data/csv_writer.h"
#include "data/data_test_util.h"
#include "data/ods_writer.h"
#include "data/xlsx_writer.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using Row = std::vector<TableCell>;

// Feeds small tables with chosen cells to the ODS, XLSX and CSV writers and compares the result
// with exact text or with what Python reads back. Both workbook writers go through the same
// driver, which opens a sheet with its size, adds the rows in order, ends the sheet and finishes
// the file after the last one. Tests that read a workbook back reset the writer first, then run a
// script in the temporary folder that holds the file.
TableDateTime when(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, unsigned ms, DateTimeKind kind) {
  return TableDateTime{y, mo, d, h, mi, s, ms, kind};
}

struct SheetFeed {
  std::string name;
  std::vector<Row> rows;
};

// Stops at the first failing status and hands it back, so finish is not reached after a failed
// sheet.
template <class Writer>
Status feed(Writer& writer, const std::vector<SheetFeed>& sheets) {
  for (const auto& sheet : sheets) {
    std::uint64_t columns = 0;
    // The width has to be known before the first row is added, so the longest row sets it: lengths
    // 2, 3, 0, 0, 0, 9, 0, 0 give 9.
    for (const auto& r : sheet.rows) columns = std::max<std::uint64_t>(columns, r.size());
    if (auto s = writer.begin_sheet(sheet.name, sheet.rows.size(), columns); !s) return s;
    for (std::size_t i = 0; i < sheet.rows.size(); ++i)
      if (auto s = writer.add_row(i, sheet.rows[i]); !s) return s;
    if (auto s = writer.end_sheet(); !s) return s;
  }
  return writer.finish();
}

TEST(SheetNames, RuleSharedByBothWriters) {
  // Clashes ignore letter case, also for accented letters, and the added number counts towards the
  // maximum: 31 letters y are cut to 27 so that the four characters of " (2)" still fit. "history"
  // first becomes "history 1", which then clashes with "History 1" and ends as "history 1 (2)".
  const std::tuple<std::vector<std::string>, std::size_t, std::vector<std::string>> cases[] = {
      {{"Data", "data"}, 200, {"Data", "data (2)"}},
      {{"'Q1'", "History", "history", "[Plan]", "Sheet:1/2", "a*b?c\\d", "  ", ""}, 31,
       {"Q1", "History 1", "history 1 (2)", "_Plan_", "Sheet_1_2", "a_b_c_d", "Sheet", "Sheet (2)"}},
      {{std::string(40, 'x')}, 31, {std::string(31, 'x')}},
      {{std::string(31, 'y'), std::string(31, 'y')}, 31, {std::string(31, 'y'), std::string(27, 'y') + " (2)"}},
      {{std::string(250, 'z')}, 200, {std::string(200, 'z')}},
      {{"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}, 31, {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9 (2)"}},
  };
  for (const auto& [names, maximum, want] : cases) {
    // The set carries names from one call to the next within a case, so the order of the names
    // decides which one gets the number.
    std::unordered_set<std::string> used;
    std::vector<std::string> got;
    for (const auto& n : names) got.push_back(workbook_sheet_name(n, used, maximum));
    EXPECT_EQ(got, want);
  }
  // A header is row 0 with at least one text cell and otherwise empty ones; a number, a later row
  // or a row of empty cells rules it out.
  EXPECT_TRUE(header_row(0, Row{std::string("Name"), TableCell{}, std::string("Age")}));
  EXPECT_FALSE(header_row(0, Row{std::string("Name"), 42.0}));
  EXPECT_FALSE(header_row(1, Row{std::string("Name")}));
  EXPECT_FALSE(header_row(0, Row{TableCell{}}));
}

TEST(OdsXml, CellPieces) {
  // ODF readers fold runs of spaces, so the first space stays and the rest become a counted
  // element: three spaces give one space and a count of 2.
  const std::pair<std::string, std::string> paragraphs[] = {
      {"a  b   c", "<text:p>a <text:s text:c=\"1\"/>b <text:s text:c=\"2\"/>c</text:p>"},
      {"one\ntwo", "<text:p>one</text:p><text:p>two</text:p>"},
      {"1 < 2 & 3", "<text:p>1 &lt; 2 &amp; 3</text:p>"},
  };
  for (const auto& [text, want] : paragraphs) {
    std::string xml;
    write_ods_paragraphs(xml, text);
    EXPECT_EQ(xml, want) << text;
  }
  // A raw line break in an attribute would be read back as a space, so it is written as a
  // character reference.
  EXPECT_EQ(escape_ods_attribute("1 < 2 & \"3\"\nx"), "1 &lt; 2 &amp; &quot;3&quot;&#10;x");
  // U+FFFE, U+FFFF and controls are not XML characters: dropped.
  EXPECT_EQ(escape_ods_attribute("a\xEF\xBF\xBE" "b\xEF\xBF\xBF" "c\x01" "d\xEF\xBF\xBD"), "abcd\xEF\xBF\xBD");
  // Hours do not wrap at a day: 90061.5 seconds are 25 hours (90000), 1 minute and 1.5 seconds. A
  // whole number of seconds gets no fraction.
  EXPECT_EQ(ods_time_value(90061.5), "PT25H01M01.500S");
  EXPECT_EQ(ods_time_value(25689), "PT07H08M09S");
  // These lengths in bytes pin the fixed parts; an edit that changes a length must change its
  // number here too.
  EXPECT_EQ(ods_manifest_xml().size(), 477u);
  EXPECT_EQ(ods_styles_xml().size(), 149u);
  EXPECT_EQ(ods_content_head().size(), 2102u);
}

class SheetWriters : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) const { return home_.tmp() / name; }
  // The script runs in the temporary folder, so it can name files without a path. EXPECT_EQ does
  // not stop the test, so after a failure the caller still gets the output.
  std::string python(const std::string& script) {
    write_file(home_.tmp() / "check.py", script);
    auto r = sh("cd " + q(home_.tmp()) + " && /usr/bin/python3 check.py");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  TestHome home_;
};

TEST_F(SheetWriters, OdsPackageAndCells) {
  auto writer = OdsTableWriter::create(path("t.ods"));
  ASSERT_TRUE(writer.ok()) << writer.error();
  // Three empty rows between filled ones become one row repeated 3 times, while the two at the end
  // leave no trace. The second sheet has no rows and a name that differs from the first in case
  // alone.
  const std::vector<SheetFeed> sheets = {
      {"Data",
       {Row{std::string("Name"), std::string("Age")},
        Row{1.0, TableCell{}, std::string("x")},
        Row{},
        Row{},
        Row{},
        Row{0.1 + 0.2, true, TableDuration{90061.5}, when(1899, 12, 30, 7, 8, 9, 0, DateTimeKind::Time),
            when(2024, 3, 5, 7, 8, 9, 40, DateTimeKind::DateTime), when(2024, 3, 5, 0, 0, 0, 0, DateTimeKind::Date),
            std::nan(""), TableError{"#N/A"}, std::string("a\nb")},
        Row{},
        Row{}}},
      {"data", {}},
  };
  ASSERT_TRUE(feed(**writer, sheets).ok());
  writer->reset();
  auto out = python(R"(
import zipfile
z = zipfile.ZipFile("t.ods")
print([(i.filename, i.compress_type, len(i.extra)) for i in z.infolist()])
print(z.read("mimetype"))
open("content.xml", "wb").write(z.read("content.xml"))
)");
  // In this listing 0 means stored and 8 deflated. The mimetype entry must come first,
  // uncompressed and without an extra field, so that programs can recognise the file type from
  // bytes near its start.
  EXPECT_NE(out.find("[('mimetype', 0, 0), ('META-INF/manifest.xml', 8, 0), ('styles.xml', 8, 0), ('content.xml', 8, 0)]"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("b'application/vnd.oasis.opendocument.spreadsheet'"), std::string::npos) << out;
  auto lint = sh("xmllint --noout " + q(path("content.xml")));
  EXPECT_EQ(lint.status, 0) << lint.out;
  const std::string content = read_file(path("content.xml"));
  const std::string body = content.substr(ods_content_head().size());
  // Numbers keep full precision in the value attribute and a rounded form in the shown text: 0.1 +
  // 0.2 gives 0.30000000000000004 and 0.3. NaN and error values become strings. The header style
  // ce5 goes to the first row, not to the x in the second. A sheet without rows still gets one
  // column and one empty cell.
  EXPECT_EQ(body,
            "<table:table table:name=\"Data\"><table:table-column table:number-columns-repeated=\"9\"/>"
            "<table:table-row>"
            "<table:table-cell office:value-type=\"string\" office:string-value=\"Name\" table:style-name=\"ce5\"><text:p>Name</text:p></table:table-cell>"
            "<table:table-cell office:value-type=\"string\" office:string-value=\"Age\" table:style-name=\"ce5\"><text:p>Age</text:p></table:table-cell>"
            "</table:table-row><table:table-row>"
            "<table:table-cell office:value-type=\"float\" office:value=\"1\"><text:p>1</text:p></table:table-cell>"
            "<table:table-cell table:number-columns-repeated=\"1\"/>"
            "<table:table-cell office:value-type=\"string\" office:string-value=\"x\"><text:p>x</text:p></table:table-cell>"
            "</table:table-row>"
            "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell/></table:table-row>"
            "<table:table-row>"
            "<table:table-cell office:value-type=\"float\" office:value=\"0.30000000000000004\"><text:p>0.3</text:p></table:table-cell>"
            "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"><text:p>TRUE</text:p></table:table-cell>"
            "<table:table-cell office:value-type=\"time\" office:time-value=\"PT25H01M01.500S\" table:style-name=\"ce4\"><text:p>25:01:01.500</text:p></table:table-cell>"
            "<table:table-cell office:value-type=\"time\" office:time-value=\"PT07H08M09S\" table:style-name=\"ce3\"><text:p>07:08:09</text:p></table:table-cell>"
            "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-03-05T07:08:09.040\" table:style-name=\"ce2\"><text:p>2024-03-05 07:08:09.040</text:p></table:table-cell>"
            "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-03-05\" table:style-name=\"ce1\"><text:p>2024-03-05</text:p></table:table-cell>"
            "<table:table-cell office:value-type=\"string\" office:string-value=\"NaN\"><text:p>NaN</text:p></table:table-cell>"
            "<table:table-cell office:value-type=\"string\" office:string-value=\"#N/A\"><text:p>#N/A</text:p></table:table-cell>"
            "<table:table-cell office:value-type=\"string\" office:string-value=\"a&#10;b\"><text:p>a</text:p><text:p>b</text:p></table:table-cell>"
            "</table:table-row></table:table>"
            "<table:table table:name=\"data (2)\"><table:table-column table:number-columns-repeated=\"1\"/>"
            "<table:table-row><table:table-cell/></table:table-row></table:table>"
            "</office:spreadsheet></office:body></office:document-content>");

  // No sheet at all still gives a valid spreadsheet with Sheet1.
  auto empty = OdsTableWriter::create(path("e.ods"));
  ASSERT_TRUE(empty.ok());
  ASSERT_TRUE((*empty)->finish().ok());
  empty->reset();
  EXPECT_NE(python("import zipfile\nprint(zipfile.ZipFile('e.ods').read('content.xml').decode())")
                .find("<table:table table:name=\"Sheet1\">"),
            std::string::npos);
}

// Both requests are one past a limit, 1048576 rows or 16384 columns, and begin_sheet refuses them
// before a row is given.
TEST_F(SheetWriters, TooBigSheetsAreRefusedByBoth) {
  auto ods = OdsTableWriter::create(path("big.ods"));
  ASSERT_TRUE(ods.ok());
  auto refused = (*ods)->begin_sheet("Big", 1048577, 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "This sheet is too big for a spreadsheet file.\nBig: 1048577 rows, 1 columns");
  auto xlsx = XlsxTableWriter::create(path("big.xlsx"));
  ASSERT_TRUE(xlsx.ok());
  auto wide = (*xlsx)->begin_sheet("Wide", 1, 16385);
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error(), "This sheet is too big for a spreadsheet file.\nWide: 1 rows, 16385 columns");
  xlsx->reset();
  EXPECT_FALSE(fs::exists(path("big.xlsx")));  // a dropped XLSX writer writes nothing
}

TEST_F(SheetWriters, XlsxCellsFormatsAndWidths) {
  auto writer = XlsxTableWriter::create(path("t.xlsx"));
  ASSERT_TRUE(writer.ok()) << writer.error();
  std::vector<SheetFeed> sheets = {
      {"Sheet:1/2",
       {Row{std::string("Name"), std::string("A rather long header text")},
        Row{std::string("Name"), 1.5},
        Row{when(2024, 3, 5, 0, 0, 0, 0, DateTimeKind::Date), when(1899, 12, 31, 0, 0, 0, 0, DateTimeKind::Date),
            when(2024, 3, 5, 7, 8, 9, 40, DateTimeKind::DateTime), when(2024, 3, 5, 7, 8, 9, 0, DateTimeKind::DateTime),
            when(1899, 12, 30, 7, 8, 9, 0, DateTimeKind::Time), TableDuration{90061.5}, std::nan(""), true,
            TableError{"#DIV/0!"}, std::string(40000, 'w'), when(2023, 2, 29, 0, 0, 0, 0, DateTimeKind::Date)}}},
      {"Mixed", {Row{std::string("Name"), 42.0}}},
  };
  SheetFeed large{"Large", {}};
  for (int i = 0; i < 20001; ++i) large.rows.push_back(Row{std::string("a fairly long text in every row"), double(i)});
  sheets.push_back(std::move(large));
  ASSERT_TRUE(feed(**writer, sheets).ok());
  writer->reset();
  // JSON cannot hold Python dates, so value() turns dates and times into ISO text and durations
  // into days. The four prints give one line each, and the order must match the getline calls
  // below.
  auto out = python(R"(
import datetime, openpyxl, json
wb = openpyxl.load_workbook("t.xlsx")
print(json.dumps(wb.sheetnames))
ws = wb["Sheet_1_2"]
def value(v):
    if isinstance(v, datetime.timedelta): return v.total_seconds() / 86400
    return v.isoformat() if hasattr(v, "isoformat") else v
print(json.dumps([[value(c.value), c.number_format, c.font.b] for c in ws[3]]))
print(json.dumps([ws["A1"].font.b, ws["A2"].font.b, wb["Mixed"]["A1"].font.b, ws["B2"].value]))
print(json.dumps([ws.column_dimensions["B"].width > 20, wb["Large"].column_dimensions["A"].width == 13,
                  wb["Large"].max_row]))
)");
  std::istringstream lines(out);
  std::string names, row, bold, widths;
  std::getline(lines, names), std::getline(lines, row), std::getline(lines, bold), std::getline(lines, widths);
  EXPECT_EQ(names, R"(["Sheet_1_2", "Mixed", "Large"])") << out;
  // With exceptions turned off, a line that is not JSON gives a discarded value, so the next check
  // fails with the script's output instead of throwing.
  auto cells = nlohmann::json::parse(row, nullptr, false);
  ASSERT_TRUE(cells.is_array()) << out;
  ASSERT_EQ(cells.size(), 11u) << out;
  EXPECT_EQ(cells[0], nlohmann::json::parse(R"(["2024-03-05T00:00:00", "yyyy-mm-dd", false])"));
  // This early date arrives as text in the General format; a real date cell would have come back
  // with a time part, like the one before it.
  EXPECT_EQ(cells[1], nlohmann::json::parse(R"(["1899-12-31", "General", false])"));
  EXPECT_EQ(cells[2][1], "yyyy-mm-dd hh:mm:ss.000");
  EXPECT_EQ(cells[2][0], "2024-03-05T07:08:09.040000");
  EXPECT_EQ(cells[3][1], "yyyy-mm-dd hh:mm:ss");
  EXPECT_EQ(cells[4][1], "hh:mm:ss");
  // The brackets let the hours run past 24. The stored value is in days: 90061.5 / 86400 is about
  // 1.0424.
  EXPECT_EQ(cells[5][1], "[h]:mm:ss");
  EXPECT_NEAR(cells[5][0].get<double>(), 1.0423784722222222, 1e-12);
  EXPECT_EQ(cells[6][0], "NaN");
  EXPECT_EQ(cells[7][0], true);
  EXPECT_EQ(cells[8][0], "#DIV/0!");
  // An XLSX cell holds at most 32767 characters, so the text of 40000 is cut.
  EXPECT_EQ(cells[9][0].get<std::string>().size(), 32767u);
  EXPECT_EQ(cells[10][0], "2023-02-29");  // not a calendar date: its text
  // A1 is bold because the first row is all text. A2 has the same text in the second row, and A1
  // of Mixed stands beside 42, so neither is a header.
  EXPECT_EQ(bold, "[true, false, false, 1.5]") << out;
  // The 25-character header widens column B. In the sheet of 20001 rows no width is fitted, and
  // openpyxl then reports its default of 13.
  EXPECT_EQ(widths, "[true, true, 20001]") << out;
}

TEST(XlsxLibrary, OpenedByTheWriterNotLinked) {
  // It brings libcrypto and minizip: the programs start without them and the first workbook opens it.
  for (const fs::path& program : {fs::path(QUORLA_BINARY_DIR) / "bin/quorla-convert", fs::read_symlink("/proc/self/exe")}) {
    // ldd lists indirect dependencies too, so a library that pulls this one in would also show.
    // The second program is the running test itself, found through its /proc link.
    auto deps = sh("ldd '" + program.string() + "'");
    ASSERT_EQ(deps.status, 0) << deps.out;
    EXPECT_EQ(deps.out.find("libxlsxwriter"), std::string::npos) << program << "\n" << deps.out;
  }
}

TEST_F(SheetWriters, CsvQuotingAndWidth) {
  // A field is quoted for the delimiter in use, a quote or a line break character, so a comma
  // stays bare between tabs. A lone empty field is written as two quotes, since the record would
  // otherwise be a blank line; with two fields the delimiter already shows it.
  const std::tuple<char, std::vector<std::string>, std::string> records[] = {
      {',', {"a,b", "5\"", "plain"}, "\"a,b\",\"5\"\"\",plain\r\n"},
      {'\t', {"a,b", "x\ty"}, "a,b\t\"x\ty\"\r\n"},
      {',', {"line\nbreak", "cr\r"}, "\"line\nbreak\",\"cr\r\"\r\n"},
      {',', {""}, "\"\"\r\n"},
      {',', {"", ""}, ",\r\n"},
  };
  for (const auto& [delimiter, fields, want] : records) {
    auto w = open_csv_writer(path("r.csv"), delimiter);
    ASSERT_TRUE(w.ok()) << w.error();
    for (const auto& f : fields) ASSERT_TRUE((*w)->field(f).ok());
    ASSERT_TRUE((*w)->end_record().ok());
    ASSERT_TRUE((*w)->finish().ok());
    // The three bytes in front are the UTF-8 byte order mark. The loop reuses r.csv, so a new
    // writer has to replace the old content.
    EXPECT_EQ(read_file(path("r.csv")), "\xEF\xBB\xBF" + want) << want;
  }

  // Rows are padded to the longest one, here 3 cells, so the single 1 gets two delimiters after
  // it.
  SheetTable sheet{"S", {Row{1.0}, Row{std::string("x"), TableCell{}, true}}};
  ASSERT_TRUE(write_sheet_csv(path("s.csv"), sheet, ',', null_job_context()).ok());
  EXPECT_EQ(read_file(path("s.csv")), "\xEF\xBB\xBF" "1,,\r\nx,,TRUE\r\n");
  // A width of 0 still gives one empty field per row, hence the quotes; a sheet without rows, as
  // in N below, leaves just the mark.
  SheetTable blank{"B", {Row{}, Row{}}};
  ASSERT_TRUE(write_sheet_csv(path("b.csv"), blank, ',', null_job_context()).ok());
  EXPECT_EQ(read_file(path("b.csv")), "\xEF\xBB\xBF\"\"\r\n\"\"\r\n");
  ASSERT_TRUE(write_sheet_csv(path("n.csv"), SheetTable{"N", {}}, ',', null_job_context()).ok());
  EXPECT_EQ(read_file(path("n.csv")), "\xEF\xBB\xBF");
  auto refused = open_csv_writer(home_.root() / "no" / "such" / "x.csv", ',');
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("Could not save here.\n")) << refused.error();
}

}  // namespace
}  // namespace quorla

// Spreadsheets to PDF: the "/data.json" of the sheets (widths, landscape and scale, header test,
// trimming, the shared cell budget and its notes) as tables of cases, and whole conversions through
// the driver checked with pdftotext, pdfinfo, pdffonts and qpdf.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/budgets.h"
#include "core/file_kinds.h"
#include "doc/convert.h"
#include "doc/sheet_pdf.h"
#include "support/driver.h"
#include "support/fixture_folder.h"

namespace quorla {
namespace {

using namespace quorla::testing;
namespace fs = std::filesystem;

WorkbookSheet sheet_of(std::vector<std::vector<std::string>> texts, std::string name = "S") {
  WorkbookSheet s;
  s.name = std::move(name);
  for (auto& row : texts) {
    std::vector<SheetCellText> cells;
    for (auto& t : row) cells.push_back({t, looks_numeric(t)});
    s.rows.push_back(std::move(cells));
  }
  s.range_rows = s.rows.size();
  return s;
}

nlohmann::json data_of(std::vector<WorkbookSheet> sheets, bool letter = false) {
  const std::string text = make_workbook_data(sheets, letter).value();
  if (text.empty()) return nullptr;
  return nlohmann::json::parse(text);
}

WorkbookSheet grid(std::size_t rows, std::size_t cols, const std::string& text) {
  return sheet_of(std::vector<std::vector<std::string>>(rows, std::vector<std::string>(cols, text)));
}

TEST(SheetPdfData, WidthsOrientationAndSize) {
  struct Case {
    const char* what;
    WorkbookSheet sheet;
    bool letter;
    std::vector<double> widths;  // the first ones
    bool land;
    double size;
  };
  const std::string long_text(60, 'x');
  Case cases[] = {
      {"one long text", sheet_of({{long_text}}), false, {245.5}, false, 10},
      {"empty, three and four characters", sheet_of({{"", "abc", "abcd", "z"}}), false, {24, 24, 28.2}, false, 10},
      {"the longest line of a cell", sheet_of({{"ab\r\nabcdef\nabc"}}), false, {38.8}, false, 10},
      {"wider than portrait, fits landscape", grid(1, 3, std::string(40, 'w')), false, {219}, true, 10},
      {"A4 portrait is too narrow", sheet_of({{std::string(45, 'w'), std::string(42, 'w'), "w"}}), false, {245.5, 229.6}, true, 10},
      {"letter portrait is wider", sheet_of({{std::string(45, 'w'), std::string(42, 'w'), "w"}}), true, {245.5, 229.6}, false, 10},
      {"wider than landscape is scaled", grid(1, 4, std::string(40, 'w')), false, {185.3}, true, 8.5},
      {"200 short columns", grid(1, 200, "ab"), false, {3.7}, true, 5},
  };
  for (auto& c : cases) {
    auto d = data_of({c.sheet}, c.letter);
    ASSERT_FALSE(d.is_null()) << c.what;
    const auto& s = d["sheets"][0];
    for (std::size_t i = 0; i < c.widths.size(); ++i) EXPECT_DOUBLE_EQ(s["widths"][i].get<double>(), c.widths[i]) << c.what;
    EXPECT_EQ(s["land"], c.land) << c.what;
    EXPECT_DOUBLE_EQ(s["size"].get<double>(), c.size) << c.what;
    EXPECT_EQ(d["paper"], c.letter ? "us-letter" : "a4");
  }
  // The text as the template reads it: compact, keys sorted, cells as [text, "r" | "l"].
  const std::string text = [] {
    std::vector<WorkbookSheet> s{sheet_of({{"Name", "Qty"}, {"pen", "3"}}, "Stock")};
    return make_workbook_data(s, false).value();
  }();
  EXPECT_TRUE(text.starts_with("{\"fonts\":[\"Calibri\",\"Carlito\",\"Arial\",\"Liberation Sans\",")) << text;
  EXPECT_NE(text.find("\"sheets\":[{\"hdr\":1,\"land\":false,\"name\":\"Stock\",\"note\":null,"
                      "\"rows\":[[[\"Name\",\"l\"],[\"Qty\",\"l\"]],[[\"pen\",\"l\"],[\"3\",\"r\"]]],\"size\":10.0,"
                      "\"widths\":[28.2,24.0]}]"),
            std::string::npos)
      << text;
}

TEST(SheetPdfData, HeaderTrimAndBudget) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> rows;
    int hdr;
  } cases[] = {
      {"texts over a number", {{"a", "b"}, {"x", "1"}}, 1},
      {"a number in the first row", {{"a", "2"}, {"x", "1"}}, 0},
      {"fewer than half filled", {{"a", "", ""}, {"1", "1", "1"}}, 0},
      {"half filled, white space counts", {{"a", " ", "", ""}, {"1", "1", "1", "1"}}, 1},
      {"no number in the second row", {{"a", "b"}, {"x", "y"}}, 0},
      {"one row", {{"a", "b"}}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(data_of({sheet_of(c.rows)})["sheets"][0]["hdr"], c.hdr) << c.what;

  // Trailing blank rows and columns go (spaces are blank); inner blank rows stay.
  auto s = sheet_of({{"a", "", " "}, {"", "", ""}, {"b", "c"}, {" ", "  "}, {""}});
  ASSERT_TRUE(trim_sheet(s));
  ASSERT_EQ(s.rows.size(), 3u);
  for (const auto& row : s.rows) EXPECT_EQ(row.size(), 2u);
  auto blank = sheet_of({{" ", ""}, {"\t"}});
  EXPECT_FALSE(trim_sheet(blank));
  EXPECT_TRUE(data_of({sheet_of({{" "}}), sheet_of({{""}})}).is_null());

  // The budget is shared: 15000 rows of the first sheet, then the floor of 50 rows.
  auto d = data_of({grid(20000, 10, "1"), grid(200, 10, "2"), grid(20, 10, "3")});
  EXPECT_EQ(d["sheets"][0]["rows"].size(), 15000u);
  EXPECT_EQ(d["sheets"][0]["note"], "Only the first 15000 of 20000 rows are shown.");
  EXPECT_EQ(d["sheets"][1]["note"], "Only the first 50 of 200 rows are shown.");
  EXPECT_EQ(d["sheets"][2]["note"], nullptr);
  // Rows that reading already left out count in the note.
  auto read_cut = grid(50, 1, "v");
  read_cut.range_rows = 1048576;
  EXPECT_EQ(data_of({read_cut})["sheets"][0]["note"], "Only the first 50 of 1048576 rows are shown.");
}

TEST(SheetPdfData, WhatTheHelperIsHandedStaysWithinItsCeiling) {
  // The floor of 50 rows lets later sheets through until the cells in all reach the ceiling; a sheet
  // that cannot print its first row after that is too big.
  std::vector<WorkbookSheet> fits{grid(400, 400, "1"), grid(100, 400, "2"), grid(100, 400, "3"), grid(100, 400, "4")};
  auto made = make_workbook_data(fits, false);
  ASSERT_TRUE(made.ok()) << made.error();
  auto d = nlohmann::json::parse(*made);
  EXPECT_EQ(d["sheets"][0]["rows"].size(), 375u);  // the budget: 150,000 cells
  EXPECT_EQ(d["sheets"][1]["rows"].size(), 50u);   // the floor: 50 rows of 400 more
  EXPECT_EQ(d["sheets"][2]["rows"].size(), 50u);
  EXPECT_EQ(d["sheets"][3]["rows"].size(), 25u);   // what the ceiling leaves
  EXPECT_EQ((375u + 50u + 50u + 25u) * 400, kSheetPdfCellCeiling);
  std::vector<WorkbookSheet> beyond{grid(400, 400, "1"), grid(100, 400, "2"), grid(100, 400, "3"),
                                    grid(100, 400, "4"), grid(2, 2, "5")};
  EXPECT_EQ(make_workbook_data(beyond, false).error(), "This file is too big to convert.");
  // Characters: rows stop before the one that would pass the budget; a first row past it is too big.
  const std::vector<std::string> half(100, std::string(kTypesetTextChars / 200, 'x'));
  auto texts = data_of({sheet_of({half, half, {"one more"}})});
  EXPECT_EQ(texts["sheets"][0]["rows"].size(), 2u);
  EXPECT_EQ(texts["sheets"][0]["note"], "Only the first 2 of 3 rows are shown.");
  std::vector<WorkbookSheet> one_row{sheet_of({std::vector<std::string>(200, std::string(kTypesetTextChars / 200 + 1, 'x'))})};
  EXPECT_EQ(make_workbook_data(one_row, false).error(), "This file is too big to convert.");
  // So is a range of which reading could build no row.
  WorkbookSheet unread;
  unread.range_rows = 1;
  std::vector<WorkbookSheet> wide{std::move(unread)};
  EXPECT_EQ(make_workbook_data(wide, false).error(), "This file is too big to convert.");
}

// A text longer than a cell holds is printed cut to its first 32,767 characters (not bytes), and the
// note says so beside any rows note; a cell of one character more than that is cut, one of exactly
// that many is not.
TEST(SheetPdfData, TextsLongerThanACellHoldsArePrintedCut) {
  const std::string longest(kSheetCellChars, 'a');
  std::string accented;
  for (std::uint64_t i = 0; i <= kSheetCellChars; ++i) accented += "\u00e9";
  auto one = data_of({sheet_of({{longest + "b"}, {longest}})});
  const std::string first = one["sheets"][0]["rows"][0][0][0];
  EXPECT_EQ(first.find('b'), std::string::npos);
  EXPECT_EQ(static_cast<std::uint64_t>(std::count(first.begin(), first.end(), 'a')), kSheetCellChars);
  EXPECT_EQ(one["sheets"][0]["note"], "One cell is cut to its first 32767 characters.");
  auto two = data_of({sheet_of({{accented, "x"}, {"y", accented}})});
  const std::string cut = two["sheets"][0]["rows"][0][0][0];
  std::size_t kept = 0;  // the text carries marks where a line may break besides its letters
  for (std::size_t at = 0; (at = cut.find("\u00e9", at)) != std::string::npos; at += 2) ++kept;
  EXPECT_EQ(kept, kSheetCellChars);
  EXPECT_EQ(two["sheets"][0]["note"], "2 cells are cut to their first 32767 characters.");
  EXPECT_TRUE(data_of({sheet_of({{longest}})})["sheets"][0]["note"].is_null());
  // Beside the rows note, only the cells of the rows printed count.
  WorkbookSheet rows = grid(20000, 10, "1");
  rows.rows[0][0].text = longest + "b";
  rows.rows[19999][0].text = longest + "b";
  EXPECT_EQ(data_of({rows})["sheets"][0]["note"],
            "Only the first 15000 of 20000 rows are shown. One cell is cut to its first 32767 characters.");
}

TEST(SheetPdfData, PiecesCarryASheetOnWithItsHeader) {
  // Two sheets: 250 rows of 4 columns under a header row, then a small one; pieces of 400 cells.
  std::vector<std::vector<std::string>> rows{{"Name", "A", "B", "C"}};
  for (int r = 1; r < 250; ++r) rows.push_back({"row " + std::to_string(r), "1", "2", "3"});
  std::vector<WorkbookSheet> sheets{sheet_of(rows, "Big"), sheet_of({{"x", "y"}, {"z", "w"}}, "Small")};
  auto layout = lay_out_workbook(sheets, false);
  ASSERT_TRUE(layout.ok());
  const auto pieces = split_workbook_data(layout->data, 400);
  ASSERT_EQ(pieces.size(), 3u);
  std::vector<std::string> printed;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto d = nlohmann::json::parse(pieces[i]);
    EXPECT_EQ(d["paper"], "a4");
    std::size_t cells = 0;
    for (const auto& s : d["sheets"]) {
      const bool cont = s.value("cont", false);
      EXPECT_EQ(cont, i > 0 && s["name"] == "Big") << i;
      if (s["name"] == "Big") EXPECT_EQ(s["rows"][0][0][0], "Name") << "the header heads every piece";
      for (std::size_t r = cont ? 1 : 0; r < s["rows"].size(); ++r) printed.push_back(s["rows"][r][0][0]);
      cells += s["rows"].size() * s["widths"].size();
    }
    EXPECT_LE(cells, 400u) << i;
  }
  // Every row once, in order: 250 of the big sheet, 2 of the small one (which shares the last piece).
  ASSERT_EQ(printed.size(), 252u);
  EXPECT_EQ(printed[249], "row 249");
  EXPECT_EQ(printed[250], "x");
  // A piece that stops inside a sheet marks its last rows; the next may start at any row of it.
  auto piece = make_workbook_piece(layout->data, {}, 400, 30);
  EXPECT_EQ(piece.end.sheet, 0u);
  EXPECT_EQ(piece.end.row, 100u);  // 100 rows of 4 cells, the header among them
  EXPECT_EQ(piece.last_first_row, 1u);
  EXPECT_EQ(piece.last_body_rows, 99u);
  EXPECT_EQ(piece.marked, 30u);
  EXPECT_EQ(nlohmann::json::parse(piece.data)["sheets"][0]["mark"], 30);
  auto next = make_workbook_piece(layout->data, {0, 60}, 400, 30);
  const auto part = nlohmann::json::parse(next.data)["sheets"][0];
  EXPECT_EQ(part["cont"], true);
  EXPECT_EQ(part["rows"][1][0][0], "row 60");
  EXPECT_EQ(next.end.row, 159u);
  EXPECT_EQ(next.last_first_row, 60u);
  auto end = make_workbook_piece(layout->data, {0, 200}, 400, 30);
  EXPECT_EQ(end.end.sheet, 2u);
  EXPECT_EQ(end.marked, 0u);  // the last piece: nothing follows it
  // A row wider than a piece still goes, alone.
  std::vector<WorkbookSheet> wide{grid(2, 500, "w")};
  EXPECT_EQ(split_workbook_data(lay_out_workbook(wide, false)->data, 400).size(), 2u);
  // What the result says: the one cut sheet's note, or each with its sheet's name.
  EXPECT_EQ(workbook_note({{"Data", "Only the first 5 of 9 rows are shown."}}), "Only the first 5 of 9 rows are shown.");
  EXPECT_EQ(workbook_note({{"A", "Only the first 5 of 9 rows are shown."}, {"B", "Only the first 50 of 60 rows are shown."}}),
            "A: Only the first 5 of 9 rows are shown. B: Only the first 50 of 60 rows are shown.");
  EXPECT_EQ(workbook_note({}), "");
}

class SheetPdf : public FixtureFolderTest {
 protected:
  void SetUp() override { use_a4_locale(); }
  nlohmann::json drop(const std::string& args) {
    auto run = run_driver(home, args);
    auto result = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(result.is_discarded()) << run.out << run.err;
    return result;
  }
  static std::string message_of(const nlohmann::json& r) {
    const std::string detail = r.value("detail", "");
    return r.value("message", "") + (detail.empty() ? "" : "\n" + detail);
  }
  std::string out(const std::string& command) { return shell("cd " + q(dir()) + " && LC_ALL=C.UTF-8 " + command, true).out; }
  void pdf_of(const std::string& name) {
    auto r = drop("--no-office PDF " + q(dir() / name));
    ASSERT_EQ(r.value("ok", false), true) << name << ": " << r.dump();
    const fs::path pdf = dir() / (fs::path(name).stem().string() + ".pdf");
    ASSERT_EQ(shell("qpdf --check " + q(pdf)).status, 0) << name;
  }
};

TEST_F(SheetPdf, DelimitedTextThroughTheDriver) {
  python(R"(
with open('stock.csv', 'w') as f:
    f.write('Item,Count,Price\n')
    for i in range(150): f.write('item %d,%d,%d.25\n' % (i, i * 3, i))
open('semi.csv', 'w').write('a;b;c,d\n1;2;3\n')
open('tabs.tsv', 'w').write('x;y,z\tw\n5\t6\n')
with open('wide.csv', 'w') as f:
    for r in range(3): f.write(','.join('a long text in column %d row %d' % (c, r) for c in range(30)) + '\n')
)");
  pdf_of("stock.csv");
  const std::string all = out("pdftotext -layout stock.pdf -");
  for (const char* cell : {"Item", "item 0", "item 149", "447", "149.25"}) EXPECT_NE(all.find(cell), std::string::npos) << cell;
  EXPECT_NE(out("pdffonts stock.pdf").find("Carlito-Bold"), std::string::npos) << out("pdffonts stock.pdf");
  EXPECT_NE(out("pdftotext -f 2 -l 2 stock.pdf -").find("Price"), std::string::npos);
  EXPECT_NE(out("pdfinfo stock.pdf").find("Creator:         Quorla"), std::string::npos);

  pdf_of("semi.csv");
  EXPECT_NE(out("pdftotext -layout semi.pdf -").find("c,d"), std::string::npos) << out("pdftotext -layout semi.pdf -");
  pdf_of("tabs.tsv");
  EXPECT_NE(out("pdftotext -layout tabs.pdf -").find("x;y,z"), std::string::npos);
  pdf_of("wide.csv");
  EXPECT_NE(out("pdfinfo wide.pdf").find("841.89 x 595.276 pts (A4)"), std::string::npos) << out("pdfinfo wide.pdf");
}

TEST_F(SheetPdf, WhatTheHelperCannotBeHandedIsTooBigAndLeavesNothing) {
  python(R"(
open('wide.csv', 'w').write('x,' * 250000 + 'end\n')
open('field.csv', 'w').write(','.join(['y' * 25001] * 200) + '\n')
)");
  for (const char* name : {"wide.csv", "field.csv"}) {
    auto r = drop("--no-office PDF " + q(dir() / name));
    EXPECT_EQ(message_of(r), "This file is too big to convert.") << name;
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"field.csv", "home", "make.py", "run", "tmp", "wide.csv"}));
}

TEST_F(SheetPdf, WorkbooksThroughTheDriver) {
  python(R"(
import datetime, openpyxl
wb = openpyxl.Workbook()
ws = wb.active; ws.title = "Shown"
ws.append(["When", "Amount", "Big", "Span"])
ws.append([datetime.datetime(2023, 3, 15, 12, 0), 12345678.9, 1e15, 1.5]); ws["D2"].number_format = "[h]:mm"
hidden = wb.create_sheet("Hidden"); hidden["A1"] = "secret text"; hidden.sheet_state = "hidden"
wb.save("book.xlsx")
blank = openpyxl.Workbook(); blank.active["B3"] = "   "; blank.save("blank.xlsx")
far = openpyxl.Workbook(); far.active["A1"] = "corner"; far.active["XFD1048576"] = 2; far.save("far.xlsx")
)");
  pdf_of("book.xlsx");
  const std::string text = out("pdftotext -layout book.pdf -");
  for (const char* cell : {"Shown", "2023-03-15 12:00", "1.234568e7", "1000000000000000", "36:00"})
    EXPECT_NE(text.find(cell), std::string::npos) << cell << "\n" << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(out("pdfinfo book.pdf").find("CreationDate"), std::string::npos);

  EXPECT_EQ(message_of(drop("--no-office PDF " + q(dir() / "blank.xlsx"))), "This spreadsheet is empty.");
  write_text(dir() / "locked.xlsx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'));
  // A compound file's signature under a workbook package's name holds no encryption header.
  EXPECT_EQ(message_of(drop("--no-office PDF " + q(dir() / "locked.xlsx"))), "This spreadsheet could not be read.\ncompound file: bad sector size");
  pdf_of("far.xlsx");
  EXPECT_NE(out("pdftotext far.pdf -").find("Only the first 1 of 1048576 rows are shown."), std::string::npos);

  // XLSB drops are sheets: offered the sheet targets and converted.
  EXPECT_EQ(kind_of_path("book.xlsb"), FileKind::sheet);
  run("/usr/bin/python3 " + std::string(QUORLA_SOURCE_DIR) + "/tests/data/make_workbooks.py xlsb >/dev/null");
  fs::rename(dir() / "xlsb" / "book.xlsb", dir() / "binary.xlsb");
  pdf_of("binary.xlsb");
  EXPECT_NE(out("pdftotext binary.pdf -").find("inline"), std::string::npos);
  auto csv = drop("CSV " + q(dir() / "binary.xlsb"));
  ASSERT_EQ(csv.value("ok", false), true) << csv.dump();
}

TEST_F(SheetPdf, AFullBudgetOfCellsInPiecesWithItsNoteInTheResult) {
  // 15,100 rows of 10 columns of numbers: the first 15,000 rows (150,000 cells) are printed.
  python(R"(
import random
random.seed(3)
with open('big.csv', 'w') as f:
    f.write(','.join('Col %d' % c for c in range(10)) + '\n')
    for r in range(1, 15100): f.write(','.join('%d.%02d' % (r, c) if c == 0 else '%.2f' % random.uniform(0, 1e5) for c in range(10)) + '\n')
open('cell.csv', 'w').write('Name,Notes\nlong,' + 'L' * 150 + '\ntabbed,"left\tright"\n')
)");
  auto r = drop("--no-office PDF " + q(dir() / "big.csv"));
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  EXPECT_EQ(r.value("message", ""), "Saved big.pdf. Only the first 15000 of 15100 rows are shown.");
  ASSERT_EQ(shell("qpdf --check " + q(dir() / "big.pdf")).status, 0);
  const std::string text = out("pdftotext big.pdf -");
  for (const char* cell : {"Only the first 15000 of 15100 rows are shown.", "1.00", "7500.00", "14999.00"})
    EXPECT_NE(text.find(cell), std::string::npos) << cell;
  EXPECT_EQ(text.find("15000.00"), std::string::npos);
  // The header heads every page, the name and the note only the first.
  const std::string info = out("pdfinfo big.pdf");
  const auto pages = std::stoi(info.substr(info.find("Pages:") + 6));
  EXPECT_GT(pages, 250);
  const std::string last = out("pdftotext -f " + std::to_string(pages) + " -l " + std::to_string(pages) + " big.pdf -");
  EXPECT_NE(last.find("Col 9"), std::string::npos) << last;
  EXPECT_EQ(last.find("Only the first"), std::string::npos) << last;
  EXPECT_NE(last.find("14999.00"), std::string::npos) << last;
  // Every row once and in order, and no page but the first (name and note) and the last ends early
  // where one piece of the typesetting gave way to the next.
  write_text(dir() / "rows.py", R"(
import re, subprocess, sys
pages = int(sys.argv[1])
seen, counts = [], []
for p in range(1, pages + 1):
    text = subprocess.run(['pdftotext', '-layout', '-f', str(p), '-l', str(p), 'big.pdf', '-'], capture_output=True, text=True).stdout
    rows = [int(m) for m in re.findall(r'^\s*(\d+)\.00\s', text, re.M)]
    seen += rows
    counts.append(len(rows))
middle = set(counts[1:-1])
print('in order' if seen == list(range(1, 15000)) else 'rows: %d' % len(seen), 'even' if len(middle) == 1 else 'uneven %s' % counts)
)");
  EXPECT_EQ(out("/usr/bin/python3 rows.py " + std::to_string(pages)), "in order even\n");

  // A text longer than its column is broken inside the cell, every letter kept; a tab is space.
  pdf_of("cell.csv");
  EXPECT_TRUE(std::regex_search(out("pdftotext -layout cell.pdf -"), std::regex("left {2,}right")))
      << out("pdftotext -layout cell.pdf -");
  std::string cell = out("pdftotext cell.pdf -");
  std::erase_if(cell, [](char c) { return c == '\n' || c == ' '; });
  EXPECT_NE(cell.find(std::string(150, 'L')), std::string::npos) << cell;
}

TEST_F(SheetPdf, ASheetLongerThanCalcKeepsGoesToOurRoad) {
  // Calc keeps 1,048,576 rows: two records around ten million blank lines lost the second there.
  python("open('gap.csv', 'w').write('first,record\\n' + '\\n' * 10000000 + 'last,record\\n')\n");
  auto r = drop("PDF " + q(dir() / "gap.csv"));
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  const std::string text = out("pdftotext -layout gap.pdf -");
  EXPECT_NE(text.find("first"), std::string::npos) << text;
  EXPECT_NE(text.find("last"), std::string::npos) << text;
  EXPECT_NE(out("pdfinfo gap.pdf").find("Creator:         Quorla"), std::string::npos);
}

TEST_F(SheetPdf, CalcFirstWhereInstalledAndACancelLeavesNothing) {
  python("open('n.csv', 'w').write('a,b\\n1,2\\n')\n"
         "with open('big.csv', 'w') as f:\n"
         "    for r in range(20000): f.write(','.join('r%dc%d' % (r, c) for c in range(10)) + '\\n')\n");
  auto r = drop("PDF " + q(dir() / "n.csv"));
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  const std::string info = out("pdfinfo n.pdf");
  if (info.find("Creator:         Quorla") == std::string::npos) EXPECT_NE(info.find("Calc"), std::string::npos) << info;

  auto cancel = make_cancel_flag();
  JobContext job{{[](float) {}, cancel}, std::nullopt};
  set_installed_office_apps(0);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    cancel->store(true);
  });
  auto result = convert_document(dir() / "big.csv", "PDF", job);
  canceller.join();
  EXPECT_EQ(result.error(), "Cancelled.");
  EXPECT_FALSE(fs::exists(dir() / "big.pdf"));
  for (const auto& e : fs::directory_iterator(dir())) EXPECT_FALSE(e.path().filename().string().starts_with(".~quorla"));
}

}  // namespace
}  // namespace quorla

// Spreadsheets to PDF: the "/data.json" of the sheets (widths, landscape and scale, header test,
// trimming, the shared cell budget and its notes) as tables of cases, and whole conversions through
// the driver checked with pdftotext, pdfinfo, pdffonts and qpdf.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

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

  // The budget is shared: 8000 rows of the first sheet, then the floor of 50 rows.
  auto d = data_of({grid(20000, 10, "1"), grid(200, 10, "2"), grid(20, 10, "3")});
  EXPECT_EQ(d["sheets"][0]["rows"].size(), 8000u);
  EXPECT_EQ(d["sheets"][0]["note"], "Only the first 8000 of 20000 rows are shown.");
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
  std::vector<WorkbookSheet> fits{grid(300, 400, "1"), grid(100, 400, "2")};
  auto made = make_workbook_data(fits, false);
  ASSERT_TRUE(made.ok()) << made.error();
  auto d = nlohmann::json::parse(*made);
  EXPECT_EQ(d["sheets"][0]["rows"].size(), 200u);  // the budget: 80,000 cells
  EXPECT_EQ(d["sheets"][1]["rows"].size(), 50u);   // the floor: 50 rows of 400 more
  EXPECT_EQ((200u + 50u) * 400, kSheetPdfCellCeiling);
  std::vector<WorkbookSheet> beyond{grid(300, 400, "1"), grid(100, 400, "2"), grid(2, 2, "3")};
  EXPECT_EQ(make_workbook_data(beyond, false).error(), "This file is too big to convert.");
  // Characters: rows stop before the one that would pass the budget; a first row past it is too big.
  const std::string half(kTypesetTextChars / 2, 'x');
  auto texts = data_of({sheet_of({{half}, {half}, {"one more"}})});
  EXPECT_EQ(texts["sheets"][0]["rows"].size(), 2u);
  EXPECT_EQ(texts["sheets"][0]["note"], "Only the first 2 of 3 rows are shown.");
  std::vector<WorkbookSheet> one_cell{sheet_of({{std::string(kTypesetTextChars + 1, 'x')}})};
  EXPECT_EQ(make_workbook_data(one_cell, false).error(), "This file is too big to convert.");
  // So is a range of which reading could build no row.
  WorkbookSheet unread;
  unread.range_rows = 1;
  std::vector<WorkbookSheet> wide{std::move(unread)};
  EXPECT_EQ(make_workbook_data(wide, false).error(), "This file is too big to convert.");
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
open('wide.csv', 'w').write('x,' * 130000 + 'end\n')
open('field.csv', 'w').write('"' + 'y' * 5000001 + '"\n')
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
  EXPECT_EQ(message_of(drop("--no-office PDF " + q(dir() / "locked.xlsx"))), "This workbook has a password.");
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

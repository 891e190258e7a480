// The CSV/TSV reader: delimiter choice, field typing, and the feeding contract with its progress
// and cancel cadence.
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/data_test_util.h"
#include "data/delimited.h"

namespace quorla {
namespace {

using namespace quorla::testing;

TableDateTime date_time(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, unsigned ms,
                        DateTimeKind kind) {
  return TableDateTime{y, mo, d, h, mi, s, ms, kind};
}

TEST(DelimitedFields, Typing) {
  auto number = [](double v) { return TableCell(v); };
  auto text = [](const char* t) { return TableCell(std::string(t)); };
  const std::pair<const char*, TableCell> comma[] = {
      {"007", text("007")},
      {"0.5", number(0.5)},
      {"-0", number(-0.0)},
      {"1e3", number(1000)},
      {" 42 ", number(42)},
      {"1.e3", text("1.e3")},
      {"+5", text("+5")},
      {"1 000", text("1 000")},
      {".5", text(".5")},
      {"1234567890123456", text("1234567890123456")},
      {"123456789012345", number(123456789012345.0)},
      {"1,5", text("1,5")},
      {"1e999", text("1e999")},
      {"TRUE", TableCell(true)},
      {"True ", TableCell(true)},
      {"2024-02-30", text("2024-02-30")},
      {"2024-02-29", date_time(2024, 2, 29, 0, 0, 0, 0, DateTimeKind::Date)},
      {"2024-02-29T10:15Z", date_time(2024, 2, 29, 10, 15, 0, 0, DateTimeKind::DateTime)},
      {"2024-02-29 9:05:07.5", date_time(2024, 2, 29, 9, 5, 7, 500, DateTimeKind::DateTime)},
      {"2024-02-29T00:00:00", date_time(2024, 2, 29, 0, 0, 0, 0, DateTimeKind::DateTime)},
      {"09:05:07", date_time(1899, 12, 30, 9, 5, 7, 0, DateTimeKind::Time)},
      {"09:05:07.25", date_time(1899, 12, 30, 9, 5, 7, 250, DateTimeKind::Time)},
      {"9:05:07", text("9:05:07")},
      {"09:05", text("09:05")},
      {"24:00:00", text("24:00:00")},
  };
  for (const auto& [field, cell] : comma) EXPECT_EQ(parse_delimited_field(field, false), cell) << field;
  EXPECT_EQ(parse_delimited_field("1,5", true), TableCell(1.5));
}

TEST(DelimitedText, DelimiterChoiceAndSepLine) {
  EXPECT_EQ(choose_delimiter("a;b;c\n1,5;2;3\n"), ';');
  EXPECT_EQ(choose_delimiter("\"a,b,c\";d\n"), ';');   // commas in quotes do not count
  EXPECT_EQ(choose_delimiter("a\tb\nc,d\n"), ',');      // equal scores: the earlier candidate
  EXPECT_EQ(choose_delimiter("nothing\n"), ',');
  // The line cut at 65,536 bytes plays no part: its many tabs would otherwise win.
  std::string text = "a;b\n" + std::string(65530, 'x') + std::string(40000, '\t') + "\n";
  EXPECT_EQ(choose_delimiter(text), ';');

  TestHome home;
  auto prepared = [&](const std::string& name, const std::string& bytes) {
    write_file(home.tmp() / name, bytes);
    auto d = prepare_delimited_text(home.tmp() / name);
    EXPECT_TRUE(d.ok());
    return std::make_pair(d->delimiter, d->text.substr(d->start));
  };
  EXPECT_EQ(prepared("a.csv", "sep=|\na|b\n"), std::make_pair('|', std::string("a|b\n")));
  EXPECT_EQ(prepared("b.csv", "SEP=;\r\na;b\n"), std::make_pair(';', std::string("a;b\n")));
  EXPECT_EQ(prepared("c.tsv", "a,b,c,d\ne\tf\n").first, '\t');
  EXPECT_EQ(prepared("d.tsv", "a;b\n").first, ';');
}

// Records every sink call and the progress reports between them.
struct Recorder : TableSink {
  std::vector<std::string> calls;
  std::vector<std::vector<TableCell>> rows;
  Status begin_sheet(std::string_view name, std::uint64_t rows_n, std::uint64_t cols) override {
    calls.push_back(fmt::format("begin {} {} {}", name, rows_n, cols));
    return {};
  }
  Status add_row(std::uint64_t i, std::span<const TableCell> cells) override {
    if (on_row) on_row(i);
    rows.emplace_back(cells.begin(), cells.end());
    return {};
  }
  Status end_sheet() override {
    calls.push_back("end");
    return {};
  }
  std::function<void(std::uint64_t)> on_row;
};

TEST(ReadDelimitedTable, ProgressCadenceAndCancel) {
  TestHome home;
  std::string csv;
  for (int i = 0; i < 25000; ++i) csv += std::to_string(i) + ",x\n";
  csv += ",,\n,\n";  // trailing empty records are neither counted nor delivered
  write_file(home.tmp() / "big.csv", csv);

  std::vector<float> reports;
  ProgressSink sink{[&](float f) { reports.push_back(f); }, make_cancel_flag()};
  Recorder rec;
  ASSERT_TRUE(read_delimited_table(home.tmp() / "big.csv", sink, rec).ok());
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"begin big 25000 2", "end"}));
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_FLOAT_EQ(reports[0], 0.2f);
  EXPECT_FLOAT_EQ(reports[1], 0.2f);
  EXPECT_FLOAT_EQ(reports[2], 0.5f);
  EXPECT_FLOAT_EQ(reports[3], 0.8f);

  // A cancel while row 1 is delivered is seen at row 10,000, and nothing more reaches the sink.
  Recorder cancelled;
  ProgressSink cancel_sink = null_progress_sink();
  cancelled.on_row = [&](std::uint64_t i) {
    if (i == 1) cancel_sink.cancel_flag->store(true);
  };
  auto r = read_delimited_table(home.tmp() / "big.csv", cancel_sink, cancelled);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cancelled.");
  EXPECT_EQ(cancelled.rows.size(), 10000u);
  EXPECT_EQ(cancelled.calls, std::vector<std::string>{"begin big 25000 2"});
}

TEST(ReadDelimitedTable, RaggedEmptyAndDecimalComma) {
  TestHome home;
  auto read = [&](const std::string& name, const std::string& bytes) {
    write_file(home.tmp() / name, bytes);
    Recorder rec;
    EXPECT_TRUE(read_delimited_table(home.tmp() / name, null_progress_sink(), rec).ok());
    return rec;
  };
  auto ragged = read("r.csv", "a,b\nc\n,,\nd,,\n");
  EXPECT_EQ(ragged.calls.front(), "begin r 4 2");
  ASSERT_EQ(ragged.rows.size(), 4u);
  EXPECT_EQ(ragged.rows[1], std::vector<TableCell>{std::string("c")});
  EXPECT_TRUE(ragged.rows[2].empty());
  EXPECT_EQ(ragged.rows[3], std::vector<TableCell>{std::string("d")});
  auto semi = read("s.csv", "a;b;c\n1,5;2;3\n");
  EXPECT_EQ(semi.rows[1], (std::vector<TableCell>{1.5, 2.0, 3.0}));
  auto empty = read("e.csv", "");
  EXPECT_EQ(empty.calls, (std::vector<std::string>{"begin e 0 0", "end"}));
  EXPECT_EQ(read("x.tar.gz.csv", "1\n").calls.front(), "begin x.tar.gz 1 1");
}

}  // namespace
}  // namespace quorla

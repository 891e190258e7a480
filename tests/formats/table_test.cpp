// The table model's text forms, and the CSV record reader against python's csv module.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "formats/csv_records.h"
#include "formats/table.h"
#include "support/files.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// Checks how table cells turn into text, and how the CSV reader splits records. date_time only
// shortens the first test's list of cells and expected texts. The second test has Python write
// random rows to a CSV file, read them back and save the result as JSON; the reader then goes
// through the same CSV and must give the same fields, record by record. It needs Python at
// /usr/bin/python3.
TableDateTime date_time(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, unsigned ms,
                        DateTimeKind kind) {
  return TableDateTime{y, mo, d, h, mi, s, ms, kind};
}

TEST(CellText, Table) {
  // Numbers show at most 15 significant digits, so 0.1 + 0.2, which is slightly over 0.3 as a
  // double, reads 0.3, and large or small values are written out without an exponent. Minus zero
  // loses its sign as a number, but a duration of -0.0004 seconds keeps it although it rounds to
  // zero. Hours in a duration run past a day: 90061.5 s = 25 * 3600 + 60 + 1.5, giving
  // 25:01:01.500.
  const std::pair<TableCell, const char*> cases[] = {
      {TableCell{}, ""},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3.0, "0.333333333333333"},
      {1e21, "1000000000000000000000"},
      {123.0, "123"},
      {-0.0, "0"},
      {2.5e-7, "0.00000025"},
      {1e15, "1000000000000000"},
      {-7.0, "-7"},
      {std::nan(""), "NaN"},
      {-HUGE_VAL, "-inf"},
      {std::string(" x "), " x "},
      {true, "TRUE"},
      {TableError{"#N/A"}, "#N/A"},
      {date_time(2024, 3, 5, 7, 8, 9, 40, DateTimeKind::DateTime), "2024-03-05 07:08:09.040"},
      {date_time(2024, 3, 5, 7, 8, 9, 40, DateTimeKind::Date), "2024-03-05"},
      {date_time(1899, 12, 30, 7, 8, 9, 0, DateTimeKind::Time), "07:08:09"},
      {date_time(987, 1, 2, 0, 0, 0, 0, DateTimeKind::Date), "0987-01-02"},
      {TableDuration{90061.5}, "25:01:01.500"},
      {TableDuration{-3600}, "-1:00:00"},
      {TableDuration{0.0004}, "0:00:00"},
      {TableDuration{-0.0004}, "-0:00:00"},
  };
  for (const auto& [cell, text] : cases) EXPECT_EQ(cell_text(cell), text) << text;
}

TEST(CsvRecords, AgreeWithPythonCsv) {
  TestHome home;
  auto csv = home.tmp() / "gen.csv";
  auto json = home.tmp() / "gen.json";
  // Python writes fields holding quotes, delimiters, CR, LF and CR LF, then dumps what its reader sees.
  std::string script =
      "import csv, json, random\n"
      "random.seed(7)\n"
      "alphabet = ['a', 'b', ',', '\"', '\\n', '\\r\\n', ' ', '\\u00e9', '\\r', ';']\n"
      "rows = [[''.join(random.choice(alphabet) for _ in range(random.randint(0, 6))) for _ in range(random.randint(1, 5))]"
      " for _ in range(400)]\n"
      "rows = [r for r in rows if r != ['']]\n"
      "with open('" + csv.string() + "', 'w', newline='', encoding='utf-8') as f:\n"
      "    csv.writer(f, lineterminator='\\r\\n').writerows(rows)\n"
      "with open('" + csv.string() + "', newline='', encoding='utf-8') as f:\n"
      "    back = list(csv.reader(f))\n"
      "json.dump(back, open('" + json.string() + "', 'w'))\n";
  // The fixed seed keeps the rows the same from run to run, and newline='' in the script stops
  // Python from translating the line ends under test.
  write_text(home.tmp() / "gen.py", script);
  auto run = shell("/usr/bin/python3 " + q(home.tmp() / "gen.py"));
  ASSERT_EQ(run.status, 0) << run.out;
  // The expected values are what Python's reader returned, not the rows it was given to write.
  auto want = nlohmann::json::parse(read_text(json));
  std::string text = read_text(csv);
  CsvRecordReader reader(text, ',');
  CsvRecord record;
  std::size_t n = 0;
  while (reader.next(record)) {
    // Stops at a surplus record before it is used as an index into the JSON array.
    ASSERT_LT(n, want.size());
    std::vector<std::string> got;
    for (std::size_t i = 0; i < record.size(); ++i) got.emplace_back(record[i]);
    // Comparing whole vectors also catches a record with too many or too few fields.
    EXPECT_EQ(got, want[n].get<std::vector<std::string>>()) << "record " << n;
    ++n;
  }
  // The loop checks only records the reader yields, so this is what notices a reader that stops
  // early.
  EXPECT_EQ(n, want.size());
}

}  // namespace
}  // namespace quorla

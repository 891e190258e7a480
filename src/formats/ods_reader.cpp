// The ods reader: the tables of content.xml with their value types (float, percentage, currency,
// boolean, date, time, string, and LibreOffice's error cells), repeated rows and cells, and the
// hidden tables that the automatic styles mark with table:display "false", the print ranges, hidden
// (collapsed or filtered) rows and columns, and covered cells. Repeats of empty rows and
// cells only move the position; repeats of values are counted by the unpacking budget as they are
// handed out (and all at once when they are measured), so a few bytes asking for billions of cells
// are refused as too big. content.xml streams as it unpacks: once when the workbook is opened (the
// sheet list and every table's extent), then once for each sheet read.
#include <algorithm>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "core/progress.h"
#include "formats/workbook_parts.h"

namespace quorla::workbook_detail {

namespace {

constexpr std::uint64_t kMaxRepeat = std::uint64_t(1) << 32;
constexpr const char* kTableDone = "the table is read";

// content.xml as it streams: the hidden table styles, the tables with their names and extents (the
// listing reading), or the cells of one table (a sheet's reading).
class ContentEvents final : public XmlEvents {
 public:
  // Listing when `wanted` is none; else only the table of that index is read and handed out.
  // `all`: while listing, every table's cells are handed out too, with the table's index.
  ContentEvents(UnpackBudget& budget, std::optional<std::size_t> wanted, const WorkbookCellVisitor* visit,
                const WorkbookCancelTest* cancelled, const WorkbookSheetCellVisitor* all = nullptr)
      : budget_(budget), wanted_(wanted), visit_(visit), cancelled_(cancelled), all_(all) {}

  std::vector<WorkbookSheetInfo> sheets;
  std::vector<std::string> style_names;  // of each table, for the hidden styles
  std::unordered_set<std::string> hidden_styles;
  std::vector<SheetExtent> extents;
  bool done = false;
  bool saw_spreadsheet = false;

  Status start(std::string_view name, const char** a) override {
    ++depth_;
    if (skip_) return {};
    if (cell_depth_) return cell_start(name, a);
    if (table_depth_) {
      if (name == "table-row") {
        row_depth_ = depth_;
        row_repeat_ = std::clamp<std::uint64_t>(xml_attribute_u64(a, "number-rows-repeated", 1), 1, kMaxRepeat);
        column_ = 0;
        spans_.clear();
        values_.clear();
        covered_.clear();
        row_full_ = false;
        // "collapse" (hidden) and "filter" (left out by a filter) rows are not printed.
        const char* visibility = xml_attribute(a, "visibility");
        row_hidden_ = visibility && std::string_view(visibility) != "visible";
      } else if (row_depth_ && (name == "table-cell" || name == "covered-table-cell")) {
        begin_cell(a);
        cell_covered_ = name == "covered-table-cell";
      } else if (!row_depth_ && name == "table-column") {
        add_columns(a);
      }
      return {};
    }
    if (name == "automatic-styles") {
      styles_depth_ = depth_;
    } else if (styles_depth_ && name == "style") {
      const char* n = xml_attribute(a, "name");
      style_name_ = n ? n : "";
    } else if (styles_depth_ && name == "table-properties") {
      const char* display = xml_attribute(a, "display");
      if (display && std::string_view(display) == "false") hidden_styles.insert(style_name_);
    } else if (name == "spreadsheet") {
      spreadsheet_depth_ = depth_;
      saw_spreadsheet = true;
    } else if (spreadsheet_depth_ && depth_ == spreadsheet_depth_ + 1 && name == "table") {
      table_depth_ = depth_;
      row_ = 0;
      hidden_columns_.clear();
      next_column_ = 0;
      if (listing()) {
        WorkbookSheetInfo info;
        const char* n = xml_attribute(a, "name");
        info.name = n ? n : "";
        if (const char* ranges = xml_attribute(a, "print-ranges")) {
          if (auto area = parse_print_area(ranges, ' ', '.')) info.print_area = std::move(*area);
          else info.print_area_unread = true;
        }
        sheets.push_back(std::move(info));
        const char* st = xml_attribute(a, "style-name");
        style_names.emplace_back(st ? st : "");
        extents.emplace_back();
      }
    }
    return {};
  }

  Status end(std::string_view) override {
    const int at = depth_--;
    if (skip_) {
      if (at == skip_) skip_ = 0;
      return {};
    }
    if (cell_depth_) {
      if (at == para_depth_) para_depth_ = 0;
      if (at == cell_depth_) return end_cell();
      return {};
    }
    if (at == row_depth_) {
      row_depth_ = 0;
      return end_row();
    }
    if (at == table_depth_) {
      table_depth_ = 0;
      if (!listing() && table_ == *wanted_) {
        done = true;
        return fail(kTableDone);
      }
      ++table_;
    } else if (at == styles_depth_) {
      styles_depth_ = 0;
    } else if (at == spreadsheet_depth_) {
      spreadsheet_depth_ = 0;
    }
    return {};
  }

  Status text(std::string_view s) override {
    if (skip_ || !para_depth_ || !gather_) return {};
    if (!append_cell_text(text_, s)) return too_long();
    return {};
  }

 private:
  bool listing() const { return !wanted_.has_value(); }
  bool handing_out() const { return !listing() && table_ == *wanted_; }

  void begin_cell(const char** a) {
    cell_depth_ = depth_;
    cells_ = std::clamp<std::uint64_t>(xml_attribute_u64(a, "number-columns-repeated", 1), 1, kMaxRepeat);
    type_.clear();
    calc_type_.clear();
    text_.clear();
    paragraphs_ = 0;
    value_.clear(), boolean_.clear(), date_.clear(), time_.clear(), string_.clear();
    has_string_ = false;
    std::string first_other;
    bool office_type = false;
    for (const char** p = a; p && p[0]; p += 2) {
      std::string_view full(p[0]);
      auto colon = full.find(':');
      std::string_view local = colon == std::string_view::npos ? full : full.substr(colon + 1);
      if (local == "value-type") {
        // The office type is the cell's; another prefix's (LibreOffice's calcext) may mark an error.
        if (full == "office:value-type") {
          type_ = p[1];
          office_type = true;
        } else {
          if (first_other.empty()) first_other = p[1];
          calc_type_ = p[1];
        }
      } else if (local == "value") {
        value_ = p[1];
      } else if (local == "boolean-value") {
        boolean_ = p[1];
      } else if (local == "date-value") {
        date_ = p[1];
      } else if (local == "time-value") {
        time_ = p[1];
      } else if (local == "string-value") {
        string_ = p[1];
        has_string_ = true;
      }
    }
    if (!office_type) type_ = first_other;
    const bool typed = type_ == "float" || type_ == "percentage" || type_ == "currency" || type_ == "boolean" ||
                       type_ == "date" || type_ == "time";
    gather_ = calc_type_ == "error" || (!type_.empty() && !typed && !has_string_);
  }

  Status cell_start(std::string_view name, const char** a) {
    if (name == "annotation" || name == "note") {
      skip_ = depth_;
      return {};
    }
    if (!gather_) return {};
    if (depth_ == cell_depth_ + 1 && (name == "p" || name == "h")) {
      if (paragraphs_++ > 0 && !append_cell_text(text_, "\n")) return too_long();
      para_depth_ = depth_;
      return {};
    }
    if (!para_depth_) return {};
    if (name == "s") {
      auto n = xml_attribute_u64(a, "c", 1);
      std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n ? n : 1, 65536));
      if (text_.size() + count > kWorkbookCellTextBytes) return too_long();
      text_.append(count, ' ');
    } else if (name == "tab") {
      if (!append_cell_text(text_, "\t")) return too_long();
    } else if (name == "line-break") {
      if (!append_cell_text(text_, "\n")) return too_long();
    }
    return {};
  }

  // A table-column element: its repeats move the column on; a collapsed one hides them. The
  // columns come before the rows, maybe inside header-columns or column groups.
  void add_columns(const char** a) {
    const std::uint64_t repeat = std::clamp<std::uint64_t>(xml_attribute_u64(a, "number-columns-repeated", 1), 1, kMaxRepeat);
    const char* visibility = xml_attribute(a, "visibility");
    if (visibility && std::string_view(visibility) != "visible" && next_column_ < kWorkbookColumns) {
      if (hidden_columns_.empty()) hidden_columns_.assign(kWorkbookColumns, false);
      for (std::uint64_t c = next_column_; c < std::min<std::uint64_t>(next_column_ + repeat, kWorkbookColumns); ++c)
        hidden_columns_[c] = true;
    }
    next_column_ = std::min<std::uint64_t>(next_column_ + repeat, kWorkbookColumns);
  }

  Status too_long() { return fail(fmt::format("content.xml: a cell text longer than {} bytes", kWorkbookCellTextBytes)); }

  Status end_cell() {
    cell_depth_ = 0;
    para_depth_ = 0;
    const std::uint64_t cells = cells_;
    WorkbookValue value;
    if (!row_full_ && cell_value(value) && workbook_value_present(value)) {
      if (auto s = check_position(row_, column_ + cells - 1); !s) return s;
      spans_.emplace_back(column_, cells);
      values_.push_back(std::move(value));
      covered_.push_back(cell_covered_);
    }
    column_ += cells;
    if (column_ > (std::uint64_t(1) << 40)) row_full_ = true;
    return {};
  }

  Status end_row() {
    const std::uint64_t repeat = row_repeat_;
    if (!spans_.empty()) {
      if (auto s = check_position(row_ + repeat - 1, 0); !s) return s;
      if (listing()) {
        if (auto s = measure_row(repeat); !s) return s;
        if (all_)
          if (auto s = hand_out_row(repeat); !s) return s;
      } else if (handing_out()) {
        if (auto s = hand_out_row(repeat); !s) return s;
      }
    }
    row_ += repeat;
    if (listing() && cancelled_ && *cancelled_ && (++rows_seen_ & 0x1FFF) == 0 && (*cancelled_)())
      return fail(kCancelledText);
    return {};
  }

  // The row's values and their repeats, counted all at once.
  Status measure_row(std::uint64_t repeat) {
    SheetExtent& e = extents.back();
    std::uint64_t cost = 0, values = 0;
    for (std::size_t i = 0; i < spans_.size(); ++i) {
      const std::uint64_t n = spans_[i].second;
      values += n;
      cost += n * (48 + values_[i].text.size());
      if (values_[i].text.size() > e.longest_text) e.longest_text = std::max(e.longest_text, text_characters(values_[i].text));
    }
    const std::uint64_t all = values > UINT64_MAX / repeat ? UINT64_MAX : values * repeat;
    if (repeat > 1 || values > spans_.size())
      if (auto s = budget_.take(cost > UINT64_MAX / repeat ? UINT64_MAX / 2 : cost * repeat); !s) return s;
    WorkbookCell first;
    first.row = static_cast<std::uint32_t>(row_);
    first.column = static_cast<std::uint32_t>(spans_.front().first);
    e.add(first);
    e.values += all - 1;
    e.rows = std::max<std::uint64_t>(e.rows, row_ + repeat);
    e.columns = std::max<std::uint64_t>(e.columns, spans_.back().first + spans_.back().second);
    return {};
  }

  Status hand_out_row(std::uint64_t repeat) {
    WorkbookCell cell;
    for (std::uint64_t r = 0; r < repeat; ++r) {
      cell.row = static_cast<std::uint32_t>(row_ + r);
      for (std::size_t i = 0; i < spans_.size(); ++i) {
        cell.value = values_[i];
        for (std::uint64_t k = 0; k < spans_[i].second; ++k) {
          // A handed-out repeat costs its text and a little more against the budget.
          if (repeat > 1 || spans_[i].second > 1)
            if (auto s = budget_.take(48 + values_[i].text.size()); !s) return s;
          cell.column = static_cast<std::uint32_t>(spans_[i].first + k);
          cell.hidden = row_hidden_ || covered_[i] ||
                        (cell.column < hidden_columns_.size() && hidden_columns_[cell.column]);
          if (auto s = all_ ? (*all_)(table_, cell) : (*visit_)(cell); !s) return s;
        }
      }
    }
    return {};
  }

  bool cell_value(WorkbookValue& out) {
    if (calc_type_ == "error") {
      if (auto code = error_code_of(text_)) {
        out.kind = WorkbookValue::Kind::error;
        out.error = *code;
        return true;
      }
    }
    if (type_.empty()) return false;
    if (type_ == "float" || type_ == "percentage" || type_ == "currency") {
      auto n = parse_xml_double(value_);
      if (!n) return false;
      out.kind = WorkbookValue::Kind::number;
      out.number = *n;
      return true;
    }
    if (type_ == "boolean") {
      out.kind = WorkbookValue::Kind::boolean;
      out.flag = boolean_ == "true" || boolean_ == "1";
      return true;
    }
    if (type_ == "date") {
      out.kind = WorkbookValue::Kind::iso_datetime;
      out.text = date_;
      return true;
    }
    if (type_ == "time") {
      out.kind = WorkbookValue::Kind::iso_duration;
      out.text = time_;
      return true;
    }
    out.kind = WorkbookValue::Kind::text;
    out.text = has_string_ ? string_ : text_;
    return true;
  }

  UnpackBudget& budget_;
  std::optional<std::size_t> wanted_;
  const WorkbookCellVisitor* visit_;
  const WorkbookCancelTest* cancelled_;
  const WorkbookSheetCellVisitor* all_;
  int depth_ = 0, skip_ = 0, styles_depth_ = 0, spreadsheet_depth_ = 0, table_depth_ = 0, row_depth_ = 0;
  int cell_depth_ = 0, para_depth_ = 0;
  std::size_t table_ = 0;
  std::string style_name_;
  std::uint64_t row_ = 0, row_repeat_ = 1, column_ = 0, cells_ = 1, rows_seen_ = 0;
  bool row_full_ = false, gather_ = false, has_string_ = false;
  bool row_hidden_ = false, cell_covered_ = false;
  std::uint64_t next_column_ = 0;     // of the table-column elements
  std::vector<bool> hidden_columns_;  // by column, when any is hidden
  std::vector<bool> covered_;         // of values_: a covered-table-cell's
  std::size_t paragraphs_ = 0;
  std::string type_, calc_type_, text_, value_, boolean_, date_, time_, string_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans_;  // column, cells repeated
  std::vector<WorkbookValue> values_;
};

class OdsWorkbook final : public Workbook {
 public:
  OdsWorkbook(ZipArchive zip, std::uint64_t size) : zip_(std::move(zip)) { budget_.package_size = size ? size : 1; }

  Status load(const WorkbookCancelTest& cancelled, WorkbookListing listing) {
    auto index = find_part(zip_, "content.xml");
    if (!index) return fail("content.xml is missing");
    content_ = *index;
    if (listing == WorkbookListing::deferred) return {};
    return list(cancelled, nullptr);
  }

  Status read_sheet(std::size_t index, const WorkbookCellVisitor& visit) override {
    if (!listed_)
      if (auto s = list({}, nullptr); !s) return s;
    if (index >= sheets_.size()) return fail("no such sheet");
    auto stream = PartStream::open(zip_, content_, budget_);
    if (!stream) return stream.take_error();
    ContentEvents events(budget_, index, &visit, nullptr);
    auto read = stream_xml(*stream, events);
    if (events.done) return {};
    return read;
  }

  Status read_worksheets(const WorkbookSheetCellVisitor& visit) override { return list({}, &visit); }

  Result<std::vector<SheetExtent>> measure(const WorkbookCancelTest& cancelled) override {
    if (!listed_)
      if (auto s = list(cancelled, nullptr); !s) return s.take_error();
    return extents_;
  }

 private:
  // The reading that lists the tables and measures them, handing every cell to `all` on the way.
  Status list(const WorkbookCancelTest& cancelled, const WorkbookSheetCellVisitor* all) {
    auto stream = PartStream::open(zip_, content_, budget_);
    if (!stream) return stream.take_error();
    ContentEvents events(budget_, std::nullopt, nullptr, &cancelled, all);
    if (auto s = stream_xml(*stream, events); !s) return s;
    if (!events.saw_spreadsheet) return fail("content.xml holds no spreadsheet");
    sheets_ = std::move(events.sheets);
    for (std::size_t i = 0; i < sheets_.size(); ++i)
      if (events.hidden_styles.count(events.style_names[i])) sheets_[i].visibility = WorkbookVisibility::hidden;
    extents_ = std::move(events.extents);
    listed_ = true;
    return {};
  }

  ZipArchive zip_;
  UnpackBudget budget_;
  std::size_t content_ = 0;
  bool listed_ = false;
  std::vector<SheetExtent> extents_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_ods(ZipArchive zip, std::uint64_t package_size, const WorkbookCancelTest& cancelled,
                                           WorkbookListing listing) {
  auto book = std::make_unique<OdsWorkbook>(std::move(zip), package_size);
  if (auto s = book->load(cancelled, listing); !s) return s.take_error();
  return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace quorla::workbook_detail

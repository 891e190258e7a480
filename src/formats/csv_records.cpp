// Record reading of delimited text.
#include "formats/csv_records.h"

namespace quorla {

// Splits delimited text into records with a small state machine, one record a call. Field bytes
// are gathered back to back in the record's `bytes_`, and each field's end offset goes into
// `ends_`, from which CsvRecord cuts its views; the next call overwrites both. A record ends at
// the first CR or LF, and the LF of a CR LF pair is skipped as an empty line by the following
// call.
bool CsvRecordReader::next(CsvRecord& record) {
  record.bytes_.clear();
  record.ends_.clear();
  const std::size_t n = text_.size();
  // Lines with no characters are not records.
  while (at_ < n && (text_[at_] == '\r' || text_[at_] == '\n')) ++at_;
  if (at_ >= n) return false;

  enum class State { start_field, in_field, in_quotes, after_quote } state = State::start_field;
  std::string& out = record.bytes_;
  auto end_field = [&] { record.ends_.push_back(out.size()); };
  while (at_ < n) {
    const char c = text_[at_];
    switch (state) {
      case State::start_field:
        if (c == '"') {
          state = State::in_quotes;
          ++at_;
          continue;
        }
        state = State::in_field;
        [[fallthrough]];
      case State::in_field: {
        // The plain bytes of an unquoted field in one append.
        std::size_t from = at_;
        while (at_ < n && text_[at_] != delimiter_ && text_[at_] != '\r' && text_[at_] != '\n') ++at_;
        out.append(text_.substr(from, at_ - from));
        if (at_ >= n) break;
        if (text_[at_] == delimiter_) {
          end_field();
          state = State::start_field;
          ++at_;
          continue;
        }
        end_field();
        ++at_;
        return true;
      }
      case State::in_quotes: {
        std::size_t quote = text_.find('"', at_);
        if (quote == std::string_view::npos) {
          out.append(text_.substr(at_));
          at_ = n;
          break;
        }
        out.append(text_.substr(at_, quote - at_));
        at_ = quote + 1;
        state = State::after_quote;
        continue;
      }
      // A quote just ended: a second one makes a literal quote and reopens the field, so "a""b" in
      // quotes gives a"b.
      case State::after_quote:
        if (c == '"') {
          out.push_back('"');
          state = State::in_quotes;
          ++at_;
        } else if (c == delimiter_) {
          end_field();
          state = State::start_field;
          ++at_;
        } else if (c == '\r' || c == '\n') {
          end_field();
          ++at_;
          return true;
        } else {
          // `at_` stays put, so this character is appended as unquoted text.
          state = State::in_field;
        }
        continue;
    }
  }
  // The text ended without a line break. After a trailing delimiter this adds the empty last
  // field: "a," has two fields.
  end_field();
  return true;
}

}  // namespace quorla

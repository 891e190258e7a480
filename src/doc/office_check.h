// Whether LibreOffice's PDF of a file holds what our own reader finds LibreOffice was asked to
// print, before the PDF counts as saved. LibreOffice drops what it cannot place without a word
// (table cells of RTF files it misreads, every cell of some workbooks, numbers too wide for their
// column shown as "###", formulas it works out otherwise), and exits as if all went well; the words
// tell. A document's distinct words (folded: case, compatibility forms, ignorable characters) are
// looked for among the words of the PDF's text layer; ideographs and the letters of scripts written
// without spaces count one by one, so line breaks inside them hide nothing. A sheet's cells are
// looked for as OwnCells says. Small files are judged too: a blank PDF is never what was asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorla {

// From this many words of ours on (a document's, or one sheet's cell starts and numbers), the PDF
// must show at least half of them; of fewer, at least one.
inline constexpr std::size_t kOfficeCheckHalfFrom = 4;
// Whether finding `found` of `looked_for` words of ours is too little: none of a few, fewer than
// half of more. Nothing to look for is never too little.
bool office_check_short(std::size_t looked_for, std::size_t found);
// The words of ours named in the log when the check finds the PDF lacking.
inline constexpr std::size_t kOfficeCheckNamed = 20;

// What one check found: whether it judged at all, whether the PDF lacks most of ours, how many it
// looked for and found, and the first of ours it did not find, in reading order.
struct OfficeCheckVerdict {
  bool judged = false;
  bool lacks = false;
  std::size_t looked_for = 0, found = 0;
  std::vector<std::string> missing;
};

class OwnWords {
 public:
  // At most `most` distinct words are kept; the first ones found stand for the rest.
  explicit OwnWords(std::size_t most);
  void add(std::string_view text);
  std::size_t size() const { return order_.size(); }
  // How many of our words `text` holds.
  std::size_t found_in(std::string_view text) const;

  // Our words looked for in a text that comes in pieces (the pages of a PDF).
  class Search {
   public:
    explicit Search(const OwnWords& words) : words_(words) {}
    void look_in(std::string_view text);
    std::size_t found() const { return found_.size(); }
    // Enough of our words have been found (office_check_short): the rest need not be looked for.
    bool enough() const { return !office_check_short(words_.size(), found_.size()); }
    // The first `most` of our words not found so far, in the order they were added.
    std::vector<std::string> missing(std::size_t most) const;

   private:
    const OwnWords& words_;
    std::unordered_set<std::string_view> found_;
  };

 private:
  void keep(std::string_view word);
  std::size_t most_;
  std::unordered_set<std::string> words_;
  std::vector<const std::string*> order_;  // into words_, whose nodes stay put
};

// The text cells and numbers of a workbook's sheets as a printout shows them, each sheet judged on
// its own by all of its distinct ones together:
// - a text cell by its start (the first kCellStartLetters letters and digits of its text, folded),
//   anywhere in the PDF's letters: a sheet prints a text wider than its column cut at the edge, and
//   its text layer runs neighbouring cells together;
// - a number by its leading digits, which every format of it keeps (grouped, rounded to fewer
//   decimals, as a percent, in exponent form, with a currency): found when one of the PDF's numbers
//   starts with its first three significant digits (or all it has), or is itself the start of them
//   (a format with fewer decimals). Zero is not looked for: formats show it as "-" or not at all;
// - a date or a time by two of its parts side by side in the PDF, whatever their order and
//   separators (day and month, month and year, day and year, hours and minutes; a month by its
//   English name or abbreviation too), or by its year in four digits alone.
// A text whose start is digits only counts as a number: LibreOffice reads a delimited file's such
// fields as numbers or dates and formats them its own way. A sheet's numbers not found are made up
// for by the decimals of its pages that are none of ours: numbers LibreOffice works out afresh
// (random draws, sums of other rounding) are printed, unlike "###", an error value or nothing.
inline constexpr std::size_t kCellStartLetters = 4;

class OwnCells {
  struct Item;

 public:
  // At most `most` distinct starts, numbers and dates in all sheets are kept.
  explicit OwnCells(std::size_t most);
  // The cells added from now on are this sheet's.
  void begin_sheet(std::string name);
  void add_text(std::string_view text);
  // A numeric cell by the text our reader shows for it: "1234.5", "1.234568e11", a date
  // "2023-03-15" or "2023-03-15 10:30", a time or duration "06:00" or "36:00".
  void add_number(std::string_view shown);
  std::size_t sheets() const { return sheets_.size(); }

  // Our cells looked for in the pages of a PDF.
  class Search {
   public:
    explicit Search(const OwnCells& cells);
    void look_in(std::string_view page);
    // Every judged sheet has shown enough of its cells (office_check_short): the rest need not be
    // looked for.
    bool enough() const { return short_of_ == 0; }
    // The verdict on the whole workbook: lacking when any judged sheet is (one with anything to
    // look for); the counts and the missing cells are those of the judged sheets ("Sheet: start"),
    // the lacking ones first.
    OfficeCheckVerdict verdict(bool text_read) const;

   private:
    void mark(const Item* item);
    void mark_prefix(std::string_view prefix);
    void mark_pair(std::uint64_t key);
    // What sheet `s` has shown: its cells found, and as many of its numbers not found as the
    // decimals of its pages that are none of ours (numbers LibreOffice worked out afresh: a random
    // number, a sum of other rounding).
    std::size_t shown(std::size_t s) const;
    void update(std::size_t s);
    const OwnCells& cells_;
    std::unordered_set<const Item*> found_;
    std::unordered_set<std::string_view> prefixes_found_, leads_found_;
    std::unordered_set<std::uint64_t> pairs_found_;
    // By sheet: cells found, numbers among them, decimals standing in, and whether it is short.
    std::vector<std::size_t> found_of_, numbers_found_of_, stand_ins_of_;
    std::vector<bool> short_;
    std::size_t short_of_ = 0;  // judged sheets that have not shown enough yet
    // The page being read: how many cells of each sheet it showed first; and the sheet of the
    // page before (a sheet's pages follow one another).
    std::vector<std::size_t> page_found_of_, page_sheets_;
    std::size_t last_sheet_ = SIZE_MAX;
  };

 private:
  // One distinct start, number or date, with the sheets that hold it.
  struct Item {
    std::string shown;  // as the log names it
    std::vector<std::size_t> sheets;
    bool number = false;  // a number (not a text's start, nor a date)
  };
  struct Sheet {
    std::string name;
    std::vector<const Item*> items;  // distinct, in reading order
    std::size_t numbers = 0;         // of them
  };
  // Starts are looked up by views into a page's letters.
  struct StartHash {
    using is_transparent = void;
    std::size_t operator()(std::u32string_view s) const { return std::hash<std::u32string_view>{}(s); }
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <typename Key, typename Hash>
  using Index = std::unordered_map<Key, Item*, Hash, std::equal_to<>>;
  // The item of `key` in `index`, made when there is room; null when there is none.
  template <typename Key, typename Hash>
  Item* item_of(Index<Key, Hash>& index, Key key, std::string_view shown, bool& made);
  void own(Item* item);
  void add_digits(std::string_view shown);

  std::size_t most_;
  std::deque<Item> items_;
  Index<std::u32string, StartHash> starts_;
  Index<std::string, TextHash> numbers_;  // by significant digits
  Index<std::string, TextHash> dates_;    // by the text shown
  // A number's first (up to three) significant digits, with the numbers that begin so (and the
  // dates whose serial day does); and the first one or two of those, with the numbers that begin
  // so and have no more digits before their decimal point, which a format with fewer decimals
  // shows as just these.
  std::unordered_map<std::string, std::vector<const Item*>, TextHash, std::equal_to<>> by_prefix_;
  std::unordered_map<std::string, std::vector<const Item*>, TextHash, std::equal_to<>> by_lead_;
  // A date's pairs of parts (and its year), each with the dates that show it.
  std::unordered_map<std::uint64_t, std::vector<const Item*>> by_pair_;
  std::vector<Sheet> sheets_;
};

// The words of `text`, folded, each handed to `take`, which returns false to stop.
void split_words(std::string_view text, const std::function<bool(std::string_view)>& take);
// The letters and digits of `text` (with their marks), folded as split_words folds them, every other
// character left out.
std::u32string folded_letters(std::string_view text);

}  // namespace quorla

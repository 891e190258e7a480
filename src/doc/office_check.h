// Whether LibreOffice's PDF of a file holds what our own reader finds LibreOffice was asked to
// print, before the PDF counts as saved. LibreOffice drops what it cannot place without a word
// (table cells of RTF files it misreads, every cell of some workbooks), and exits as if all went
// well; the words tell. A document's distinct words (folded: case, compatibility forms, ignorable
// characters) are looked for among the words of the PDF's text layer; ideographs and the letters of
// scripts written without spaces count one by one, so line breaks inside them hide nothing. A
// sheet's text cells are looked for by their first letters anywhere in the PDF's letters: a sheet
// prints a text wider than its column cut at the edge, and its text layer runs neighbouring cells
// together.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorla {

// Fewer of our words than this (a workbook: of one sheet's cell starts, or of its numbers) are too
// few to judge by: a page of pictures, a title page, a sheet of a few labels. LibreOffice's PDF of
// such a document or sheet is not judged.
inline constexpr std::size_t kOfficeCheckLeast = 20;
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
    // At least half of our words have been found: the rest need not be looked for.
    bool enough() const { return found_.size() * 2 >= words_.size(); }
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
// its own: a text cell by its start (the first kCellStartLetters letters and digits of its text,
// folded; a start of fewer than 3 is not looked for, and one of digits only counts as a number,
// which each program formats its own way), a sheet of numbers by whether the PDF shows a digit.
inline constexpr std::size_t kCellStartLetters = 4;

class OwnCellStarts {
 public:
  // At most `most` distinct starts in all sheets are kept.
  explicit OwnCellStarts(std::size_t most);
  // The cells added from now on are this sheet's.
  void begin_sheet(std::string name);
  void add_text(std::string_view text);
  void add_number();
  std::size_t sheets() const { return sheets_.size(); }

  // Our starts looked for in the pages of a PDF.
  class Search {
   public:
    explicit Search(const OwnCellStarts& starts);
    void look_in(std::string_view page);
    // Every sheet worth judging has shown at least half of its starts (and a digit when it is
    // judged by its numbers): the rest need not be looked for.
    bool enough() const { return short_of_ == 0 && (!wants_digit_ || digit_); }
    // The verdict on the whole workbook: lacking when any judged sheet is; the counts and the
    // missing starts are those of the judged sheets ("Sheet: start"), the lacking ones first.
    OfficeCheckVerdict verdict(bool text_read) const;

   private:
    const OwnCellStarts& starts_;
    std::unordered_set<std::u32string_view> found_;
    std::vector<std::size_t> found_of_;  // by sheet
    std::size_t short_of_ = 0;           // judged sheets with fewer than half of theirs found
    bool wants_digit_ = false, digit_ = false;
  };

 private:
  struct Sheet {
    std::string name;
    std::vector<const std::u32string*> starts;  // distinct, in reading order
    std::size_t numbers = 0;
    bool by_starts() const { return starts.size() >= kOfficeCheckLeast; }
    bool by_digits() const { return !by_starts() && numbers >= kOfficeCheckLeast; }
  };
  // Starts are looked up by views into a page's letters.
  struct StartHash {
    using is_transparent = void;
    std::size_t operator()(std::u32string_view s) const { return std::hash<std::u32string_view>{}(s); }
  };
  std::size_t most_;
  std::size_t kept_ = 0;
  // Each start with the sheets it belongs to.
  std::unordered_map<std::u32string, std::vector<std::size_t>, StartHash, std::equal_to<>> owners_;
  std::vector<Sheet> sheets_;
};

// The words of `text`, folded, each handed to `take`, which returns false to stop.
void split_words(std::string_view text, const std::function<bool(std::string_view)>& take);
// The letters and digits of `text` (with their marks), folded as split_words folds them, every other
// character left out.
std::u32string folded_letters(std::string_view text);

}  // namespace quorla

// Whether LibreOffice's PDF of a file holds what our own reader found in that file, before the PDF
// counts as saved. LibreOffice drops what it cannot place without a word (table cells of RTF files
// it misreads, every cell of some workbooks), and exits as if all went well; the words tell. Our
// reading's distinct words (folded: case, compatibility forms, ignorable characters) are looked for
// among the words of the PDF's text layer. Ideographs and the letters of scripts written without
// spaces count one by one, so line breaks inside them do not hide a word.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quorla {

class OwnWords {
 public:
  // At most `most` distinct words are kept; the first ones found stand for the rest.
  explicit OwnWords(std::size_t most);
  void add(std::string_view text);
  // Only the first word of `text`: what is left of a table cell that was cut at its column's edge.
  void add_first(std::string_view text);
  std::size_t size() const { return words_.size(); }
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

   private:
    const OwnWords& words_;
    std::unordered_set<std::string_view> found_;
  };

 private:
  std::size_t most_;
  std::unordered_set<std::string> words_;
};

// The words of `text`, folded, each handed to `take`, which returns false to stop.
void split_words(std::string_view text, const std::function<bool(std::string_view)>& take);

}  // namespace quorla

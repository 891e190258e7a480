// What the page template of a document's PDF reads: the model as data ("/data.json") and its
// pictures as in-memory files under "/img/". Text only ever travels as JSON strings, never as markup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/budgets.h"
#include "doc/long_words.h"
#include "doc/model.h"

namespace quorla {

// An in-memory file handed to the typesetting engine: virtual path and bytes.
using MemoryFile = std::pair<std::string, std::vector<std::uint8_t>>;

struct SerializeState {
  std::vector<MemoryFile> pictures;  // in the order registered: "/img/0.png", "/img/1.jpg", ...
  unsigned nesting = 1;              // +5 inside a table's cells, +2 inside a quote; limit 60
  bool pictures_allowed = true;      // false: a picture becomes "[alt]" or nothing
  float text_size = 11.0f;           // the body's size in points ("size"), for words too long for their line
  std::uint64_t picture_pixels = 0;  // pixels of the pictures handed over so far, at every use
  float text_width = 0;              // inside a table cell: the width its text is set in (0: the block width)
  WordBreakBudget word_breaks{kTypesetWordBreaks, 0};  // the paragraph's share is set for each paragraph
};

enum class Paper { A4, Letter };

struct PageGeometry {
  float width = 0, height = 0;  // points
  float content_width = 0;      // width - 144
  float max_picture_height = 0; // height - 184
};
PageGeometry page_geometry(Paper paper, bool landscape);

// The family (trimmed, when something is left) and then the 17 fallbacks not yet in the list
// (ASCII case ignored).
std::vector<std::string> build_font_list(const std::optional<std::string>& family);

nlohmann::json serialize_runs(const std::vector<DocRun>& runs);
// The same for runs set in `width` points at `size` points: a word that cannot fit on a line gets
// break marks (long_words.h) and "w": true, so the template breaks it where it must, as far as
// `breaks` holds marks (its paragraph share starts anew here); past that it gets a few a line.
nlohmann::json serialize_runs(const std::vector<DocRun>& runs, float width, float size, WordBreakBudget& breaks);
nlohmann::json serialize_blocks(SerializeState& state, const std::vector<DocBlock>& blocks, float width,
                                float max_height);
nlohmann::json serialize_table(SerializeState& state, const Table& table, float width, float max_height);

// The typesetting engine reads no fontconfig aliases: the lists it is handed name, right after each
// family that has one, the installed family that stands in for it ("Calibri", "Carlito", ...).
std::vector<std::string> with_installed_equivalents(const std::vector<std::string>& families);

enum class FontLists { as_named, with_installed_equivalents };

// The body's list (build_font_list of the model's font) and the headings' (Calibri Light's when the
// body is Calibri or unnamed, else the body's).
struct DocumentFontLists {
  std::vector<std::string> body;
  std::vector<std::string> headings;
};
DocumentFontLists document_font_lists(const DocModel& model, FontLists fonts);

// Whether the document is within what the typesetting helper is handed (core/budgets.h): at most
// kTypesetTextChars characters (run texts, code, alternative texts) and kTypesetBlocks blocks at
// every depth, each table cell counting as one besides its blocks. Otherwise "This document is too
// complex to read.".
Status check_typeset_budget(const DocModel& model);

// The whole of "/data.json" (compact, keys sorted); the pictures land in `state`. The font lists are
// build_font_list's, with the installed equivalents added for the engine when asked.
std::string make_template_data(SerializeState& state, const DocModel& model, Paper paper, bool landscape,
                               FontLists fonts = FontLists::as_named);

}  // namespace quorla

// README.md's table of what converts to what, read against the menu's vocabulary: the extensions of
// each kind, its convert list and the tools offered for one and for several files of it (those that
// open a window in italics), and the actions line below the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/file_kinds.h"
#include "core/menu_order.h"
#include "support/test_dirs.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

// Compared with the whole line, so one changed space or a trailing carriage return leaves the
// table unfound, which disagreements() reports as a missing table.
constexpr std::string_view kHeader = "| kind | extensions | convert to | tools, one file | tools, several files |";
constexpr std::string_view kAnyOther = "any other";
constexpr std::string_view kActionsLine = "Actions, for files of every kind: ";

// Equality covers the italics too, so a right label with the wrong window mark counts as a
// disagreement.
struct Tool {
  std::string label;
  bool window = false;  // written in italics
  bool operator==(const Tool&) const = default;
};

// For the "any other" row extensions stays empty and any_other is set; disagreements() tells that
// apart from a row that merely lacks extensions.
struct Row {
  std::string kind;  // the reader's word for it; the kind itself comes from the extensions
  std::vector<std::string> extensions;
  bool any_other = false;
  std::vector<std::string> targets;
  std::vector<Tool> one, several;
};

struct Readme {
  std::vector<Row> rows;
  // Empty optional means the line was not found, which is reported differently from a line whose
  // list is wrong.
  std::optional<std::vector<std::string>> actions;
};

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  // A non-space character is known to exist here, so the search from the end succeeds: " ab " has
  // first 1 and last 2, giving length 2.
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// "a, b, c" to its items; "—" is none.
std::vector<std::string> items(std::string_view cell) {
  std::vector<std::string> out;
  if (trimmed(cell) == "—") return out;
  std::size_t start = 0;
  for (;;) {
    const auto comma = cell.find(',', start);
    // Without a further comma the count is npos - start, which substr cuts to the rest of the
    // cell. A blank cell therefore yields one empty item, not none; only the dash means none.
    out.push_back(trimmed(cell.substr(start, comma - start)));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

std::vector<Tool> tools(std::string_view cell) {
  std::vector<Tool> out;
  for (std::string& item : items(cell)) {
    // The length check keeps a bare "_" or "__" from becoming an italic tool with an empty label.
    const bool italic = item.size() > 2 && item.front() == '_' && item.back() == '_';
    out.push_back({italic ? item.substr(1, item.size() - 2) : item, italic});
  }
  return out;
}

Readme parse(const std::string& text) {
  Readme readme;
  std::istringstream in(text);
  std::string line;
  bool in_table = false, past_separator = false;
  while (std::getline(in, line)) {
    // Tested before the table state, so the line is found wherever it stands. The list ends at the
    // first full stop, or at the end of the line if there is none.
    if (line.starts_with(kActionsLine)) {
      std::string_view rest = std::string_view(line).substr(kActionsLine.size());
      readme.actions = items(rest.substr(0, rest.find('.')));
    }
    if (line == kHeader) {
      in_table = true;
      continue;
    }
    if (!in_table) continue;
    if (!line.starts_with('|')) {
      in_table = false;
      continue;
    }
    // The first line after the header is the dashes row of the Markdown table; it is dropped
    // without a look at its content.
    if (!past_separator) {
      past_separator = true;
      continue;
    }
    std::vector<std::string> cells;
    std::string_view rest = std::string_view(line).substr(1);
    // A cell counts only once its closing bar is found: "| a | b |" gives "a" and "b", and
    // whatever follows the last bar is ignored.
    for (auto bar = rest.find('|'); bar != std::string_view::npos; bar = rest.find('|')) {
      cells.push_back(trimmed(rest.substr(0, bar)));
      rest.remove_prefix(bar + 1);
    }
    // Makes the five indexes below valid for a short row; the padded cells are empty and then show
    // up as disagreements.
    cells.resize(5);
    Row row{cells[0], {}, cells[1] == kAnyOther, items(cells[2]), tools(cells[3]), tools(cells[4])};
    if (!row.any_other) row.extensions = items(cells[1]);
    readme.rows.push_back(std::move(row));
  }
  return readme;
}

std::vector<Tool> offered(FileKind kind, const std::vector<fs::path>& paths) {
  std::vector<Tool> out;
  for (std::string_view label : to_priority_order(tools_for_selection(paths)))
    out.push_back({std::string(label), tool_id(kind, label).has_value()});
  return out;
}

// Puts the underscores back that tools() took off, so messages read like the table.
std::string shown(const std::vector<Tool>& list) {
  std::vector<std::string> texts;
  for (const Tool& t : list) texts.push_back(t.window ? "_" + t.label + "_" : t.label);
  return fmt::format("{}", fmt::join(texts, ", "));
}

// Every way the README and the menu disagree, one line each; none when they agree.
std::vector<std::string> disagreements(const Readme& readme) {
  std::vector<std::string> out;
  if (readme.rows.empty()) out.push_back("README.md has no table headed " + std::string(kHeader));
  // Keyed by the kind the menu gives an extension, not by the row it stands in, so a repeat is
  // noticed across rows as well.
  std::map<FileKind, std::set<std::string>> listed;
  int other_rows = 0;
  for (const Row& row : readme.rows) {
    FileKind kind = FileKind::other;
    std::vector<fs::path> samples;
    if (row.any_other) {
      ++other_rows;
      // A name with an unknown extension and one with none must both get what this single row
      // promises.
      samples = {"a.unknown-extension", "no-extension"};
    } else if (row.extensions.empty()) {
      out.push_back(fmt::format("{}: no extensions", row.kind));
      continue;
    } else {
      // The first extension decides the row's kind, and the others are measured against it.
      kind = kind_of_path("a." + row.extensions.front());
      for (const std::string& ext : row.extensions) {
        samples.push_back("a." + ext);
        if (kind_of_path(samples.back()) != kind)
          out.push_back(fmt::format("{}: {} is of the kind {}, not {}", row.kind, ext, kind_key(kind_of_path(samples.back())),
                                    kind_key(kind)));
        if (!listed[kind_of_path(samples.back())].insert(ext).second)
          out.push_back(fmt::format("{}: {} is listed twice", row.kind, ext));
      }
    }
    // Compared as vectors, so the order of the targets matters as well as their names.
    std::vector<std::string> targets(convert_list(kind).begin(), convert_list(kind).end());
    if (row.targets != targets)
      out.push_back(fmt::format("{}: converts to {}, the table says {}", row.kind, fmt::join(targets, ", "),
                                fmt::join(row.targets, ", ")));
    // Every extension is asked by itself, so one that gets different tools from the rest of its
    // row is noticed. The same name given twice stands for several files.
    for (const fs::path& sample : samples) {
      if (auto one = offered(kind, {sample}); one != row.one)
        out.push_back(fmt::format("{}: one {} gets {}, the table says {}", row.kind, sample.string(), shown(one), shown(row.one)));
      if (auto several = offered(kind, {sample, sample}); several != row.several)
        out.push_back(fmt::format("{}: several {} get {}, the table says {}", row.kind, sample.string(), shown(several),
                                  shown(row.several)));
    }
  }
  if (other_rows != 1) out.push_back(fmt::format("{} rows of \"{}\" extensions, not one", other_rows, kAnyOther));
  // The opposite direction: extensions the menu knows but the table lacks. A kind without any row
  // gets an empty set here, so all its extensions are reported.
  for (FileKind kind : kAllFileKinds) {
    for (std::string_view ext : extensions_of_kind(kind)) {
      if (!listed[kind].contains(std::string(ext))) out.push_back(fmt::format("{} ({}) is not in the table", ext, kind_key(kind)));
    }
  }

  std::vector<std::string> actions;
  for (std::string_view label : to_priority_order(actions_menu(true))) actions.emplace_back(label);
  if (!readme.actions) out.push_back("README.md has no line beginning \"" + std::string(kActionsLine) + "\"");
  else if (*readme.actions != actions)
    out.push_back(fmt::format("the actions are {}, the README says {}", fmt::join(actions, ", "), fmt::join(*readme.actions, ", ")));
  return out;
}

Readme the_readme() {
  std::ifstream in(fs::path(QUORLA_SOURCE_DIR) / "README.md", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // An unreadable README gives empty text and so no rows, which fails as a missing table instead
  // of passing unnoticed.
  return parse(text.str());
}

TEST(ReadmeTable, AgreesWithTheMenu) {
  const Readme readme = the_readme();
  // ADD_FAILURE does not end the test, so one run shows all the disagreements.
  for (const std::string& line : disagreements(readme)) ADD_FAILURE() << line;
  EXPECT_EQ(readme.rows.size(), 14u);
}

// The comparison sees a change on either side: a target, an extension or a tool the README has and the
// menu has not is the same disagreement as one the menu has and the README has not.
TEST(ReadmeTable, EveryChangeOfTheTableIsSeen) {
  const Readme readme = the_readme();
  // The unchanged README must agree first, or every change below would seem to be noticed. It also
  // guarantees a first row and an actions list for the changes to work on.
  ASSERT_TRUE(disagreements(readme).empty());
  struct Change {
    const char* what;
    void (*apply)(Readme&);
  };
  // The changes lean on the README's first row: it needs at least two targets, and its last tool
  // for one file must be a window tool, or taking off the italics would change nothing.
  const Change changes[] = {
      {"a target more", [](Readme& r) { r.rows.front().targets.push_back("GIF"); }},
      {"a target less", [](Readme& r) { r.rows.front().targets.pop_back(); }},
      {"targets in another order", [](Readme& r) { std::swap(r.rows.front().targets[0], r.rows.front().targets[1]); }},
      {"an extension less", [](Readme& r) { r.rows.front().extensions.pop_back(); }},
      {"an extension of another kind", [](Readme& r) { r.rows.front().extensions.push_back("mp3"); }},
      {"a tool less for one file", [](Readme& r) { r.rows.front().one.pop_back(); }},
      {"a tool more for several files", [](Readme& r) { r.rows.front().several.push_back({"Join", true}); }},
      {"a window tool not in italics", [](Readme& r) { r.rows.front().one.back().window = false; }},
      {"an action less", [](Readme& r) { r.actions->pop_back(); }},
      {"no table", [](Readme& r) { r.rows.clear(); }},
  };
  for (const Change& change : changes) {
    // A fresh copy for each change, so no disagreement is left over from the one before.
    Readme changed = readme;
    change.apply(changed);
    EXPECT_FALSE(disagreements(changed).empty()) << change.what;
  }
}

}  // namespace
}  // namespace quorla

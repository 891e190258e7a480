// The document conversion entry end to end: plain text through the driver to TXT, HTML and MD
// (checked with python3 and xmllint), placement beside the source or in the Save-to folder, the
// entry's checks and messages, the Markdown picture-folder road, and the locale stand-ins.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/output.h"
#include "doc/blocks.h"
#include "doc/convert.h"
#include "doc/locale.h"
#include "doc/read.h"
#include "doc/write.h"
#include "support/driver.h"
#include "support/files.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
namespace fs = std::filesystem;

class DocConvert : public ::testing::Test {
 protected:
  // Must stay ahead of docs, whose initializer uses it: members are initialized in the order of
  // declaration.
  TestHome home;
  fs::path docs = home.root() / "docs";
  void SetUp() override { fs::create_directories(docs); }

  // Runs the driver and parses its standard output as JSON. Parsing is told not to throw, so bad
  // output fails with the raw text shown. The check is an EXPECT because ASSERT cannot be used in
  // a function that returns a value.
  nlohmann::json drop(const std::string& args) {
    auto run = run_driver(home, args);
    auto result = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(result.is_discarded()) << run.out << run.err;
    return result;
  }
  // Sorted because directory order is unspecified. Hidden files are listed too, so a leftover
  // scratch file makes a comparison fail.
  std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Python's repr makes line endings and non-ASCII bytes visible; print adds the final newline
  // found in the expected text.
  std::string py_bytes(const fs::path& file) {
    return shell("/usr/bin/python3 -c 'import sys; print(repr(open(sys.argv[1], \"rb\").read()))' " + q(file), true).out;
  }
};

TEST_F(DocConvert, PlainTextToTxtHtmlAndMarkdown) {
  // Mixes a CRLF, a lone CR, a form feed and a final byte that is not valid UTF-8 by itself. That
  // byte must come out as é in every target.
  write_text(docs / "notes.final.txt", "a\r\nb\rc\fd\xe9");
  auto txt = drop("TXT " + q(docs / "notes.final.txt"));
  ASSERT_EQ(txt.value("ok", false), true) << txt.dump();
  // The source already holds notes.final.txt, so the result gets the number. Line ends become
  // CRLF, and the page break turns into an empty line.
  EXPECT_EQ(py_bytes(docs / "notes.final (2).txt"), "b'a\\r\\nb\\r\\nc\\r\\n\\r\\nd\\xc3\\xa9\\r\\n'\n");

  auto html = drop("HTML " + q(docs / "notes.final.txt"));
  ASSERT_EQ(html.value("ok", false), true) << html.dump();
  const fs::path page = docs / "notes.final.html";
  // The page has to be well-formed XML, not just HTML, hence the closed br tags below.
  EXPECT_EQ(shell("xmllint --noout " + q(page)).status, 0) << shell("xmllint --noout " + q(page)).out;
  const std::string text = read_text(page);
  EXPECT_NE(text.find("<title>notes.final</title>"), std::string::npos);
  // The three lines stay one paragraph with breaks, and the form feed becomes the empty pb block
  // between paragraphs.
  EXPECT_NE(text.find("<p>a<br />b<br />c</p>\n<div class=\"pb\"></div>\n<p>d\u00e9</p>"), std::string::npos) << text;

  auto md = drop("MD " + q(docs / "notes.final.txt"));
  ASSERT_EQ(md.value("ok", false), true) << md.dump();
  // A backslash at the line's end is Markdown's hard break. The page break leaves only a paragraph
  // boundary.
  EXPECT_EQ(read_text(docs / "notes.final.md"), "a\\\nb\\\nc\n\nd\u00e9\n");

  // A second run takes the next free name and leaves the first file as it was.
  const std::string first = read_text(docs / "notes.final.md");
  ASSERT_EQ(drop("MD " + q(docs / "notes.final.txt")).value("ok", false), true);
  EXPECT_EQ(read_text(docs / "notes.final (2).md"), first);
  EXPECT_EQ(read_text(docs / "notes.final.md"), first);

  const fs::path chosen = home.root() / "chosen";
  fs::create_directories(chosen);
  // Free names are looked for in the target folder: docs already holds two Markdown results, yet
  // this one needs no number.
  ASSERT_EQ(drop("--save-to " + q(chosen) + " MD " + q(docs / "notes.final.txt")).value("ok", false), true);
  EXPECT_EQ(names(chosen), std::vector<std::string>{"notes.final.md"});
}

TEST_F(DocConvert, TheEntrysChecksAndMessages) {
  write_text(docs / "a.txt", "x");
  // truncate sets a length without writing data, so these files cost almost no disk space. The
  // limit is 400 * 1024 * 1024 = 419430400 bytes, and big.txt is one byte over.
  ASSERT_EQ(shell("truncate -s 419430401 " + q(docs / "big.txt") + " && truncate -s 419430400 " + q(docs / "edge.txt")).status, 0);
  write_text(docs / "report.docx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "rest");
  write_text(docs / "notes.odt", "x");
  struct Case {
    std::string label;
    fs::path file;
    std::string message;
  };
  const Case cases[] = {
      {"TXT", docs / "big.txt", "This file is too big to convert."},
      {"TXT", docs / "report.docx", "This Word file could not be read.\nnot a compound file"},
      {"XLSX", docs / "a.txt", "Documents cannot be converted to XLSX."},
  };
  for (const auto& c : cases) {
    auto r = drop(c.label + " " + q(c.file));
    // The default is the opposite of what is expected, so an answer without the field fails
    // instead of passing.
    EXPECT_EQ(r.value("ok", true), false) << c.message;
    // The detail is joined on with a line break only when there is one, which lets a single table
    // column cover both fields.
    EXPECT_EQ(r.value("message", "") + (r.value("detail", "").empty() ? "" : "\n" + r.value("detail", "")), c.message)
        << r.dump();
  }
  // The size check comes before any progress; a file of exactly the limit passes it.
  std::vector<float> reported;
  // All calls below share this sink and its list, so their order matters: the oversized file must
  // leave the list empty, and the missing file then adds the single 0.0.
  JobContext sink{{[&](float f) { reported.push_back(f); }, make_cancel_flag()}, std::nullopt};
  auto big = convert_document(docs / "big.txt", "TXT", sink);
  EXPECT_EQ(big.error(), "This file is too big to convert.");
  EXPECT_TRUE(reported.empty());
  auto missing = convert_document(docs / "missing.txt", "TXT", sink);
  // rfind with position 0 tests for a prefix; the reason after the line break is left open.
  EXPECT_EQ(missing.error().rfind("This file could not be read.\n", 0), 0u) << missing.error();
  EXPECT_EQ(reported, std::vector<float>{0.0f});
  EXPECT_EQ(read_document(docs / "notes.odt", sink).error(), "This kind of document cannot be read.");
  // Neither x.png nor x.xlsx exists, so these refusals must come from the names and the target
  // before any file is read. The spreadsheet passes as a document and fails on its target.
  EXPECT_EQ(convert_document(home.root() / "x.png", "TXT", sink).error(), "This is not a document.");
  EXPECT_EQ(convert_document(home.root() / "x.xlsx", "PNG", sink).error(), "PNG is not made by the documents engine.");
  EXPECT_EQ(format_documents_target_error(ToolRequest{"Compress", {}, nullptr, std::nullopt}, sink).error(),
            "Compress is not available for documents.");
  EXPECT_EQ(answer_documents_query("thumb", {}, nullptr, home.root()).error(), "thumb is not available for documents.");
}

TEST_F(DocConvert, CancelledAfterReadingPlacesNothing) {
  write_text(docs / "a.txt", "some text");
  std::vector<float> reported;
  JobContext sink{{[&](float f) { reported.push_back(f); }, make_cancel_flag()}, std::nullopt};
  // Set before the call, yet 0.0 and 0.5 are still reported: the flag stops the job after the
  // reading half and before anything is placed.
  sink.cancel_flag->store(true);
  auto r = convert_document(docs / "a.txt", "HTML", sink);
  EXPECT_EQ(r.error(), "Cancelled.");
  // The extra parentheses keep the macro from taking the comma inside the braces as an argument
  // separator.
  EXPECT_EQ(reported, (std::vector<float>{0.0f, 0.5f}));
  EXPECT_EQ(names(docs), std::vector<std::string>{"a.txt"});
}

TEST_F(DocConvert, AFolderThatTakesNothingLeavesNoScratchFile) {
  const fs::path locked_dir = home.root() / "locked";
  fs::create_directories(locked_dir);
  write_text(locked_dir / "a.txt", "x");
  LockedFolder locked(locked_dir);
  // Where the lock does not take, the save would succeed and the checks below would fail for no
  // good reason.
  if (!locked.locked()) GTEST_SKIP() << "cannot lock a folder here";
  auto r = drop("TXT " + q(locked_dir / "a.txt"));
  EXPECT_EQ(r.value("ok", true), false);
  EXPECT_EQ(r.value("message", ""), "Could not save the file.") << r.dump();
  EXPECT_EQ(names(locked_dir), std::vector<std::string>{"a.txt"});
}

// Builds a paragraph, a picture and a table with a second picture in its cell, in that order. The
// picture data is only a few bytes, so it cannot be decoded as an image; the Markdown road has to
// copy it as it is.
DocModel model_with_pictures() {
  DocModel m;
  Picture top;
  top.data = {0x89, 'P', 'N', 'G', 1};
  top.format = "png";
  Picture in_cell;
  in_cell.data = {0xFF, 0xD8, 2};
  in_cell.format = "jpg";
  m.blocks.push_back(Paragraph{{plain_run("before")}});
  m.blocks.push_back(top);
  Table t;
  t.rows = {{DocCell{{in_cell}, 1}}};
  m.blocks.push_back(t);
  return m;
}

TEST_F(DocConvert, MarkdownPictureFolders) {
  const fs::path source = docs / "report.docx";
  // The writer gets its content from the model and uses the source only for folder and name. An
  // empty file is enough, and memo.docx further down is never created at all.
  write_text(source, "");
  // A model whose only picture is in a table cell still takes the folder road.
  DocModel cell_only = model_with_pictures();
  // Index 1 is the picture that stands on its own; the paragraph and the table remain.
  cell_only.blocks.erase(cell_only.blocks.begin() + 1);
  auto one = write_document(cell_only, source, "MD", null_job_context());
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->filename(), "report.md");
  EXPECT_EQ(names(docs / "report files"), std::vector<std::string>{"image1.jpg"});
  // A space would break the link target, so the folder name is percent-escaped in the link but not
  // on disk.
  EXPECT_NE(read_text(*one).find("(report%20files/image1.jpg)"), std::string::npos);

  // report.md taken: report (2).md with report (2) files.
  auto two = write_document(model_with_pictures(), source, "MD", null_job_context());
  ASSERT_TRUE(two) << two.error();
  // The folder is named after the final Markdown name, so "report (2)" gives "report (2) files"
  // and the pair stays together.
  EXPECT_EQ(two->filename(), "report (2).md");
  // One count runs through the document whatever the format, so the cell's jpg is now image2,
  // where it was image1 on its own.
  EXPECT_EQ(names(docs / "report (2) files"), (std::vector<std::string>{"image1.png", "image2.jpg"}));
  EXPECT_EQ(read_bytes(docs / "report (2) files" / "image1.png"), (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 1}));
  // Parentheses are escaped as well, since a bare one could end the link: "(2)" becomes "%282%29".
  EXPECT_NE(read_text(*two).find("(report%20%282%29%20files/image2.jpg)"), std::string::npos) << read_text(*two);

  // A taken folder with a free Markdown name: the links are written again for the folder's name.
  const fs::path other = docs / "memo.docx";
  fs::create_directories(docs / "memo files");
  auto three = write_document(model_with_pictures(), other, "MD", null_job_context());
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(three->filename(), "memo.md");
  EXPECT_TRUE(fs::exists(docs / "memo files (2)" / "image1.png"));
  const std::string text = read_text(*three);
  EXPECT_NE(text.find("(memo%20files%20%282%29/image1.png)"), std::string::npos) << text;
  // No link may still point at the first folder name, which belongs to someone else's folder.
  EXPECT_EQ(text.find("(memo%20files/"), std::string::npos) << text;
  // Scratch files and folders start with this prefix; none may remain once the results have their
  // names.
  for (const auto& name : names(docs)) EXPECT_FALSE(name.starts_with(".~quorla")) << name;
}

TEST(DocLocale, PaperAndName) {
  TestHome home;
  // Locales made at test time, found through LOCPATH.
  const fs::path locales = home.root() / "locales";
  fs::create_directories(locales);
  for (const char* l : {"en_US", "de_DE"})
    ASSERT_EQ(shell(std::string("localedef -c -i ") + l + " -f UTF-8 " + q(locales / (std::string(l) + ".UTF-8"))).status, 0);
  // glibc looks for locales in this folder, so it has to be set before the first case loads one.
  home.set("LOCPATH", locales);
  struct Case {
    const char* lc_all;
    const char* lc_paper;
    const char* lc_messages;
    const char* lang;
    bool letter;
    const char* name;
  };
  // LC_ALL beats the other variables. Otherwise the paper follows LC_PAPER, then LANG, and the
  // name follows LC_MESSAGES, then LANG; the name loses its codeset and modifier, so
  // "pt_BR.UTF-8@x" gives pt-BR. When the paper locale cannot be loaded, the name decides: xx_YY
  // with en_CA gives letter, with fr_FR A4. An unusable name becomes en-US and so means letter,
  // whereas C and POSIX load and keep A4.
  const Case cases[] = {
      {"", "", "", "", false, "en-US"},  // nothing set: the C locale, whose paper is A4
      {"", "en_US.UTF-8", "", "de_DE.UTF-8", true, "de-DE"},
      {"", "de_DE.UTF-8", "", "en_US.UTF-8", false, "en-US"},
      {"", "en_US.UTF-8", "", "", true, "en-US"},
      {"de_DE.UTF-8", "en_US.UTF-8", "", "", false, "de-DE"},
      {"", "", "pt_BR.UTF-8@x", "fr_CA", false, "pt-BR"},  // no paper locale loads: the name rule
      {"", "xx_YY.UTF-8", "", "fr_FR", false, "fr-FR"},
      {"", "xx_YY.UTF-8", "", "en_CA", true, "en-CA"},
      {"C", "", "", "", false, "en-US"},
      {"C.UTF-8", "", "", "", false, "en-US"},
      {"", "", "POSIX", "", false, "en-US"},
      {"", "", "", "sr_RS@latin", false, "sr-RS"},
      {"", "", "", "de_DE.ISO-8859-1\xc3\xa9", false, "de-DE"},
      {"", "", "", "x\xc3\xa9_Y", true, "en-US"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lc_all << "|" << c.lc_paper << "|" << c.lc_messages << "|" << c.lang);
    for (auto [name, value] : {std::pair{"LC_ALL", c.lc_all}, {"LC_PAPER", c.lc_paper}, {"LC_MESSAGES", c.lc_messages},
                               {"LANG", c.lang}}) {
      // An empty column removes the variable, so every pass sets or clears all four and nothing
      // carries over from the case before.
      if (*value) home.set(name, std::string(value));
      else home.unset(name);
    }
    EXPECT_EQ(prefers_letter_paper(), c.letter);
    EXPECT_EQ(get_user_locale_name(), c.name);
  }
  EXPECT_EQ(format_utc_timestamp(0), "1970-01-01T00:00:00Z");
  // A leap day in a century year, which exists because 2000 is divisible by 400.
  EXPECT_EQ(format_utc_timestamp(951827696), "2000-02-29T12:34:56Z");
  // Times before 1970 are held at the epoch.
  EXPECT_EQ(format_utc_timestamp(-5), "1970-01-01T00:00:00Z");
}

TEST(PlainText, ParagraphsLinesAndPageBreaks) {
  struct Case {
    const char* text;
    const char* rendered;  // blocks joined by "|", line breaks as "/"
  };
  // Any number of blank lines, even ones with only spaces, makes one paragraph boundary. Trimming
  // applies to the ends of a paragraph, not to each line: "  x\n  y  " keeps the indent before y.
  // No-break and ideographic spaces are trimmed too, and a form feed ends a paragraph even without
  // a line break.
  const Case cases[] = {
      {"", ""},
      {"a\r\nb\rc", "a/b/c"},
      {"a\n\n\nb", "a|b"},
      {"a\n   \nb", "a|b"},
      {"  x\n  y  ", "x/  y"},
      {"one\ftwo", "one|[page]|two"},
      {"a\n\f\nb", "a|[page]|b"},
      {"\u00a0lead\u3000", "lead"},
  };
  for (const auto& c : cases) {
    DocModel m = read_plain_text(c.text);
    std::string out;
    for (const auto& b : m.blocks) {
      if (!out.empty()) out += "|";
      if (const auto* p = b.get<Paragraph>()) {
        std::string t = join_run_text(p->runs);
        // Breaks inside a paragraph become slashes so they cannot be confused with the bar between
        // blocks.
        std::replace(t.begin(), t.end(), '\n', '/');
        out += t;
      } else if (b.get<PageBreak>()) {
        out += "[page]";
      }
    }
    EXPECT_EQ(out, c.rendered) << c.text;
    // Reading text sets no title; the title in the HTML test above comes from the file name.
    EXPECT_FALSE(m.title);
  }
}

}  // namespace
}  // namespace quorla

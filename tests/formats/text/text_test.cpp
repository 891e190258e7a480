// Text decoding (against iconv), character references, XML escaping and the document XML tree.
#include <gtest/gtest.h>

#include "formats/char_refs.h"
#include "formats/text_decode.h"
#include "formats/unicode.h"
#include "formats/xml_tree.h"
#include "support/files.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// Checks the path from raw bytes to text and from markup to a tree: decoding, character
// references, XML escaping, parsing with its limits, lookups in the parsed tree, and white space.
// Legacy code pages are compared with what iconv prints, through iconv_to_utf8, and the Latin-1
// entity names with Python's own table, so both programs must be installed. The other tests hold
// their expected results as literals. The tree tests parse a short document and then inspect the
// root element that parse_xml_tree returns.
std::string iconv_to_utf8(const std::filesystem::path& dir, const std::string& bytes, const std::string& charset) {
  write_text(dir / "in.bin", bytes);
  auto r = shell("iconv -f " + charset + " -t UTF-8 " + q(dir / "in.bin"), true);
  EXPECT_EQ(r.status, 0) << charset;
  return r.out;
}

TEST(TextDecoding, LegacyCodePagesDecodeAsIconvDoes) {
  TestHome home;
  struct Case {
    int code_page;
    const char* iconv_name;
    std::string bytes;
  };
  // Each row pairs a code page number with the name iconv knows it by. The first two use one byte
  // per character; the other three mix one-byte and two-byte characters.
  const Case cases[] = {
      {1252, "CP1252", "caf\xe9 \x80 \x93quoted\x94 \x9f\xff"},
      {1251, "CP1251", "\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0 \xb9"},
      {932, "SHIFT_JIS", "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd \x93\xfa\x96\x7b\x8c\xea \xb1\xb2"},
      {936, "GBK", "\xc4\xe3\xba\xc3\xa3\xac\xca\xc0\xbd\xe7 \x81\x40"},
      {949, "CP949", "\xbe\xc8\xb3\xe7\xc7\xcf\xbc\xbc\xbf\xe4 \x81\x41"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iconv_name);
    // Each case overwrites the same in.bin, so the cases must run one after another.
    EXPECT_EQ(decode_code_page(c.bytes, c.code_page), iconv_to_utf8(home.root(), c.bytes, c.iconv_name));
  }
  // A number no converter knows reads as 1252; so do bytes of unknown encoding that are no UTF-8.
  EXPECT_EQ(decode_code_page("\x80\xe9", 12345), "\u20ac\u00e9");
  EXPECT_EQ(decode_text_bytes("\x80\xe9\x9f"), "\u20ac\u00e9\u0178");
}

TEST(TextDecoding, ByteOrderMarksUtf8AndUtf16) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Texts with zero bytes give their length, since a string built from a plain literal would end
  // at the first zero. Literals are split after a hex escape because "\xbfabc" would be read as
  // one long escape. A byte order mark settles the encoding: \xff after a UTF-8 mark becomes
  // U+FFFD and does not fall back to 1252. The pair D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200
  // = 0x1F600.
  const Case cases[] = {
      {"\xef\xbb\xbf" "abc", "abc"},
      {"\xef\xbb\xbf\xff", "\ufffd"},
      {std::string("\xff\xfe" "A\0B\0", 6), "AB"},
      {std::string("\xfe\xff\0A\0", 5), "A"},  // the odd last byte is ignored
      {"\xff\xfe", ""},
      {std::string("\xff\xfe\x3d\xd8", 4), "\ufffd"},  // a lone high surrogate
      {std::string("\xff\xfe\x3d\xd8\x00\xde", 6), "\U0001F600"},
      {std::string("\xff\xfe\x00\xde" "a\0", 6), "\ufffd" "a"},  // a lone low surrogate
      {"", ""},
      {"d\xc3\xa9j\xc3\xa0", "d\u00e9j\u00e0"},  // valid UTF-8 stands as it is
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text_bytes(c.bytes), c.text);
  // 65001 never goes to a converter: each invalid sequence becomes U+FFFD.
  EXPECT_EQ(decode_code_page("a\xff\xc3(b", 65001), "a\ufffd\ufffd(b");
  EXPECT_EQ(decode_code_page("", 1251), "");
}

TEST(TextDecoding, EscapingForXml) {
  // \x01 is dropped because XML 1.0 cannot hold it even as a reference. Tab, CR and LF are allowed
  // and stay, and the apostrophe is not escaped.
  EXPECT_EQ(escape_xml_text("a\"b&c'd\te\x01<f>\r\n"), "a&quot;b&amp;c'd\te&lt;f&gt;\r\n");
  // U+FFFE and U+FFFF are not XML characters and vanish, while their neighbour U+FFFD is one and
  // stays.
  EXPECT_EQ(escape_xml_text("x\ufffdy\ufffez\uffff\u0085"), "x\ufffdyz\u0085");
}

TEST(CharacterReferences, DecodeOneLevelWithThePartsTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Output is not scanned again, so "&amp;amp;" stops at "&amp;". The closing semicolon may be
  // missing, and names are case-sensitive: LT is known, Lt is not. Number 150 is read through code
  // page 1252 as an en dash. Zero, surrogates and numbers above 0x10FFFF become U+FFFD, while
  // malformed numbers such as "&#12a;" stay as written.
  const Case cases[] = {
      {"&amp;amp;", "&amp;"},
      {"&lt", "<"},
      {"&LT; &Lt;", "< &Lt;"},
      {"&#x41;&#65;&#X41", "AAA"},
      {"&#150;", "\u2013"},
      {"&#0;&#xD800;&#x110000;", "\ufffd\ufffd\ufffd"},
      {"&nosuch; & x &", "&nosuch; & x &"},
      {"&copy2023", "&copy2023"},  // the whole run of letters and digits is the name
      {"&#;&#x;&#12a;", "&#;&#x;&#12a;"},
      {"&hellip;&epsilon;&yuml;&nbsp;", "\u2026\u03b5\u00ff\u00a0"},
      {"no references", "no references"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_html_entities(c.in), c.out) << c.in;
}

TEST(CharacterReferences, Latin1NamesMatchPythonsHtmlTable) {
  TestHome home;
  auto r = shell(
      "/usr/bin/python3 -c 'import html.entities as e\n"
      "for n, c in sorted(e.name2codepoint.items(), key=lambda x: x[1]):\n"
      "    print(n, c) if 0xA0 <= c <= 0xFF else None'",
      true);
  ASSERT_EQ(r.status, 0);
  int seen = 0;
  std::istringstream lines(r.out);
  std::string name;
  unsigned code = 0;
  // Each line holds a name and a decimal code, such as "nbsp 160".
  while (lines >> name >> code) {
    EXPECT_EQ(lookup_html_entity(name), std::optional<char32_t>(code)) << name;
    ++seen;
  }
  // 0xFF - 0xA0 + 1 = 96, one name for each code. Without this count, empty output from Python
  // would pass.
  EXPECT_EQ(seen, 96);
  EXPECT_FALSE(lookup_html_entity("Nbsp"));
}

// ---- The XML tree ----

std::string nested(int depth, const std::string& inner) {
  std::string s;
  // A depth of 2 around "x" gives "<e><e>x</e></e>", so the outermost e is the root and counts as
  // the first level.
  for (int i = 0; i < depth; ++i) s += "<e>";
  s += inner;
  for (int i = 0; i < depth; ++i) s += "</e>";
  return s;
}

TEST(XmlTree, DepthLimit) {
  EXPECT_TRUE(parse_xml_tree(nested(256, "x")));
  // The leaf sits inside 256 open elements and still passes: an empty-element tag does not count
  // as a further level.
  EXPECT_TRUE(parse_xml_tree(nested(256, "<leaf/>")));
  auto deep = parse_xml_tree(nested(257, "x"));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "This document is too complex to read.");
}

TEST(XmlTree, NodeBudget) {
  // Elements and text nodes count, each once: a text joined to the last text node is no new node,
  // and neither is a comment.
  const std::string nine = "<r>a<b/>c<!-- x --><![CDATA[d]]><e>f</e><g/>h&amp;i<j/></r>";
  // The nine are r, "a", b, "cd", e, "f", g, "h&i" and j. The budget is inclusive, so 9 passes and
  // 8 does not.
  EXPECT_TRUE(parse_xml_tree(nine, 9));
  auto over = parse_xml_tree(nine, 8);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "This document is too complex to read.");
}

TEST(XmlTree, ErrorsAndWhatIsNotAnError) {
  struct Case {
    const char* xml;
    const char* error_prefix;  // nullptr: parses
  };
  // Wrong or stray end tags, a bare ampersand and an unfinished comment or attribute value are
  // errors. Elements still open when the input ends are not, so a cut document keeps what was
  // read.
  const Case cases[] = {
      {"<a><b></a>", "XML error at "},
      {"</a>", "XML error at "},
      {"<a>x & y</a>", "XML error at "},
      {"<a>x &amp y</a>", "XML error at "},
      {"<a><!-- open", "XML error at "},
      {"<a x='1", "XML error at "},
      {"", "XML has no root element"},
      {"  \n ", "XML has no root element"},
      {"<?xml version='1.0'?><!-- only -->", "XML has no root element"},
      {"<a><b>text", nullptr},                 // closed at the end of the input
      {"<a x=\"1\" x=\"2\" y z=w>t</a>", nullptr},  // malformed attributes are stepped over
      {"<a>&bogus;&#xZZ;</a>", nullptr},       // unknown references leave nothing
  };
  for (const auto& c : cases) {
    auto tree = parse_xml_tree(c.xml);
    if (!c.error_prefix) {
      EXPECT_TRUE(tree) << c.xml << ": " << tree.error();
      continue;
    }
    ASSERT_FALSE(tree) << c.xml;
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(tree.error().rfind(c.error_prefix, 0), 0u) << c.xml << ": " << tree.error();
  }
  auto at = parse_xml_tree("<a><b></a>");
  // The position is a zero-based offset to the start of the offending tag: "<a>" and "<b>" take 0
  // to 5, so "</a>" is at 6.
  EXPECT_EQ(at.error().rfind("XML error at 6: ", 0), 0u) << at.error();
}

TEST(XmlTree, TextReferencesAndLineEnds) {
  auto tree = parse_xml_tree("<a>x&amp;y&#65;&#x42;&nbsp;&undefined;z</a>");
  ASSERT_TRUE(tree) << tree.error();
  ASSERT_EQ(tree->children.size(), 1u);
  // The unknown reference disappears without splitting the text, so everything lands in a single
  // node.
  EXPECT_EQ(*tree->children[0].text(), "x&yAB\u00a0z");

  auto ends = parse_xml_tree("<a>1\r\n2\r3<!-- c -->4<![CDATA[5\r\n6 &amp;]]>&#X41;</a>");
  ASSERT_TRUE(ends);
  ASSERT_EQ(ends->children.size(), 1u);
  // CR LF and lone CR become LF in ordinary text, but a CDATA section keeps its CR LF and its
  // "&amp;" untouched. "&#X41;" leaves nothing, since XML accepts only a small x;
  // decode_html_entities takes both.
  EXPECT_EQ(*ends->children[0].text(), "1\n2\n345\r\n6 &amp;");

  auto spaced = parse_xml_tree("<a> <b/> </a>");
  ASSERT_TRUE(spaced);
  // Text made only of white space is kept, so code that walks the children must expect such nodes
  // around elements.
  ASSERT_EQ(spaced->children.size(), 3u);
  EXPECT_EQ(*spaced->children[0].text(), " ");
  EXPECT_EQ(spaced->children[1].element()->name, "b");

  auto partial = parse_xml_tree("<a><b>some text");
  ASSERT_TRUE(partial);
  EXPECT_EQ(element_text(*partial), "some text");
  EXPECT_EQ(first_child_element(*partial, "b")->children.size(), 1u);

  auto two = parse_xml_tree("<a/><b/>");
  ASSERT_TRUE(two);
  // Parsing gives the first root element; a second one is neither an error nor part of the result.
  EXPECT_EQ(two->name, "a");
}

TEST(XmlTree, ADoctypeDeclaresNothingThatExpands) {
  // The comment in the internal subset holds "] >", which must not be taken for the end of the
  // doctype. References to the two declared entities then leave nothing, just like undefined ones.
  auto tree = parse_xml_tree(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY big \"LOTS\">\n<!ENTITY x SYSTEM \"file:///etc/passwd\">\n"
      "<!-- ] > -->]>\n<r>a&big;b&x;c</r>");
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(element_text(*tree), "abc");
}

TEST(XmlTree, AttributesAndLookups) {
  auto tree = parse_xml_tree(
      "<w:document xmlns:w=\"u\"><w:body a=\"1\n2\" b=\"&lt;&#65;\" c=\"x&nbsp;\ty\" p:val=\"1\" q:val=\"2\" id=\"7\">"
      "<w:tbl><w:tbl/></w:tbl><x:tbl/>text</w:body></w:document>");
  ASSERT_TRUE(tree) << tree.error();
  const DocXmlElement* body = find_descendant_element(*tree, "body");
  ASSERT_TRUE(body);
  // The search compares local names, so a name given with its prefix finds nothing.
  EXPECT_FALSE(find_descendant_element(*tree, "w:body"));
  // A line break inside an attribute value reads as a space.
  EXPECT_EQ(get_xml_attribute(*body, "a"), "1 2");
  EXPECT_EQ(get_xml_attribute(*body, "b"), "<A");
  EXPECT_EQ(get_xml_attribute(*body, "c"), "x&nbsp;\ty");  // another reference: kept as written
  // A name without a prefix matches the local part, and the first match in document order wins:
  // p:val before q:val.
  EXPECT_EQ(get_xml_attribute(*body, "val"), "1");
  EXPECT_EQ(get_xml_attribute(*body, "q:val"), "2");
  // A prefixed name that is not there falls back to the plain attribute "id".
  EXPECT_EQ(get_xml_attribute(*body, "r:id"), "7");
  EXPECT_FALSE(get_xml_attribute(*body, "missing"));
  // These point into the tree, which must outlive them.
  std::vector<const DocXmlElement*> tables;
  collect_elements_named(*tree, "tbl", tables);
  // The outer w:tbl, the one nested in it and x:tbl: the prefix does not matter, and the search
  // goes on inside a match.
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0]->children.size(), 1u);  // the outer one first, then the one inside it
  // The cut is at the last colon, so "a:" leaves an empty name.
  EXPECT_EQ(split_qualified_name("a:b:c"), "c");
  EXPECT_EQ(split_qualified_name("body"), "body");
  EXPECT_EQ(split_qualified_name("a:"), "");

  auto repeated = parse_xml_tree("<a x=\"1\" x=\"2\" y/>");
  ASSERT_TRUE(repeated);
  // Both x attributes are stored and y, having no value, is not. The lookup returns the earlier x.
  ASSERT_EQ(repeated->attributes.size(), 2u);
  EXPECT_EQ(get_xml_attribute(*repeated, "x"), "1");
}

TEST(UnicodeText, WhiteSpaceIsTheUnicodeProperty) {
  // Trimming works on whole code points, including the ideographic space, the no-break space and
  // the paragraph separator; the space between a and b stays.
  EXPECT_EQ(trim_white_space("\u3000\u00a0 a b\u2029\t\u0085"), "a b");
  EXPECT_EQ(trim_white_space("\u200b x"), "\u200b x");  // zero width space is not white space
  EXPECT_TRUE(is_blank(" \u2007\r\n"));
  // U+FEFF does not have the White_Space property, so one such character makes the text non-blank.
  EXPECT_FALSE(is_blank(" \ufeff"));
}

}  // namespace
}  // namespace quorla

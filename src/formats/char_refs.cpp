// The reference table and the decoding walk.
#include "formats/char_refs.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "formats/text_decode.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

// HTML 4.01's Latin-1 names, U+00A0 to U+00FF in code order.
constexpr std::array<std::string_view, 96> kLatin1Names = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// A name outside the Latin-1 run, whose code point cannot be computed from its position and is
// stored beside it.
struct Named {
  std::string_view name;
  char32_t c;
};

// Searched from front to back, so the order carries no meaning and a name can be added anywhere.
// Case matters: "LT" and "AMP" need entries of their own, and "prime" and "Prime" are different
// characters.
constexpr Named kOtherNames[] = {
    {"lt", 0x3C},       {"LT", 0x3C},      {"gt", 0x3E},       {"GT", 0x3E},       {"amp", 0x26},
    {"AMP", 0x26},      {"quot", 0x22},    {"QUOT", 0x22},     {"apos", 0x27},     {"le", 0x2264},
    {"ge", 0x2265},     {"ne", 0x2260},    {"mu", 0x3BC},      {"pi", 0x3C0},      {"sum", 0x2211},
    {"zwj", 0x200D},    {"lrm", 0x200E},   {"rlm", 0x200F},    {"loz", 0x25CA},    {"bull", 0x2022},
    {"euro", 0x20AC},   {"larr", 0x2190},  {"rarr", 0x2192},   {"uarr", 0x2191},   {"darr", 0x2193},
    {"harr", 0x2194},   {"rArr", 0x21D2},  {"lArr", 0x21D0},   {"ensp", 0x2002},   {"emsp", 0x2003},
    {"zwnj", 0x200C},   {"Yuml", 0x178},   {"fnof", 0x192},    {"circ", 0x2C6},    {"beta", 0x3B2},
    {"star", 0x2606},   {"ndash", 0x2013}, {"mdash", 0x2014},  {"lsquo", 0x2018},  {"rsquo", 0x2019},
    {"sbquo", 0x201A},  {"ldquo", 0x201C}, {"rdquo", 0x201D},  {"bdquo", 0x201E},  {"trade", 0x2122},
    {"prime", 0x2032},  {"Prime", 0x2033}, {"minus", 0x2212},  {"asymp", 0x2248},  {"infin", 0x221E},
    {"radic", 0x221A},  {"OElig", 0x152},  {"oelig", 0x153},   {"tilde", 0x2DC},   {"alpha", 0x3B1},
    {"gamma", 0x3B3},   {"delta", 0x3B4},  {"sigma", 0x3C3},   {"omega", 0x3C9},   {"Omega", 0x3A9},
    {"Delta", 0x394},   {"check", 0x2713}, {"hellip", 0x2026}, {"dagger", 0x2020}, {"Dagger", 0x2021},
    {"permil", 0x2030}, {"lsaquo", 0x2039}, {"rsaquo", 0x203A}, {"thinsp", 0x2009}, {"Scaron", 0x160},
    {"scaron", 0x161},  {"lambda", 0x3BB}, {"hearts", 0x2665}, {"epsilon", 0x3B5},
};

// "#" counts as a name character so that one scan covers both named and numeric references.
bool is_name_char(char c) {
  return c == '#' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The character of a numeric reference's value.
char32_t numeric_char(std::uint32_t value) {
  // These values are taken as code page 1252 bytes, not as C1 control characters: 150 is byte
  // 0x96, the en dash U+2013.
  if (value >= 128 && value <= 159) {
    const char byte = static_cast<char>(value);
    const std::string decoded = decode_code_page(std::string_view(&byte, 1), 1252);
    std::size_t pos = 0;
    return decoded.empty() ? 0xFFFD : next_code_point(decoded, pos);
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0xFFFD;
  return value;
}

}  // namespace

// A Latin-1 name's position gives its character: "copy" is at index 9, so 0xA0 + 9 is U+00A9. The
// other names are tried after that.
std::optional<char32_t> lookup_html_entity(std::string_view name) {
  for (std::size_t i = 0; i < kLatin1Names.size(); ++i)
    if (kLatin1Names[i] == name) return static_cast<char32_t>(0xA0 + i);
  for (const auto& n : kOtherNames)
    if (n.name == name) return n.c;
  return std::nullopt;
}

// Copies plain text up to each "&", takes the longest run of name characters after it, and
// replaces that run only if the whole of it is a reference. No shorter prefix is tried, so "&ampx"
// stays as written.
std::string decode_html_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  // Enough for the whole result, since no reference grows when replaced: the tightest, such as
  // "&ne", turns three bytes into three.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    std::size_t end = amp + 1;
    while (end < text.size() && is_name_char(text[end])) ++end;
    const std::string_view name = text.substr(amp + 1, end - amp - 1);
    std::optional<char32_t> c;
    if (!name.empty() && name[0] != '#') {
      c = lookup_html_entity(name);
    } else if (name.size() > 1) {
      // A bare "#x" is not treated as hex; its "x" then fails as a decimal number and the text is
      // kept.
      const bool hex = name.size() > 2 && (name[1] == 'x' || name[1] == 'X');
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t value = 0;
      const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
      // The number must use up all the digits, so "&#12ab;" is not read as 12.
      if (ec == std::errc() && ptr == digits.data() + digits.size()) c = numeric_char(value);
    }
    if (!c) {
      out += '&';
      // Only the "&" is copied here; the characters after it go out with the next stretch of plain
      // text.
      i = amp + 1;
      continue;
    }
    append_utf8(out, *c);
    // Continues behind the reference and never rescans the output, so "&amp;lt;" becomes "&lt;"
    // and not "<".
    i = end;
    if (i < text.size() && text[i] == ';') ++i;
  }
  return out;
}

}  // namespace quorla

// Text decoding over ICU's converters, with a table from Windows code page numbers to ICU names.
#include "formats/text_decode.h"

#include <unicode/ucnv.h>

#include <array>
#include <memory>

#include "base/path_text.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

// Turns bytes in a known or guessed encoding into UTF-8, and prepares text for XML.
// decode_text_bytes makes the guess: a byte order mark decides first, then UTF-8 validity, then
// code page 1252. Code pages go through the table below to an ICU converter, whose UTF-16 output
// passes through Utf16Sink, as does plain UTF-16 input. Undecodable surrogates become replacement
// characters rather than errors, so no function here reports a failure.
struct CodePageName {
  int code_page;
  const char* icu_name;
};

// Windows code page identifiers and the ICU converter that holds the same table.
constexpr CodePageName kCodePages[] = {
    {437, "ibm-437"},         {720, "ibm-720"},           {737, "ibm-737"},
    {775, "ibm-775"},         {850, "ibm-850"},           {852, "ibm-852"},
    {855, "ibm-855"},         {857, "ibm-857"},           {858, "ibm-858"},
    {860, "ibm-860"},         {861, "ibm-861"},           {862, "ibm-862"},
    {863, "ibm-863"},         {864, "ibm-864"},           {865, "ibm-865"},
    {866, "ibm-866"},         {869, "ibm-869"},           {874, "windows-874"},
    {932, "windows-31j"},     {936, "windows-936"},       {949, "windows-949"},
    {950, "windows-950"},     {1250, "windows-1250"},     {1251, "windows-1251"},
    {1252, "windows-1252"},   {1253, "windows-1253"},     {1254, "windows-1254"},
    {1255, "windows-1255"},   {1256, "windows-1256"},     {1257, "windows-1257"},
    {1258, "windows-1258"},   {1361, "johab"},            {10000, "macintosh"},
    {10006, "x-mac-greek"},   {10007, "x-mac-cyrillic"},  {10029, "x-mac-centraleurroman"},
    {10081, "x-mac-turkish"}, {20127, "US-ASCII"},        {20866, "KOI8-R"},
    {20932, "EUC-JP"},        {21866, "KOI8-U"},          {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},    {28593, "ISO-8859-3"},      {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},    {28596, "ISO-8859-6"},      {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},    {28599, "ISO-8859-9"},      {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"},   {50220, "ISO-2022-JP"},     {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"},   {51932, "EUC-JP"},          {51949, "EUC-KR"},
    {52936, "HZ"},            {54936, "GB18030"},
};

// Gives null for a code page that is not in the table, which open_converter passes on as "no
// converter".
const char* icu_name_of(int code_page) {
  for (const auto& entry : kCodePages)
    if (entry.code_page == code_page) return entry.icu_name;
  return nullptr;
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter open_converter(const char* name) {
  // ICU would open its default converter for a null name, so an unknown code page has to stop here
  // for the caller's fallback to work.
  if (!name) return nullptr;
  UErrorCode err = U_ZERO_ERROR;
  Converter c(ucnv_open(name, &err));
  if (U_FAILURE(err)) return nullptr;
  return c;
}

// UTF-16 code units to UTF-8, a high surrogate carried over between calls.
struct Utf16Sink {
  std::string& out;
  // Zero means nothing is held, which is unambiguous because a high surrogate is at least 0xD800.
  char16_t pending_high = 0;

  void put(char16_t u) {
    if (pending_high) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        // For D83D DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((char32_t(pending_high) - 0xD800) << 10) + (u - 0xDC00));
        pending_high = 0;
        return;
      }
      // The held surrogate had no partner. It is replaced, and the current unit is then handled on
      // its own, since it may itself start a new pair.
      out.append(kReplacementChar);
      pending_high = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) pending_high = u;
    else append_utf8(out, u);  // a lone low surrogate becomes U+FFFD there
  }
  // Has to be called after the last unit, or a high surrogate at the end of the text would vanish
  // without a trace.
  void finish() {
    if (pending_high) out.append(kReplacementChar);
    pending_high = 0;
  }
};

// The last resort when no converter opens: each byte is taken as the code point of the same value,
// so E9 becomes U+00E9. No byte needs more than two in UTF-8, hence the reserve.
std::string latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) append_utf8(out, static_cast<unsigned char>(ch));
  return out;
}

std::string convert(UConverter* c, std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  Utf16Sink sink{out};
  std::array<UChar, 16384> buf;
  const char* src = bytes.data();
  const char* src_end = bytes.data() + bytes.size();
  for (;;) {
    UChar* target = buf.data();
    // Reset on every pass, because ICU functions return at once when handed an error code that
    // already holds a failure.
    UErrorCode err = U_ZERO_ERROR;
    // ICU advances src and target itself. The flush flag is true on every pass because all the
    // input is present from the start; when the buffer fills, the next pass goes on from src and
    // from the units the converter still holds. A surrogate pair split between two passes is
    // joined by the sink.
    ucnv_toUnicode(c, &target, buf.data() + buf.size(), &src, src_end, nullptr, true, &err);
    for (UChar* p = buf.data(); p < target; ++p) sink.put(*p);
    if (err == U_BUFFER_OVERFLOW_ERROR) continue;
    break;  // done, or a failure that the substitute callback did not absorb: keep what came out
  }
  sink.finish();
  return out;
}

}  // namespace

std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  Utf16Sink sink{out};
  // An odd byte at the end is dropped, as it cannot form a unit.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    // The bytes 41 00 give 0x0041 in little-endian order and 0x4100 in big-endian order.
    sink.put(static_cast<char16_t>(little_endian ? (a | b << 8) : (a << 8 | b)));
  }
  sink.finish();
  return out;
}

std::string decode_text_bytes(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return lossy_utf8(bytes.substr(3));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return decode_utf16(bytes.substr(2), true);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return decode_utf16(bytes.substr(2), false);
  // Tested before code page 1252, which would also accept most UTF-8 text but turn each multi-byte
  // character into several wrong ones.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return decode_code_page(bytes, 1252);
}

std::string decode_owned_text_bytes(std::string&& bytes) {
  // Marked text cannot be handed back as it is, even when it is valid UTF-8, because the mark must
  // come off. Unmarked valid text is moved out without a copy; the rest takes the usual path.
  const bool marked = bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
  if (!marked && is_valid_utf8(bytes)) return std::move(bytes);
  return decode_text_bytes(std::string_view(bytes));
}

std::string decode_code_page(std::string_view bytes, int code_page) {
  if (bytes.empty()) return {};
  // 65001 is the Windows number for UTF-8. It is handled here because the table has no entry for
  // it.
  if (code_page == 65001) return lossy_utf8(bytes);
  Converter c = open_converter(icu_name_of(code_page));
  // An unknown or unavailable code page is read as 1252, and as Latin-1 if that does not open
  // either, so the caller gets text in every case.
  if (!c && code_page != 1252) c = open_converter(icu_name_of(1252));
  if (!c) return latin1(bytes);
  return convert(c.get(), bytes);
}

std::string escape_xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    switch (ch) {
      // The continue belongs to the for loop, so an escaped character skips the checks and the
      // plain append below.
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      default: break;
    }
    const auto b = static_cast<unsigned char>(ch);
    // XML 1.0 allows no control characters below 0x20 other than tab, line feed and carriage
    // return, not even escaped, so they are dropped.
    if (b < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') continue;
    // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
    if (b == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      // Together with the loop's own step this passes over all three bytes of the character.
      i += 2;
      continue;
    }
    out += ch;
  }
  return out;
}

}  // namespace quorla

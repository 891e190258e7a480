#include "pdf/xmp.h"

#include <fmt/format.h>

#include "base/text.h"
#include "pdf/strings.h"

namespace quorla {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Trimmed, every leading "D:" removed; the leading digits and what follows them.
std::pair<std::string_view, std::string_view> date_digits(std::string_view date) {
  std::string_view s = trim_space(date);
  while (s.starts_with("D:")) s.remove_prefix(2);
  std::size_t n = 0;
  while (n < s.size() && is_digit(s[n])) ++n;
  return {s.substr(0, n), s.substr(n)};
}

std::string_view digits_or(std::string_view digits, std::size_t from, std::string_view fallback) {
  return digits.size() >= from + 2 ? digits.substr(from, 2) : fallback;
}

}  // namespace

std::string escape_xmp_text(std::string_view text) {
  std::string s = replace_char_in_text(text, '&', "&amp;");
  s = replace_char_in_text(s, '<', "&lt;");
  s = replace_char_in_text(s, '>', "&gt;");
  return replace_char_in_text(s, '"', "&quot;");
}

std::optional<std::string> pdf_date_to_xmp(std::string_view date) {
  auto [digits, rest] = date_digits(date);
  if (digits.size() < 4) return std::nullopt;
  std::string zone;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    std::string zd;
    for (char c : rest.substr(1))
      if (is_digit(c)) zd.push_back(c);
    zone = fmt::format("{}{}:{}", rest[0], zd.size() >= 2 ? zd.substr(0, 2) : "00", zd.size() >= 4 ? zd.substr(2, 2) : "00");
  } else if (!rest.empty() && rest[0] == 'Z') {
    zone = "Z";
  }
  return fmt::format("{}-{}-{}T{}:{}:{}{}", digits.substr(0, 4), digits_or(digits, 4, "01"), digits_or(digits, 6, "01"),
                     digits_or(digits, 8, "00"), digits_or(digits, 10, "00"), digits_or(digits, 12, "00"), zone);
}

std::string format_pdf_date(std::string_view date) {
  auto [digits, rest] = date_digits(date);
  if (digits.size() < 8) return std::string(date);
  if (digits.size() < 12)
    return fmt::format("{}-{}-{}", digits.substr(0, 4), digits.substr(4, 2), digits.substr(6, 2));
  return fmt::format("{}-{}-{} {}:{}", digits.substr(0, 4), digits.substr(4, 2), digits.substr(6, 2), digits.substr(8, 2),
                     digits.substr(10, 2));
}

std::optional<std::string> read_pdfaid_value(std::string_view packet, std::string_view name) {
  const std::string needle = fmt::format("pdfaid:{}", name);
  auto at = packet.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = packet.substr(at + needle.size());
  if (rest.empty()) return std::nullopt;
  std::string_view value;
  if (rest[0] == '=') {
    if (rest.size() < 2) return std::nullopt;
    const char quote = rest[1];
    rest.remove_prefix(2);
    value = rest.substr(0, rest.find(quote));
  } else if (rest[0] == '>') {
    rest.remove_prefix(1);
    value = rest.substr(0, rest.find('<'));
  } else {
    return std::nullopt;
  }
  value = trim_space(value);
  if (value.empty() || value.size() > 8) return std::nullopt;
  for (char c : value)
    if (!is_digit(c) && !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z')) return std::nullopt;
  return std::string(value);
}

std::string write_xmp_packet(const InfoTextLookup& info, std::optional<std::string_view> old_packet) {
  struct Line {
    const char* key;
    const char* open;
    const char* close;
  };
  static constexpr Line kText[] = {
      {"Title", "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">", "</rdf:li></rdf:Alt></dc:title>"},
      {"Author", "<dc:creator><rdf:Seq><rdf:li>", "</rdf:li></rdf:Seq></dc:creator>"},
      {"Subject", "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">", "</rdf:li></rdf:Alt></dc:description>"},
      {"Keywords", "<pdf:Keywords>", "</pdf:Keywords>"},
      {"Creator", "<xmp:CreatorTool>", "</xmp:CreatorTool>"},
      {"Producer", "<pdf:Producer>", "</pdf:Producer>"},
  };
  std::string props;
  for (const auto& l : kText)
    if (auto v = info(l.key)) props += fmt::format("   {}{}{}\n", l.open, escape_xmp_text(*v), l.close);
  for (auto [key, tag] : {std::pair{"CreationDate", "xmp:CreateDate"}, std::pair{"ModDate", "xmp:ModifyDate"}})
    if (auto v = info(key))
      if (auto d = pdf_date_to_xmp(*v)) props += fmt::format("   <{}>{}</{}>\n", tag, *d, tag);
  std::string namespaces =
      " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\""
      " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"";
  if (old_packet) {
    if (auto part = read_pdfaid_value(*old_packet, "part")) {
      namespaces += " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"";
      props += fmt::format("   <pdfaid:part>{}</pdfaid:part>\n", *part);
      if (auto conf = read_pdfaid_value(*old_packet, "conformance"))
        props += fmt::format("   <pdfaid:conformance>{}</pdfaid:conformance>\n", *conf);
    }
  }
  return fmt::format(
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"{}>\n"
      "{}"
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>",
      namespaces, props);
}

}  // namespace quorla

// The XMP packet of a PDF rebuilt from its Info dictionary (titles, people, tools, dates), with the
// PDF/A identification of the old packet carried over; and the date forms of PDF and XMP. Pure
// functions over text, any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorla {

// The decoded text of an Info entry (a string that is not blank), or none.
using InfoTextLookup = std::function<std::optional<std::string>(std::string_view key)>;

std::string write_xmp_packet(const InfoTextLookup& info, std::optional<std::string_view> old_packet);
// "D:20240506070809+02'00'" -> "2024-05-06T07:08:09+02:00"; none under four digits.
std::optional<std::string> pdf_date_to_xmp(std::string_view date);
// The value of pdfaid:{name} (attribute or element form): 1 to 8 ASCII letters and digits, or none.
std::optional<std::string> read_pdfaid_value(std::string_view packet, std::string_view name);
std::string escape_xmp_text(std::string_view text);
// A PDF date as the details view shows it: "2024-05-06 07:08", "2024-05-06", or the text unchanged.
std::string format_pdf_date(std::string_view date);

}  // namespace quorla

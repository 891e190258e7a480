// The Metadata tool's edits: the settings checked into lists of fields to remove and to set, then
// applied to a copy of the EXIF record and to the XMP packet as text (a plain search, no parsing),
// so everything in the packet that is not edited stays byte for byte.
#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/text.h"
#include "formats/unicode.h"
#include "image/meta.h"

namespace quorla {

namespace {

using nlohmann::json;

// Checks the JSON lists of metadata fields to remove and to set, then applies them to copies of a
// photo's EXIF record and XMP packet. apply_metadata_edits has to come first: edit_xmp_packet
// passes over a remove name it does not know and cuts four characters off a set name without
// checking it. Removals run before new values, so an EXIF tag that is both removed and set ends up
// with the new value. XMP edits work on byte offsets from find_xmp_property, which the metadata
// list uses as well.
constexpr std::array<std::string_view, 14> kXmpProperties{
    "dc:title",         "dc:rights",        "dc:creator",        "dc:subject",     "dc:description",
    "xmp:Rating",       "xmp:CreateDate",   "xmp:ModifyDate",    "xmp:CreatorTool", "photoshop:Credit",
    "photoshop:City",   "photoshop:Country", "exif:GPSLatitude", "exif:GPSLongitude"};

constexpr std::array<std::string_view, 5> kXmpGpsProperties{"exif:GPSLatitude", "exif:GPSLongitude",
                                                            "exif:GPSAltitude", "exif:GPSAltitudeRef",
                                                            "exif:GPSTimeStamp"};

// The metadata list marks editable fields from its own copy of these seven tags. Change both
// together, or the view offers a field that is_set_name refuses.
constexpr std::array<std::uint16_t, 7> kSettableTags{270, 271, 272, 305, 315, 33432, 36867};
// Tags that live in the Exif directory rather than in IFD0.
constexpr std::array<std::uint16_t, 8> kExifDirectoryTags{36867, 36868, 42016, 42032, 42033, 42035, 42036, 42037};

constexpr std::size_t kMostRemoved = 500;
constexpr std::size_t kMostSet = 100;
constexpr std::size_t kLongestValue = 2000;
// Counts the whole name with its "png:", which leaves 85 characters for the keyword.
constexpr std::size_t kLongestPngName = 89;

std::string shown_name(std::string_view name) { return std::string(utf8_prefix(name, 60)); }

bool is_xmp_property(std::string_view name) {
  return std::find(kXmpProperties.begin(), kXmpProperties.end(), name) != kXmpProperties.end();
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The number of "exif:0x" and at least one hexadecimal digit, when it is at most 65535.
std::optional<std::uint16_t> exif_tag_of(std::string_view name, bool exactly_four) {
  if (!name.starts_with("exif:0x")) return std::nullopt;
  const std::string_view digits = name.substr(7);
  if (digits.empty() || (exactly_four && digits.size() != 4)) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (!is_hex(c)) return std::nullopt;
    // Bit 0x20 turns A to F into a to f, so 'C' gives 'c' - 'a' + 10 = 12.
    const std::uint32_t d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * 16 + d;
    // Testing after each digit keeps the number from overflowing, however many digits follow.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so a two-byte letter counts
// once.
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool is_remove_name(std::string_view name) {
  if (name == "thumbnail" || name == "gps" || name == "xmp") return true;
  // Lets the orientation tag through as well; edit_xmp_packet refuses that one with its own
  // message.
  if (exif_tag_of(name, true)) return true;
  if (name.starts_with("xmp:") && is_xmp_property(name.substr(4))) return true;
  return name.starts_with("png:") && scalar_count(name) <= kLongestPngName;
}

bool is_set_name(std::string_view name) {
  // The digit count is free here, so "exif:0x10E" is tag 270. edit_xmp_packet must read set names
  // equally loosely, or it would treat such a name as an XMP property.
  if (auto tag = exif_tag_of(name, false))
    return std::find(kSettableTags.begin(), kSettableTags.end(), *tag) != kSettableTags.end();
  return name.starts_with("xmp:") && is_xmp_property(name.substr(4));
}

// "2024-5-6 7:08" -> "2024:05:06 07:08:00".
Result<std::string> normalise_date_taken(std::string_view value) {
  const Error wrong = fail("Dates are written as 2024:05:06 07:08:09.");
  std::vector<std::uint32_t> numbers;
  for (std::size_t i = 0; i < value.size();) {
    // Anything but a digit merely separates numbers, so the punctuation does not matter.
    // "2024-05-06T07:08:09.5" holds seven numbers and is refused.
    if (value[i] < '0' || value[i] > '9') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < value.size() && value[j] >= '0' && value[j] <= '9') ++j;
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(value.data() + i, value.data() + j, n);
    // A run of digits too large for 32 bits ends here.
    if (ec != std::errc() || end != value.data() + j) return wrong;
    numbers.push_back(n);
    if (numbers.size() > 6) return wrong;
    i = j;
  }
  if (numbers.size() < 5) return wrong;
  const std::uint32_t year = numbers[0], month = numbers[1], day = numbers[2], hour = numbers[3], minute = numbers[4];
  const std::uint32_t second = numbers.size() == 6 ? numbers[5] : 0;
  if (year < 1800 || year > 2200 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 59)
    return wrong;
  return fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", year, month, day, hour, minute, second);
}

// Drops every entry with the tag, duplicates included.
void erase_tag(std::vector<ExifEntry>& list, std::uint16_t tag) {
  std::erase_if(list, [tag](const ExifEntry& e) { return e.tag == tag; });
}

// Goes through the text once, so the ampersands it adds are not escaped again. Quotes need
// escaping because the value may land inside a double-quoted attribute.
std::string escape_xmp_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Takes out the first occurrence only and returns false once there is none, which is what ends the
// repeated removal for "gps".
bool remove_xmp_property(std::string& packet, std::string_view property) {
  const auto at = find_xmp_property(packet, property);
  if (!at) return false;
  packet.erase(at->start, at->end - at->start);
  return true;
}

}  // namespace

std::optional<XmpLocation> find_xmp_property(std::string_view p, std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string attribute = fmt::format("{}=\"", name);
  for (std::size_t hit = p.find(attribute); hit != std::string_view::npos; hit = p.find(attribute, hit + 1)) {
    if (hit == 0) continue;
    const char before = p[hit - 1];
    // White space has to come before the name, or a longer attribute name that merely ends in this
    // one would match.
    if (before != ' ' && before != '\t' && before != '\n' && before != '\r') continue;
    const std::size_t value_start = hit + attribute.size();
    const std::size_t close = p.find('"', value_start);
    if (close == std::string_view::npos) return std::nullopt;
    // The removable range takes in the white space before the attribute: cutting b from a="1"
    // b="2" c="3" leaves a="1" c="3".
    std::size_t start = hit;
    while (start > 0 && is_ascii_space(p[start - 1])) --start;
    return XmpLocation{start, close + 1, value_start, close};
  }
  const std::string open = fmt::format("<{}", name);
  for (std::size_t hit = p.find(open); hit != std::string_view::npos; hit = p.find(open, hit + 1)) {
    const std::size_t after = hit + open.size();
    if (after >= p.size()) return std::nullopt;
    // Rejects longer element names that only begin with this one.
    if (p[after] != ' ' && p[after] != '/' && p[after] != '>') continue;
    const std::size_t gt = p.find('>', after);
    if (gt == std::string_view::npos) return std::nullopt;
    // A self-closing element has no place for a value, so both value offsets point at its '>'. For
    // <dc:title/> at offset 0 the result is start 0, end 11 and value 10 to 10.
    if (p[gt - 1] == '/') return XmpLocation{hit, gt + 1, gt, gt};
    const std::string closing = fmt::format("</{}>", name);
    const std::size_t close = p.find(closing, gt + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::size_t content_start = gt + 1;
    const std::string_view content = p.substr(content_start, close - content_start);
    XmpLocation at{hit, close + closing.size(), content_start, close};
    // With an rdf:li inside, the value narrows to the first item while start and end still span
    // the whole element. In <dc:title><rdf:Alt><rdf:li>Hi</rdf:li></rdf:Alt></dc:title> the
    // content starts at 10 and the item's '>' is 16 further on, so the value runs from 27 to 29.
    if (const std::size_t li = content.find("<rdf:li"); li != std::string_view::npos) {
      const std::size_t li_gt = content.find('>', li);
      if (li_gt == std::string_view::npos) return std::nullopt;
      const std::size_t li_end = content.find("</rdf:li>", li_gt + 1);
      if (li_end == std::string_view::npos) return std::nullopt;
      at.value_start = content_start + li_gt + 1;
      at.value_end = content_start + li_end;
    }
    return at;
  }
  return std::nullopt;
}

Result<MetadataEdits> apply_metadata_edits(const json& settings) {
  MetadataEdits edits;
  const json* remove = settings.is_object() && settings.contains("remove") ? &settings.at("remove") : nullptr;
  if (remove && !remove->is_null()) {
    if (!remove->is_array()) return fail("The list of fields to remove is not readable.");
    // Entries past the limit are dropped without an error and without being checked.
    for (std::size_t i = 0; i < remove->size() && i < kMostRemoved; ++i) {
      const json& item = (*remove)[i];
      if (!item.is_string()) return fail("The list of fields to remove is not readable.");
      const std::string& name = item.get_ref<const std::string&>();
      if (!is_remove_name(name)) return fail(fmt::format("Quorla does not know the metadata field {}.", shown_name(name)));
      edits.remove.push_back(name);
    }
  }
  const json* set = settings.is_object() && settings.contains("set") ? &settings.at("set") : nullptr;
  // An empty list holds no values, as the tool window may send one for "nothing set".
  if (set && !set->is_null() && !(set->is_array() && set->empty())) {
    if (!set->is_object()) return fail("The new metadata values are not readable.");
    std::size_t taken = 0;
    for (const auto& [name, value] : set->items()) {  // keys in ascending byte order
      // Takes the first 100 names in key order and ignores the rest.
      if (taken++ == kMostSet) break;
      if (!value.is_string()) return fail(fmt::format("The new value for {} is not text.", shown_name(name)));
      if (!is_set_name(name)) return fail(fmt::format("The field {} cannot be changed.", shown_name(name)));
      const std::string& raw = value.get_ref<const std::string&>();
      // The length is measured before trimming. A zero byte is refused because edit_xmp_packet
      // ends EXIF text with one.
      if (scalar_count(raw) > kLongestValue || raw.find('\0') != std::string::npos)
        return fail(fmt::format("The new value for {} is too long.", shown_name(name)));
      std::string text(trim_white_space(raw));
      if (name == "exif:0x9003") {
        auto date = normalise_date_taken(text);
        if (!date) return date.take_error();
        text = std::move(*date);
      }
      edits.set.emplace_back(name, std::move(text));
    }
  }
  return edits;
}

Result<EditedMetadata> edit_xmp_packet(const PhotoMetadata& meta, const MetadataEdits& edits) {
  EditedMetadata out{meta.exif, meta.xmp, {}};
  for (const auto& name : edits.remove) {
    if (name == "gps") {
      if (out.exif) out.exif->gps.clear();
      // Repeats for each property until no occurrence is left; every pass shortens the packet, so
      // the loop ends.
      if (out.xmp)
        for (auto property : kXmpGpsProperties)
          while (remove_xmp_property(*out.xmp, property)) {
          }
    } else if (name == "xmp") {
      out.xmp.reset();
    } else if (name == "thumbnail") {
      if (out.exif) {
        // The entries of ifd1 describe the thumbnail, so they go with it.
        out.exif->thumbnail.reset();
        out.exif->ifd1.clear();
      }
    } else if (auto tag = exif_tag_of(name, true)) {
      if (*tag == 274) return fail("The orientation decides which way up the photo shows, so it stays.");
      if (out.exif) {
        // A tag may sit in either directory, so both are cleared.
        erase_tag(out.exif->ifd0, *tag);
        erase_tag(out.exif->exif, *tag);
      }
    } else if (name.starts_with("xmp:")) {
      if (out.xmp) remove_xmp_property(*out.xmp, std::string_view(name).substr(4));
    } else if (name.starts_with("png:")) {
      out.png_text_keywords.push_back(name.substr(4));
    }
  }
  for (const auto& [name, value] : edits.set) {
    if (auto tag = exif_tag_of(name, false)) {
      // An empty new value deletes the tag instead of storing an empty text.
      if (value.empty()) {
        if (out.exif) {
          erase_tag(out.exif->ifd0, *tag);
          erase_tag(out.exif->exif, *tag);
        }
        continue;
      }
      if (!out.exif) out.exif = ExifData{};
      // Picks the directory the tag belongs in; tags outside the table go to IFD0.
      const bool in_exif = std::find(kExifDirectoryTags.begin(), kExifDirectoryTags.end(), *tag) != kExifDirectoryTags.end();
      auto& list = in_exif ? out.exif->exif : out.exif->ifd0;
      erase_tag(list, *tag);
      ExifEntry entry;
      entry.tag = *tag;
      // Type 2 is ASCII text, whose count includes the closing zero byte: "Ann" is stored as 4
      // bytes with count 4.
      entry.type = 2;
      entry.value.assign(value.begin(), value.end());
      entry.value.push_back(0);
      entry.count = static_cast<std::uint32_t>(entry.value.size());
      list.push_back(std::move(entry));
    } else {
      const std::string_view property = std::string_view(name).substr(4);
      if (!out.xmp) return fail("This file has no XMP data to change.");
      const auto at = find_xmp_property(*out.xmp, property);
      // Recognises the self-closing form by its empty value sitting on a '>'. Writing there would
      // put the text inside the tag. An empty attribute points at its closing quote and an empty
      // element at a '<', so both can still be filled.
      if (!at || (at->value_start == at->value_end && at->value_start < out.xmp->size() &&
                  (*out.xmp)[at->value_start] == '>'))
        return fail(fmt::format("The {} value in this file cannot be changed.", property));
      out.xmp->replace(at->value_start, at->value_end - at->value_start, escape_xmp_value(value));
    }
  }
  // A record with no entries left and no thumbnail counts as no EXIF at all.
  if (out.exif && out.exif->ifd0.empty() && out.exif->exif.empty() && out.exif->gps.empty() && !out.exif->thumbnail)
    out.exif.reset();
  return out;
}

}  // namespace quorla

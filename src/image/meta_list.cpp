// The grouped list of a photo's metadata fields that the metadata view shows and the Metadata tool
// edits: one vocabulary of keys for both.
#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/path_text.h"
#include "base/text.h"
#include "formats/span_reader.h"
#include "formats/unicode.h"
#include "image/meta.h"

namespace quorla {

namespace {

using nlohmann::json;

// Turns a photo's EXIF entries, XMP properties and PNG texts into labelled rows, gathered in named
// groups and returned as JSON. list_photo_metadata formats each value, adds it to its group
// through add_metadata_field and finally sorts the groups, with the caller's file fields put
// first. The keys it writes are the names the edit code reads back, so the two have to change
// together. A value that cannot be worked out becomes an empty text or "Saved", so a damaged entry
// does not stop the listing.
struct TagLabel {
  std::uint16_t tag;
  std::string_view label;
  std::string_view group;
};

// A tag without a row here is still listed, in the group "Other" under its hexadecimal number.
constexpr std::array<TagLabel, 28> kTagLabels{{
    {271, "Camera make", "Camera"},
    {272, "Camera model", "Camera"},
    {42036, "Lens", "Camera"},
    {42035, "Lens make", "Camera"},
    {42033, "Camera serial number", "Camera"},
    {42037, "Lens serial number", "Camera"},
    {305, "Software", "Camera"},
    {36867, "Date taken", "Photo"},
    {36868, "Date digitised", "Photo"},
    {306, "Date changed", "Photo"},
    {33434, "Exposure time", "Photo"},
    {33437, "F-number", "Photo"},
    {34855, "ISO", "Photo"},
    {37386, "Focal length", "Photo"},
    {41989, "Focal length (35 mm)", "Photo"},
    {37385, "Flash", "Photo"},
    {37380, "Exposure bias", "Photo"},
    {34850, "Exposure program", "Photo"},
    {37383, "Metering mode", "Photo"},
    {41987, "White balance", "Photo"},
    {274, "Orientation", "Photo"},
    {270, "Description", "Description"},
    {315, "Artist", "Description"},
    {33432, "Copyright", "Description"},
    {37510, "Comment", "Description"},
    {42016, "Unique image ID", "Description"},
    {42032, "Owner", "Description"},
    {37500, "Maker notes", "Other"},
}};

struct XmpLabel {
  std::string_view property;
  std::string_view label;
};

// The order of these rows is the order in the XMP group. The properties are the same fourteen the
// edit code accepts after "xmp:".
constexpr std::array<XmpLabel, 14> kXmpLabels{{
    {"dc:creator", "Creator"},
    {"dc:rights", "Rights"},
    {"dc:description", "Description"},
    {"dc:title", "Title"},
    {"dc:subject", "Keywords"},
    {"xmp:CreatorTool", "Made with"},
    {"xmp:CreateDate", "Created"},
    {"xmp:ModifyDate", "Changed"},
    {"xmp:Rating", "Rating"},
    {"photoshop:Credit", "Credit"},
    {"photoshop:City", "City"},
    {"photoshop:Country", "Country"},
    {"exif:GPSLatitude", "Latitude"},
    {"exif:GPSLongitude", "Longitude"},
}};

// "File" is not named here because it is put in front after the sorting.
constexpr std::array<std::string_view, 7> kGroupOrder{"Description", "Camera", "Photo", "Location",
                                                      "XMP",         "Text",   "Other"};

// The text tags the Metadata tool can set.
constexpr std::array<std::uint16_t, 7> kListedSettableTags{270, 271, 272, 305, 315, 33432, 36867};

struct MetadataGroup {
  std::string name;
  json fields = json::array();
};

// Creates the group when its first field arrives, so an empty group is never listed.
void add_metadata_field(std::vector<MetadataGroup>& groups, std::string_view group, json field) {
  for (auto& g : groups)
    if (g.name == group) {
      g.fields.push_back(std::move(field));
      return;
    }
  groups.push_back({std::string(group), json::array({std::move(field)})});
}

// Tag 270 becomes "exif:0x010E". The padding to four digits matters: the remove list accepts no
// other length.
std::string exif_key(std::uint16_t tag) { return fmt::format("exif:0x{:04X}", tag); }

ByteOrder list_order_of(bool little_endian) { return little_endian ? ByteOrder::little : ByteOrder::big; }

// The rational at element `index`, or nothing when its bytes are missing or its denominator is 0.
std::optional<double> rational_at(const ExifEntry& e, std::size_t index, bool little_endian, bool is_signed) {
  SpanReader in(e.value, list_order_of(little_endian));
  // A rational is two 32-bit numbers, numerator first, so element 2 has its numerator at byte 16
  // and its denominator at byte 20.
  const auto num = in.u32_at(index * 8), den = in.u32_at(index * 8 + 4);
  if (!num || !den || *den == 0) return std::nullopt;
  // Both halves are read again as signed numbers: FF FF FF FF over 3 is -1/3.
  if (is_signed) return static_cast<double>(static_cast<std::int32_t>(*num)) / static_cast<std::int32_t>(*den);
  return static_cast<double>(*num) / static_cast<double>(*den);
}

std::string join_values(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

std::string format_exif_value(const ExifEntry& e, bool le) {
  const bool rational_type = e.type == 5;
  if (e.tag == 33434 && rational_type) {
    const auto x = e.value.size() >= 8 ? rational_at(e, 0, le, false) : std::nullopt;
    if (!x) return "";
    // Times under a second are shown as a fraction: 10/2500 is 0.004 and gives "1/250 s", while
    // 5/2 gives "2.5 s". The test for more than 0 also keeps a zero time out of the division.
    if (*x > 0 && *x < 1) return fmt::format("1/{} s", static_cast<std::uint64_t>(std::round(1.0 / *x)));
    return fmt::format("{} s", format_exif_decimal(*x));
  }
  if ((e.tag == 33437 || e.tag == 37386) && rational_type) {
    const auto x = rational_at(e, 0, le, false);
    if (!x) return "";
    return e.tag == 33437 ? "f/" + format_exif_decimal(*x) : format_exif_decimal(*x) + " mm";
  }
  if (e.tag == 37510 && e.type == 7) {
    // The first 8 bytes of an EXIF user comment name its character code and are not part of the
    // text.
    if (e.value.size() < 8) return "";
    return exif_text_value(std::span<const std::uint8_t>(e.value).subspan(8));
  }
  std::vector<std::string> parts;
  SpanReader in(e.value, list_order_of(le));
  switch (e.type) {
    case 2:
      return exif_text_value(e.value);
    case 3:
    case 4: {
      const std::size_t size = e.type == 3 ? 2 : 4;
      // At most eight values are shown. The loop also stops where the bytes run out, so a count
      // larger than the data does no harm.
      for (std::size_t i = 0; i < e.count && parts.size() < 8; ++i) {
        std::optional<std::uint32_t> v;
        if (e.type == 3) {
          if (auto s = in.u16_at(i * size)) v = *s;
        } else {
          v = in.u32_at(i * size);
        }
        if (!v) break;
        parts.push_back(std::to_string(*v));
      }
      return join_values(parts);
    }
    case 5:
    case 10:
      for (std::size_t i = 0; i < e.count && parts.size() < 8; ++i) {
        if ((i + 1) * 8 > e.value.size()) break;
        // A zero denominator skips just that element, whereas missing bytes end the loop above.
        if (auto x = rational_at(e, i, le, e.type == 10)) parts.push_back(format_exif_decimal(*x));
      }
      return join_values(parts);
    default:
      return fmt::format("{} bytes", e.value.size());
  }
}

// The pointer leads into the given list and holds only while that list is unchanged.
const ExifEntry* first_with_tag(const std::vector<ExifEntry>& list, std::uint16_t tag) {
  for (const auto& e : list)
    if (e.tag == tag) return &e;
  return nullptr;
}

std::string location_value(const ExifData& exif) {
  // GPS tags 2 and 4 hold latitude and longitude, tags 1 and 3 their hemisphere letters. 33
  // degrees 51 minutes with "S" is shown as -33.85000.
  const ExifEntry* lat = first_with_tag(exif.gps, 2);
  const ExifEntry* lon = first_with_tag(exif.gps, 4);
  const auto lat_deg = lat ? gps_coordinate_degrees(*lat, exif.little_endian) : std::nullopt;
  const auto lon_deg = lon ? gps_coordinate_degrees(*lon, exif.little_endian) : std::nullopt;
  // With either coordinate unreadable the row still appears, so that the GPS data can be removed.
  if (!lat_deg || !lon_deg) return "Saved";
  double la = *lat_deg, lo = *lon_deg;
  if (const ExifEntry* ref = first_with_tag(exif.gps, 1); ref && exif_text_value(ref->value) == "S") la = -la;
  if (const ExifEntry* ref = first_with_tag(exif.gps, 3); ref && exif_text_value(ref->value) == "W") lo = -lo;
  return fmt::format("{:.5f}, {:.5f}", la, lo);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement is not replaced again. The text
  // to look for must not be empty, or the loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Trimmed, entities decoded, white space runs made single blanks, 300 characters at most.
std::string xmp_display_text(std::string_view raw) {
  std::string text(trim_white_space(raw));
  // "&amp;" has to come last: "&amp;lt;" then becomes the literal text "&lt;", whereas decoding it
  // first would turn it into "<".
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"&lt;", "<"},
                          {"&gt;", ">"},
                          {"&quot;", "\""},
                          {"&apos;", "'"},
                          {"&amp;", "&"}})
    text = replace_all(std::move(text), from, to);
  std::string joined;
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    if (is_white_space(c)) {
      pending_blank = true;
      continue;
    }
    // A blank is written only once more text follows, so none is left at either end.
    if (pending_blank && !joined.empty()) joined += ' ';
    pending_blank = false;
    joined.append(text, start, pos - start);
  }
  return std::string(utf8_prefix(joined, 300));
}

// Rounds up: 1 byte is 1 KB, 1024 bytes are 1 KB and 1025 bytes are 2 KB.
std::string kilobytes(std::size_t bytes) { return fmt::format("{} KB", (bytes + 1023) / 1024); }

}  // namespace

json metadata_field_json(std::string_view key, std::string_view label, std::string_view value, bool editable,
                         bool removable) {
  return json{{"key", key}, {"label", label}, {"value", value}, {"editable", editable}, {"removable", removable}};
}

std::string format_exif_decimal(double value) {
  std::string text = fmt::format("{:.2f}", value);
  // Zeros are stripped only behind a decimal point. "100.00" loses two zeros and then the point,
  // which leaves "100"; a text without a point, such as "inf", stays as it is.
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

std::string exif_text_value(std::span<const std::uint8_t> bytes) {
  std::string text = lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // Trimming comes after the zero bytes are gone, since blanks in front of them would otherwise
  // stay.
  return std::string(trim_white_space(text));
}

std::optional<double> gps_coordinate_degrees(const ExifEntry& entry, bool little_endian) {
  const bool is_signed = entry.type == 10;
  if (entry.value.size() < 8) return std::nullopt;
  const auto degrees = rational_at(entry, 0, little_endian, is_signed);
  if (!degrees) return std::nullopt;
  // Minutes and seconds may be absent or have a zero denominator and then count as 0; only the
  // degrees are required. 33/1, 5130/100 and 0/1 give 33 + 51.3/60 = 33.855.
  const double minutes = entry.value.size() >= 16 ? rational_at(entry, 1, little_endian, is_signed).value_or(0) : 0;
  const double seconds = entry.value.size() >= 24 ? rational_at(entry, 2, little_endian, is_signed).value_or(0) : 0;
  return *degrees + minutes / 60 + seconds / 3600;
}

json list_photo_metadata(const PhotoMetadata& meta, const json& file_fields) {
  std::vector<MetadataGroup> groups;
  if (meta.exif) {
    const ExifData& exif = *meta.exif;
    for (const auto* list : {&exif.ifd0, &exif.exif}) {
      for (const auto& e : *list) {
        std::string label = fmt::format("Tag 0x{:04X}", e.tag);
        std::string_view group = "Other";
        for (const auto& row : kTagLabels)
          if (row.tag == e.tag) {
            label = row.label;
            group = row.group;
          }
        // The type has to be text too, because an edit writes its new value as text.
        const bool editable =
            e.type == 2 && std::find(kListedSettableTags.begin(), kListedSettableTags.end(), e.tag) != kListedSettableTags.end();
        // Tag 274, the orientation, is marked as not removable, in line with the refusal in
        // edit_xmp_packet.
        add_metadata_field(groups, group,
                           metadata_field_json(exif_key(e.tag), label, format_exif_value(e, exif.little_endian),
                                               editable, e.tag != 274));
      }
    }
    // The whole GPS directory is one row, as the key "gps" removes it in one go.
    if (!exif.gps.empty())
      add_metadata_field(groups, "Location", metadata_field_json("gps", "Location", location_value(exif), false, true));
    if (exif.thumbnail)
      add_metadata_field(groups, "Other",
                         metadata_field_json("thumbnail", "Embedded preview", kilobytes(exif.thumbnail->size()), false,
                                             true));
  }
  for (auto [tag, label] : {std::pair<std::uint16_t, std::string_view>{270, "Description"},
                            {315, "Artist"},
                            {33432, "Copyright"}}) {
    // These three get an empty, editable row when they are absent, even without any EXIF record,
    // so that a value can be added. There is nothing to remove yet.
    const bool present = meta.exif && (first_with_tag(meta.exif->ifd0, tag) || first_with_tag(meta.exif->exif, tag));
    if (!present) add_metadata_field(groups, "Description", metadata_field_json(exif_key(tag), label, "", true, false));
  }
  if (meta.xmp) {
    for (const auto& row : kXmpLabels) {
      const auto at = find_xmp_property(*meta.xmp, row.property);
      if (!at) continue;
      std::string value = xmp_display_text(std::string_view(*meta.xmp).substr(at->value_start, at->value_end - at->value_start));
      // A '<' in the decoded value is taken as nested markup. Such a value shows as "Saved" and is
      // not offered for editing, since new text would replace the markup.
      const bool plain = value.find('<') == std::string::npos;
      add_metadata_field(groups, "XMP",
                         metadata_field_json(fmt::format("xmp:{}", row.property), row.label, plain ? value : "Saved",
                                             plain, true));
    }
    add_metadata_field(groups, "XMP", metadata_field_json("xmp", "All XMP data", kilobytes(meta.xmp->size()), false, true));
  }
  // The keyword follows "png:" unchanged, because the edit code cuts off that prefix to get it
  // back.
  for (const auto& [keyword, text] : meta.png_texts)
    add_metadata_field(groups, "Text", metadata_field_json("png:" + keyword, keyword, text, false, true));

  std::stable_sort(groups.begin(), groups.end(), [](const MetadataGroup& a, const MetadataGroup& b) {
    auto rank = [](const std::string& name) {
      // A group name missing from the table gets the position past its end and so sorts last.
      return std::find(kGroupOrder.begin(), kGroupOrder.end(), name) - kGroupOrder.begin();
    };
    return rank(a.name) < rank(b.name);
  });
  json out = json::array({json{{"name", "File"}, {"fields", file_fields}}});
  for (auto& g : groups) out.push_back(json{{"name", g.name}, {"fields", std::move(g.fields)}});
  return json{{"groups", std::move(out)}};
}

}  // namespace quorla

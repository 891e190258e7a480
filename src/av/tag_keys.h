// The names of tag fields shared by the file details and the tag editor: the generic keys a user
// sees and sends back ("TrackTitle"), the tag library's own property names they stand for
// ("TITLE"), the eleven fields the editor may write, and the label of a key in the metadata window.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorla {

struct GenericTagKey {
  std::string_view key;       // "TrackTitle"
  std::string_view property;  // the tag library's name, "TITLE"
};

// Every generic key, in the order the tag editor lists them.
std::span<const GenericTagKey> generic_tag_keys();

struct EditableTagField {
  std::string_view key;    // "TrackTitle"
  std::string_view label;  // "Title"
};
// The eleven fields the tag editor writes, in the order the details list them.
std::span<const EditableTagField> editable_tag_fields();
bool is_editable_tag_key(std::string_view key);
bool is_generic_tag_key(std::string_view key);

// The name a tag property is shown and edited under: its generic key, or the property name itself
// when no generic key stands for it.
std::string tag_key_of_property(std::string_view property);
// The tag library's property of a shown name, or nothing when the details never show that name
// ("Title", "TITLE": the title shows as TrackTitle).
std::optional<std::string> property_of_tag_key(std::string_view key);

// "Title" for TrackTitle; "Album artist sort order" for AlbumArtistSortOrder; a property shown under
// its own upper-case name reads as words ("MUSICBRAINZ_TRACKID" -> "Musicbrainz trackid").
std::string item_key_label(std::string_view key);

}  // namespace quorla

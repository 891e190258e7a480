/*
 * Translates tag field names between the generic keys shown to the user and the tag library's
 * property names, and builds the label shown for a key. Both directions scan the same constant
 * table, so a name read from a file leads back to the property it came from. A property with no
 * row travels under its own upper-case name. Nothing here changes after start-up, so the functions
 * can be called in any order.
 */
#include "av/tag_keys.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quorla {
namespace {

// One two-way table: a property of the tag library appears here at most once, so a name read
// from a file and a name sent back by the metadata window always meet in the same row.
constexpr GenericTagKey kKeys[] = {
    {"AlbumTitle", "ALBUM"},
    {"SetSubtitle", "DISCSUBTITLE"},
    {"ShowName", "TVSHOW"},
    {"ContentGroup", "CONTENTGROUP"},
    {"TrackTitle", "TITLE"},
    {"TrackSubtitle", "SUBTITLE"},
    {"OriginalAlbumTitle", "ORIGINALALBUM"},
    {"OriginalArtist", "ORIGINALARTIST"},
    {"OriginalLyricist", "ORIGINALLYRICIST"},
    {"AlbumTitleSortOrder", "ALBUMSORT"},
    {"AlbumArtistSortOrder", "ALBUMARTISTSORT"},
    {"TrackTitleSortOrder", "TITLESORT"},
    {"TrackArtistSortOrder", "ARTISTSORT"},
    {"ShowNameSortOrder", "TVSHOWSORT"},
    {"ComposerSortOrder", "COMPOSERSORT"},
    {"AlbumArtist", "ALBUMARTIST"},
    {"AlbumArtists", "ALBUMARTISTS"},
    {"TrackArtist", "ARTIST"},
    {"TrackArtists", "ARTISTS"},
    {"Arranger", "ARRANGER"},
    {"Writer", "WRITER"},
    {"Composer", "COMPOSER"},
    {"Conductor", "CONDUCTOR"},
    {"Director", "DIRECTOR"},
    {"Engineer", "ENGINEER"},
    {"Lyricist", "LYRICIST"},
    {"MixDj", "DJMIXER"},
    {"MixEngineer", "MIXER"},
    {"Performer", "PERFORMER"},
    {"Producer", "PRODUCER"},
    {"Publisher", "PUBLISHER"},
    {"Label", "LABEL"},
    {"InternetRadioStationName", "RADIOSTATION"},
    {"InternetRadioStationOwner", "RADIOSTATIONOWNER"},
    {"Remixer", "REMIXER"},
    {"DiscNumber", "DISCNUMBER"},
    {"DiscTotal", "DISCTOTAL"},
    {"TrackNumber", "TRACKNUMBER"},
    {"TrackTotal", "TRACKTOTAL"},
    {"Popularimeter", "POPULARIMETER"},
    {"ParentalAdvisory", "ITUNESADVISORY"},
    {"RecordingDate", "DATE"},
    {"Year", "YEAR"},
    {"ReleaseDate", "RELEASEDATE"},
    {"OriginalReleaseDate", "ORIGINALDATE"},
    {"Isrc", "ISRC"},
    {"Barcode", "BARCODE"},
    {"AcoustId", "ACOUSTID_ID"},
    {"AcoustIdFingerprint", "ACOUSTID_FINGERPRINT"},
    {"CatalogNumber", "CATALOGNUMBER"},
    {"Work", "WORK"},
    {"Movement", "MOVEMENTNAME"},
    {"MovementNumber", "MOVEMENTNUMBER"},
    {"MovementTotal", "MOVEMENTCOUNT"},
    {"ReleaseCountry", "RELEASECOUNTRY"},
    {"MusicBrainzRecordingId", "MUSICBRAINZ_TRACKID"},
    {"MusicBrainzTrackId", "MUSICBRAINZ_RELEASETRACKID"},
    {"MusicBrainzReleaseId", "MUSICBRAINZ_ALBUMID"},
    {"MusicBrainzReleaseGroupId", "MUSICBRAINZ_RELEASEGROUPID"},
    {"MusicBrainzArtistId", "MUSICBRAINZ_ARTISTID"},
    {"MusicBrainzReleaseArtistId", "MUSICBRAINZ_ALBUMARTISTID"},
    {"MusicBrainzWorkId", "MUSICBRAINZ_WORKID"},
    {"MusicBrainzReleaseType", "RELEASETYPE"},
    {"FlagCompilation", "COMPILATION"},
    {"FlagPodcast", "PODCAST"},
    {"FileOwner", "OWNER"},
    {"TaggingTime", "TAGGINGDATE"},
    {"Length", "LENGTH"},
    {"OriginalFileName", "ORIGINALFILENAME"},
    {"OriginalMediaType", "MEDIA"},
    {"EncodedBy", "ENCODEDBY"},
    {"EncoderSoftware", "ENCODING"},
    {"EncoderSettings", "ENCODERSETTINGS"},
    {"EncodingTime", "ENCODINGTIME"},
    {"ReplayGainAlbumGain", "REPLAYGAIN_ALBUM_GAIN"},
    {"ReplayGainAlbumPeak", "REPLAYGAIN_ALBUM_PEAK"},
    {"ReplayGainTrackGain", "REPLAYGAIN_TRACK_GAIN"},
    {"ReplayGainTrackPeak", "REPLAYGAIN_TRACK_PEAK"},
    {"R128TrackGain", "R128_TRACK_GAIN"},
    {"R128AlbumGain", "R128_ALBUM_GAIN"},
    {"AudioFileUrl", "FILEWEBPAGE"},
    {"AudioSourceUrl", "AUDIOSOURCEWEBPAGE"},
    {"CommercialInformationUrl", "COMMERCIALINFOWEBPAGE"},
    {"CopyrightUrl", "COPYRIGHTURL"},
    {"TrackArtistUrl", "ARTISTWEBPAGE"},
    {"RadioStationUrl", "RADIOSTATIONWEBPAGE"},
    {"PaymentUrl", "PAYMENTWEBPAGE"},
    {"PublisherUrl", "PUBLISHERWEBPAGE"},
    {"Genre", "GENRE"},
    {"InitialKey", "INITIALKEY"},
    {"Color", "COLOR"},
    {"Mood", "MOOD"},
    {"Bpm", "BPM"},
    {"IntegerBpm", "INTEGERBPM"},
    {"CopyrightMessage", "COPYRIGHT"},
    {"License", "LICENSE"},
    {"PodcastDescription", "PODCASTDESC"},
    {"PodcastSeriesCategory", "PODCASTCATEGORY"},
    {"PodcastUrl", "PODCASTURL"},
    {"PodcastGlobalUniqueId", "PODCASTID"},
    {"PodcastKeywords", "PODCASTKEYWORDS"},
    {"Comment", "COMMENT"},
    {"Description", "DESCRIPTION"},
    {"Language", "LANGUAGE"},
    {"Script", "SCRIPT"},
    {"Lyrics", "LYRICS"},
    {"UnsyncLyrics", "UNSYNCEDLYRICS"},
    {"AppleXid", "XID"},
    {"AppleId3v2ContentGroup", "GROUPING"},
};
// Adding or removing a row means changing this count too. It checks the number of rows only: the
// rule that keys and properties stay unique is up to whoever edits the table, since lookups stop
// at the first match.
static_assert(std::size(kKeys) == 109);

// Each key must be spelled exactly as in kKeys, or property_of_tag_key would find no property for
// it. The labels take precedence over derived ones: TrackTitle reads "Title" here, where the word
// splitting in item_key_label would give "Track title".
constexpr EditableTagField kEditable[] = {
    {"TrackTitle", "Title"},     {"TrackArtist", "Artist"}, {"AlbumTitle", "Album"},        {"AlbumArtist", "Album artist"},
    {"RecordingDate", "Date"},   {"TrackNumber", "Track"},  {"DiscNumber", "Disc"},         {"Genre", "Genre"},
    {"Composer", "Composer"},    {"Comment", "Comment"},    {"CopyrightMessage", "Copyright"},
};

// Looks at single bytes, so digits, underscores and non-ASCII letters do not count as lower case.
// An empty text also gives false, which is why callers test for empty themselves.
bool has_ascii_lower(std::string_view text) {
  for (char c : text)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}

// The match is exact and case-sensitive: "TITLE" finds a row, "Title" does not. The pointer leads
// into the constant table and stays valid for the whole run; null means no generic key stands for
// the property.
const GenericTagKey* row_of_property(std::string_view property) {
  for (const auto& row : kKeys)
    if (row.property == property) return &row;
  return nullptr;
}

// A code point that UTF-8 cannot encode, such as a surrogate, sets the error flag and adds
// nothing. The buffer has no terminating zero, so the length must be passed on.
void append_utf8(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  std::int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

}  // namespace

// The span views the constant table itself, so a caller may keep it.
std::span<const GenericTagKey> generic_tag_keys() { return kKeys; }
std::span<const EditableTagField> editable_tag_fields() { return kEditable; }

bool is_editable_tag_key(std::string_view key) {
  for (const auto& field : kEditable)
    if (field.key == key) return true;
  return false;
}

// Searches the key column only: "TrackTitle" is a generic key, "TITLE" is not.
bool is_generic_tag_key(std::string_view key) {
  for (const auto& row : kKeys)
    if (row.key == key) return true;
  return false;
}

std::string tag_key_of_property(std::string_view property) {
  if (const GenericTagKey* row = row_of_property(property)) return std::string(row->key);
  return std::string(property);
}

// Reverses tag_key_of_property: "TrackTitle" gives "TITLE", and a name without a row, such as
// "MY_FIELD", gives itself. "TITLE" gives nothing, because letting it through would make two names
// for one field.
std::optional<std::string> property_of_tag_key(std::string_view key) {
  for (const auto& row : kKeys)
    if (row.key == key) return std::string(row.property);
  // The tag library writes its property names in upper case; such a name passes as itself unless a
  // generic key already shows it.
  if (key.empty() || has_ascii_lower(key) || row_of_property(key)) return std::nullopt;
  // The cast keeps bytes from 0x80 up from turning negative where char is signed, which would make
  // UTF-8 names look like control characters. '=' is refused because Vorbis comments use it to
  // part the name from the value.
  for (char c : key)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '=') return std::nullopt;
  return std::string(key);
}

// Tries three forms in turn: the fixed label of an editable field, an all-capitals property name,
// then a generic key split at its capitals. An empty key gives an empty label.
std::string item_key_label(std::string_view key) {
  for (const auto& field : kEditable)
    if (field.key == key) return std::string(field.label);
  std::string out;
  if (!key.empty() && !has_ascii_lower(key)) {
    // A property under its own name: one capital, then words.
    for (std::size_t i = 0; i < key.size(); ++i) {
      // Only the first character keeps its capital, and an underscore becomes a space, so the
      // letter after it is lowered as well. Digits and non-ASCII bytes pass unchanged.
      char c = key[i];
      if (c == '_') c = ' ';
      else if (i > 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      out += c;
    }
    return out;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(key.data());
  const auto length = static_cast<std::int32_t>(key.size());
  std::int32_t at = 0;
  bool first = true;
  while (at < length) {
    const std::int32_t start = at;
    UChar32 c = 0;
    // U8_NEXT moves `at` past the character it decodes, so `start` has to be saved beforehand.
    U8_NEXT(bytes, at, length, c);
    // A negative value marks malformed UTF-8. Its bytes are copied as they are, so the label loses
    // nothing.
    if (c < 0) {
      out.append(key.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    } else if (!first && u_isUUppercase(c)) {
      // Each capital after the first character opens a new word: "R128TrackGain" becomes "R128
      // track gain", and "MusicBrainzWorkId" becomes "Music brainz work id".
      out += ' ';
      append_utf8(out, u_tolower(c));
    } else {
      append_utf8(out, c);
    }
    first = false;
  }
  return out;
}

}  // namespace quorla

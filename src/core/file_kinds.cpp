// File kinds, convert targets and format extensions: the tables behind formats.h.
#include "core/file_kinds.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/path_text.h"

namespace quorla {
namespace {

using std::string_view_literals::operator""sv;

// Indexed by the numeric value of FileKind in kind_key, so the order must follow the enumerators.
// "other" has to stay last, because values out of range fall back to the final entry.
constexpr std::array<std::string_view, 12> kKindKeys = {
    "image", "svg", "audio", "video", "gif", "pdf", "doc", "slides", "sheet", "subtitle", "archive", "other"};

// Counted as images by kind_of_path and extensions_of_kind, though absent from kExtensionKinds.
// None has an entry in kOwnFormats, so such a file is offered all eight image targets. Keep the
// array size equal to the number of entries: a spare slot would be an empty string, and files
// without an extension would then match it as images.
constexpr std::array<std::string_view, 24> kCameraRaw = {
    "dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "raf", "orf", "rw2",
    "rwl", "pef", "srw", "x3f", "3fr", "fff", "iiq", "erf", "kdc", "dcr", "mrw", "mos"};

struct ExtKind {
  std::string_view ext;
  FileKind kind;
};

// Keys are lowercase and carry no dot, since kind_of_path compares them with the output of
// lowercase_extension. The row order is also the order extensions_of_kind returns.
constexpr ExtKind kExtensionKinds[] = {
    {"jpg", FileKind::image},    {"jpeg", FileKind::image},   {"png", FileKind::image},
    {"webp", FileKind::image},   {"heic", FileKind::image},   {"heif", FileKind::image},
    {"avif", FileKind::image},   {"tif", FileKind::image},    {"tiff", FileKind::image},
    {"bmp", FileKind::image},    {"svg", FileKind::svg},      {"mp3", FileKind::audio},
    {"m4a", FileKind::audio},    {"wav", FileKind::audio},    {"ogg", FileKind::audio},
    {"aif", FileKind::audio},    {"aiff", FileKind::audio},   {"wma", FileKind::audio},
    {"flac", FileKind::audio},   {"opus", FileKind::audio},   {"mp4", FileKind::video},
    {"m4v", FileKind::video},    {"mov", FileKind::video},    {"mkv", FileKind::video},
    {"avi", FileKind::video},    {"wmv", FileKind::video},    {"webm", FileKind::video},
    {"gif", FileKind::gif},      {"pdf", FileKind::pdf},      {"txt", FileKind::doc},
    {"rtf", FileKind::doc},      {"htm", FileKind::doc},      {"html", FileKind::doc},
    {"md", FileKind::doc},       {"markdown", FileKind::doc}, {"docx", FileKind::doc},
    {"epub", FileKind::doc},     {"pages", FileKind::doc},    {"pptx", FileKind::slides},
    {"xls", FileKind::sheet},    {"xlsx", FileKind::sheet},   {"xlsb", FileKind::sheet},
    {"ods", FileKind::sheet},
    {"csv", FileKind::sheet},    {"tsv", FileKind::sheet},    {"srt", FileKind::subtitle},
    {"vtt", FileKind::subtitle}, {"zip", FileKind::archive},  {"tar", FileKind::archive},
    {"tgz", FileKind::archive},  {"gz", FileKind::archive},   {"rar", FileKind::archive},
};

// The format an input already is, so that it is not offered as its own target.
constexpr std::pair<std::string_view, std::string_view> kOwnFormats[] = {
    {"jpg", "JPG"},   {"jpeg", "JPG"},  {"png", "PNG"},      {"webp", "WEBP"}, {"heic", "HEIC"}, {"heif", "HEIC"},
    {"tif", "TIFF"},  {"tiff", "TIFF"}, {"avif", "AVIF"},    {"bmp", "BMP"},   {"mp3", "MP3"},   {"m4a", "M4A"},
    {"wav", "WAV"},   {"flac", "FLAC"}, {"ogg", "OGG"},      {"opus", "OPUS"}, {"aif", "AIFF"},  {"aiff", "AIFF"},
    {"wma", "WMA"},   {"mp4", "MP4"},   {"m4v", "MP4"},      {"mov", "MOV"},   {"mkv", "MKV"},   {"avi", "AVI"},
    {"wmv", "WMV"},   {"webm", "WEBM"}, {"txt", "TXT"},      {"md", "MD"},     {"markdown", "MD"},
    {"htm", "HTML"},  {"html", "HTML"}, {"docx", "DOCX"},    {"epub", "EPUB"}, {"xlsx", "XLSX"},  {"ods", "ODS"},
    {"csv", "CSV"},   {"tsv", "TSV"},   {"srt", "SRT"},      {"vtt", "VTT"},   {"zip", "ZIP"},   {"tar", "TAR"},
    {"gz", "GZIP"},   {"tgz", "GZIP"},
};

// The 37 format names and the extension each writes.
constexpr std::pair<std::string_view, std::string_view> kFormatExtensions[] = {
    {"JPG", "jpg"},   {"PNG", "png"},   {"WEBP", "webp"}, {"HEIC", "heic"}, {"TIFF", "tiff"}, {"AVIF", "avif"},
    {"BMP", "bmp"},   {"PDF", "pdf"},   {"MP4", "mp4"},   {"MOV", "mov"},   {"MKV", "mkv"},   {"WEBM", "webm"},
    {"AVI", "avi"},   {"WMV", "wmv"},   {"GIF", "gif"},   {"MP3", "mp3"},   {"M4A", "m4a"},   {"WAV", "wav"},
    {"FLAC", "flac"}, {"OGG", "ogg"},   {"OPUS", "opus"}, {"AIFF", "aiff"}, {"WMA", "wma"},   {"TXT", "txt"},
    {"DOCX", "docx"}, {"MD", "md"},     {"HTML", "html"}, {"EPUB", "epub"}, {"XLSX", "xlsx"}, {"ODS", "ods"},
    {"CSV", "csv"},   {"TSV", "tsv"},   {"SRT", "srt"},   {"VTT", "vtt"},   {"ZIP", "zip"},   {"TAR", "tar"},
    {"GZIP", "tar.gz"},
};

// Names in these lists are compared exactly, so each must be spelled as in kOwnFormats, or a file
// is offered its own format, and as in kFormatExtensions, or extension_of_format finds nothing.
// Their order is the order convert_targets keeps.
constexpr std::string_view kImageTargets[] = {"JPG", "PNG", "WEBP", "HEIC", "TIFF", "AVIF", "BMP", "PDF"};
constexpr std::string_view kAudioTargets[] = {"MP3", "M4A", "WAV", "FLAC", "OGG", "OPUS", "AIFF", "WMA"};
constexpr std::string_view kVideoTargets[] = {"MP4", "MOV", "MKV", "WEBM", "AVI", "WMV", "GIF", "MP3"};
// GIF is left out of its own list, which is why kOwnFormats needs no gif row; PDF is handled the
// same way below.
constexpr std::string_view kGifTargets[] = {"MP4", "MOV", "MKV", "WEBM", "AVI", "WMV"};
constexpr std::string_view kPdfTargets[] = {"JPG", "PNG", "TXT"};
constexpr std::string_view kDocTargets[] = {"DOCX", "PDF", "MD", "TXT", "HTML", "EPUB", "JPG", "PNG"};
constexpr std::string_view kSlidesTargets[] = {"PDF", "JPG", "PNG"};
constexpr std::string_view kSheetTargets[] = {"XLSX", "ODS", "CSV", "TSV", "PDF"};
constexpr std::string_view kSubtitleTargets[] = {"SRT", "VTT", "TXT"};
constexpr std::string_view kArchiveTargets[] = {"ZIP", "TAR", "GZIP"};

// Expects an extension already in lowercase. None means there is nothing to leave out of the
// targets, as for svg or rar.
std::optional<std::string_view> own_format(std::string_view ext) {
  for (const auto& [e, format] : kOwnFormats) {
    if (e == ext) return format;
  }
  return std::nullopt;
}

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through intact.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Zero until set_installed_office_apps is first called. Atomic, so one thread may store the mask
// while another reads it.
std::atomic<std::uint8_t> g_office_apps{0};

}  // namespace

// The whole list for a kind, with the input's own format still in it; convert_targets removes
// that. The span points at static arrays and stays valid for the life of the program.
std::span<const std::string_view> convert_list(FileKind kind) {
  switch (kind) {
    case FileKind::image:
    case FileKind::svg: return kImageTargets;
    case FileKind::audio: return kAudioTargets;
    case FileKind::video: return kVideoTargets;
    case FileKind::gif: return kGifTargets;
    case FileKind::pdf: return kPdfTargets;
    case FileKind::doc: return kDocTargets;
    case FileKind::slides: return kSlidesTargets;
    case FileKind::sheet: return kSheetTargets;
    case FileKind::subtitle: return kSubtitleTargets;
    case FileKind::archive: return kArchiveTargets;
    // Without a default label, compilers can warn when a new enumerator has no case. This kind,
    // and a value outside the enum, gets the empty span.
    case FileKind::other: break;
  }
  return {};
}

std::string_view kind_key(FileKind kind) {
  auto i = static_cast<std::size_t>(kind);
  return i < kKindKeys.size() ? kKindKeys[i] : kKindKeys.back();
}

std::string lowercase_extension(const std::filesystem::path& path) {
  auto name = last_component(path.native());
  // Gives the same empty result as a name without an extension. No table holds an empty key, so
  // kind_of_path answers other for both.
  if (!name) return {};
  std::string ext = lossy_utf8(split_extension(*name).second.value_or(""sv));
  std::transform(ext.begin(), ext.end(), ext.begin(), ascii_lower);
  return ext;
}

// The main table is searched first, then the camera list: "a.CR2" becomes "cr2", misses the first,
// is found in the second and counts as an image.
FileKind kind_of_path(const std::filesystem::path& path) {
  std::string ext = lowercase_extension(path);
  for (const auto& entry : kExtensionKinds) {
    if (entry.ext == ext) return entry.kind;
  }
  if (std::ranges::find(kCameraRaw, ext) != kCameraRaw.end()) return FileKind::image;
  return FileKind::other;
}

std::span<const std::string_view> camera_raw_extensions() { return kCameraRaw; }

// The reverse of kind_of_path. The two tables share no extension, so images come out without
// duplicates; other has no rows and gives an empty list.
std::vector<std::string_view> extensions_of_kind(FileKind kind) {
  std::vector<std::string_view> out;
  for (const auto& entry : kExtensionKinds) {
    if (entry.kind == kind) out.push_back(entry.ext);
  }
  if (kind == FileKind::image) out.insert(out.end(), kCameraRaw.begin(), kCameraRaw.end());
  return out;
}

// Strips both parts of a ".tar.gz" ending in any letter case and keeps the case of the rest:
// "Photos.TAR.GZ" has 13 bytes, the last 7 match, and "Photos" remains. A name made of the ending
// alone would give an empty stem.
std::string file_stem_without_tar_gz(const std::filesystem::path& path) {
  auto name = last_component(path.native());
  if (!name) return "file";
  std::string text = lossy_utf8(*name);
  constexpr std::string_view kTarGz = ".tar.gz";
  // Guards the subtraction below, which would wrap around for a name shorter than the ending.
  if (text.size() >= kTarGz.size()) {
    std::string tail = text.substr(text.size() - kTarGz.size());
    std::transform(tail.begin(), tail.end(), tail.begin(), ascii_lower);
    if (tail == kTarGz) return text.substr(0, text.size() - kTarGz.size());
  }
  return lossy_utf8(split_extension(*name).first);
}

// Matches the format name exactly, in capitals. GZIP gives the two-part "tar.gz", the ending
// file_stem_without_tar_gz removes as a whole.
std::optional<std::string_view> extension_of_format(std::string_view format) {
  for (const auto& [name, ext] : kFormatExtensions) {
    if (name == format) return ext;
  }
  return std::nullopt;
}

std::vector<std::string_view> convert_targets(const std::filesystem::path& path) {
  auto own = own_format(lowercase_extension(path));
  std::vector<std::string_view> out;
  for (std::string_view format : convert_list(kind_of_path(path))) {
    // An empty optional differs from every format, so nothing is dropped when the input has no own
    // format. For "a.jpeg" the own format is JPG, which leaves seven of the eight image targets;
    // for "a.tgz" it is GZIP, which leaves ZIP and TAR.
    if (format != own) out.push_back(format);
  }
  return out;
}

// Judges by the name alone and never opens the file. The extension may be in any letter case, but
// the marker must match exactly.
bool is_cutout(const std::filesystem::path& path) {
  if (lowercase_extension(path) != "png") return false;
  auto name = last_component(path.native());
  if (!name) return false;
  std::string_view stem = split_extension(*name).first;
  // A stem that is not valid text cannot be one this program named.
  if (!is_valid_utf8(stem)) return false;
  // Found anywhere in the stem, so a copy named "cat (no background) 2.png" still counts. The
  // leading space is part of the marker: "(no background).png" does not match.
  return stem.find(" (no background)") != std::string_view::npos;
}

// Replaces the whole mask rather than adding bits to it, so callers must pass the complete set
// each time.
void set_installed_office_apps(std::uint8_t mask) { g_office_apps.exchange(mask); }

std::uint8_t installed_office_apps() { return g_office_apps.load(); }

}  // namespace quorla

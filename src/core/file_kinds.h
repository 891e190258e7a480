// The file vocabulary shared by the menu, the job system and every converter: which kind a file is
// (judged by its extension alone, the file is never opened), what a kind converts to, and the
// extension a format writes. Static tables and pure functions, callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorla {

// The numbers matter: the worker pools select by a bit mask over them and the dispatcher switches on them.
enum class FileKind : std::uint8_t {
  image = 0, svg, audio, video, gif, pdf, doc, slides, sheet, subtitle, archive, other
};

inline constexpr std::array<FileKind, 12> kAllFileKinds = {
    FileKind::image, FileKind::svg,    FileKind::audio, FileKind::video,    FileKind::gif,     FileKind::pdf,
    FileKind::doc,   FileKind::slides, FileKind::sheet, FileKind::subtitle, FileKind::archive, FileKind::other};

// The kind's key text ("image" ... "other"), as the usage counters and the tool pages write it.
std::string_view kind_key(FileKind kind);

// The extension of the path's last component without the dot, ASCII letters lower-cased; empty when
// there is none (".bashrc", "README", "photo.", "/", ".."). "a.tar.gz" gives "gz".
std::string lowercase_extension(const std::filesystem::path& path);

// The only judge of a file's kind in the program; unknown extensions are other.
FileKind kind_of_path(const std::filesystem::path& path);

// The 24 camera RAW extensions (lower case, no dot); all of them are of the kind image.
std::span<const std::string_view> camera_raw_extensions();

// Every extension that makes a file of the kind (lower case, no dot), the camera RAW ones last;
// none for other.
std::vector<std::string_view> extensions_of_kind(FileKind kind);

// The stem for naming outputs: ".tar.gz" (any case) counts as one extension; "file" for a path
// without a last component.
std::string file_stem_without_tar_gz(const std::filesystem::path& path);

// The extension a format name writes ("JPG" -> "jpg", "GZIP" -> "tar.gz"); exact, case-sensitive
// match of the upper-case format names, none for anything else.
std::optional<std::string_view> extension_of_format(std::string_view format);

// The kind's convert-to list, most wanted first; empty for other.
std::span<const std::string_view> convert_list(FileKind kind);

// The convert-to offers for the file, most wanted first, without the format it already has.
std::vector<std::string_view> convert_targets(const std::filesystem::path& path);

// Whether the file is an output of "Remove background": a png whose stem holds " (no background)".
bool is_cutout(const std::filesystem::path& path);

// The Office applications found at start-up, bits 1 Word, 2 PowerPoint, 4 Excel; 0 until set.
// The menu's offers never depend on it.
void set_installed_office_apps(std::uint8_t mask);
std::uint8_t installed_office_apps();

}  // namespace quorla

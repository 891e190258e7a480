// Whether a picture file can be read whole: the one check that every road reading a picture asks
// before it reads (conversion, Compress, Remove metadata, the Metadata tool, the tool windows'
// queries, Make PDF, Collage and Mark up), so that one file gets one answer everywhere. One check per
// kind of picture, chosen by the file's first bytes as the decoders choose: the walk of a JPEG to
// its end, a PNG's chunks and data stream, the chunks of a WEBP, the pages and strips of a TIFF, the
// items of a HEIF file, a BMP's rows, a GIF's first frame. A file the check passes is left to its
// decoder; structure it does not know is never a reason to refuse.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "image/byte_window.h"

namespace quorla {

enum class PictureFormat : std::uint8_t { other, jpeg, png, webp, tiff, heif, bmp, gif };

// The kind the first bytes of a file (16 or fewer) show.
PictureFormat sniff_picture_format(std::span<const std::uint8_t> head);

// The reasons the check gives.
inline constexpr std::string_view kPictureCutShort = "its picture data is cut short";
inline constexpr std::string_view kPictureDamaged = "its picture data is damaged";
inline constexpr std::string_view kPictureUnsupported = "its picture is coded in a way Quorla cannot read";

// Why the picture cannot be read whole, or none. `extension` is the file's lower-case extension:
// only pictures of the kind image are checked (camera RAW files are left to LibRaw, SVG drawings
// have their own check, other kinds are refused by their names).
std::optional<std::string> picture_fault(ByteWindow& bytes, std::string_view extension);
// The same for a file, or the error that reading it met; none for what is not a regular file (the
// roads answer missing files and folders themselves). The answer for a file that has not changed
// since it was last asked about is remembered.
std::optional<std::string> picture_file_fault(const std::filesystem::path& path);
// The answer of the decoder for a file the check passed (the message it refused it with, or none),
// remembered as the check's answers are for a file that has not changed. `decode` asks it; an
// error it gives ("Cancelled.") is handed back and not remembered.
Result<std::optional<std::string>> remembered_decode_fault(
    const std::filesystem::path& path, const std::function<Result<std::optional<std::string>>()>& decode);

// The pages of a classic TIFF as libtiff counts them (directories in a chain, up to one that is not
// there or comes again), at most `most`; 0 for any other file.
std::uint32_t count_tiff_pages(ByteWindow& bytes, std::uint32_t most);
std::uint32_t count_tiff_pages(const std::filesystem::path& path, std::uint32_t most);
// "This {} file could not be read.\n{}" named by `shown`'s format, when `path` has a fault.
Status check_picture_file(const std::filesystem::path& path, const std::filesystem::path& shown);
inline Status check_picture_file(const std::filesystem::path& path) { return check_picture_file(path, path); }

}  // namespace quorla

// How much one job may take, in one place: the memory every helper program runs within, and the
// sizes that readers take out of a file and hand on (to our writers, the typesetting helper,
// LibreOffice, the slide renderer, text recognition). No real file comes near these; a crafted one
// meets its family's "too big" or "too complex" message instead of filling the memory or the disk.
// A family that needs a new limit adds it here, beside the others, never as a number of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorla {

inline constexpr std::uint64_t kMiB = 1ull << 20;
inline constexpr std::uint64_t kGiB = 1ull << 30;

// --- Helper programs -------------------------------------------------------------------------
// Every helper (ffmpeg, ffprobe, vips, qpdf, LibreOffice, the typesetting helper) is started with
// its data segment and private writable mappings limited to this (RLIMIT_DATA): a helper that blows
// up fails its allocation and exits, and the family answers with its converter message. The address
// space itself is not limited: encoders reserve much more than they use (thread stacks, arenas).
inline constexpr std::uint64_t kHelperMemoryCeiling = 2 * kGiB;

// The ceiling in force: kHelperMemoryCeiling, or what a test set (0 leaves helpers unlimited).
std::uint64_t helper_memory_ceiling();
void set_helper_memory_ceiling(std::uint64_t bytes);

// --- Zip writing ----------------------------------------------------------------------------
// A zip being written deflates pieces of its entries (up to 256 KiB each, a small entry whole) on
// several threads at once and writes them in order. The pieces read ahead and not yet written hold
// at most this much input (and about as much deflated), whatever the number or size of the entries,
// so memory stays flat.
inline constexpr std::uint64_t kZipDeflateBytesInFlight = 16 * kMiB;

// --- Slide PDF pages ---------------------------------------------------------------------------
// A filter effect on a page of a slide PDF (a blur, a greyscale or duotone picture) is drawn as a
// picture of the whole page at twice the page's resolution, unless that picture would have more
// pixels than this (a page over 2048 x 2048 points); then at the resolution that fits, never below
// the page's own. Each such picture is held several times over while it is drawn.
inline constexpr std::uint64_t kSlidePdfFilterPixels = 4096ull * 4096;

// --- Names and room -------------------------------------------------------------------------
// The longest file or folder name the file systems we write to take (bytes, NAME_MAX). Every name a
// result, a copy or an unpacked or re-packed archive entry gets is cut to it (numbered_file_name in
// core/output.h): the stem loses its end, the suffix, number and extension stay.
inline constexpr std::size_t kFileNameBytes = 255;
// The longest path an archive entry keeps inside the folder it is unpacked into or the archive we
// write: the system takes 4095 bytes for a whole path, and this leaves room for the folder a user
// unpacks into. Folders deeper than this are folded into the deepest one that fits.
inline constexpr std::size_t kEntryPathBytes = 3072;
// A folder with less room than this is full: a result that came out empty there, or a write that
// failed for want of space, is reported as "There is not enough free space in {folder}.".
inline constexpr std::uint64_t kFullFolderBelow = 1 * kMiB;

// --- Documents, sheets, tables and what LibreOffice is handed ---------------------------------
// What is unpacked from one archive or package: more than kUnpackedCeiling in all, or more than
// kUnpackedFreely at a ratio above kUnpackRatio to the file's own size, is too big
// (formats/unpack_limits.h applies the rule; the archive extraction, the workbook readers and the
// office road use it).
inline constexpr std::uint64_t kUnpackedCeiling = 20 * kGiB;
inline constexpr std::uint64_t kUnpackedFreely = 100 * kMiB;
inline constexpr std::uint64_t kUnpackRatio = 1000;

// One XML part of a document package (a DOCX or EPUB part; any XML part LibreOffice is handed):
// its tree takes several times its size in memory, and a hundred pages of text take less than one
// MiB.
inline constexpr std::uint64_t kXmlPartBytes = 64 * kMiB;

}  // namespace quorla

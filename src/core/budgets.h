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

// --- Slides: our own renderer --------------------------------------------------------------
// A package hands out no part larger than this, and no more than the total in all (a deck is held
// in memory whole; parts are inflated on demand).
inline constexpr std::uint64_t kSlidePackagePartLimit = 256 * kMiB;
inline constexpr std::uint64_t kSlidePackageTotalLimit = 1 * kGiB;
// Slides of the slide list past this are dropped before anything uses the list.
inline constexpr std::size_t kMaxSlides = 5000;
// Elements of all the XML parts of one presentation, counted before they are parsed: a parsed element
// takes some 100 bytes, so a few crafted megabytes could otherwise fill the memory.
inline constexpr std::uint64_t kSlideMaxXmlElements = 3'000'000;
// What one slide part (slide, layout, master, SmartArt drawing) may hold, counted before any slide
// is drawn. A real slide stays far below each: a crafted one meets "too complex to draw".
inline constexpr std::uint64_t kSlideMaxShapes = 20'000;      // shapes, pictures, groups and frames
inline constexpr std::uint64_t kSlideMaxTableCells = 25'000;  // grid columns x rows, all tables together
inline constexpr std::uint64_t kSlideMaxPathPoints = 100'000; // points of every custom geometry together
inline constexpr std::uint64_t kSlideMaxTextRuns = 100'000;   // paragraphs, runs, breaks and fields of all text
inline constexpr std::uint32_t kSlideMaxNesting = 64;         // groups, alternate content and SmartArt within each other
// A custom geometry's arc is cut into at most this many pieces, whatever its swing.
inline constexpr int kSlideMaxArcPieces = 64;
// The tallest slide picture drawn (a slide 1 point wide and 136 points tall at 1920 pixels).
inline constexpr std::uint32_t kSlideMaxPictureRows = 262'144;
// One slide's SVG document, pictures included (a picture shown many times is written each time).
inline constexpr std::uint64_t kSlideMaxSvgBytes = 256 * kMiB;
// Pictures: up to this many pixels they go to the SVG renderer as they are (4096 x 4096), as long as
// the pictures of one slide stay within the second figure together (128 MiB of pixels)...
inline constexpr std::uint64_t kSlidePictureDirectPixels = 16'777'216;
inline constexpr std::uint64_t kSlidePicturePixels = 33'554'432;
// ...the others are decoded by us, a row at a time, and averaged down by halves to no less than their
// frame needs: twice the pixels a point takes in the slide pictures, 300 dpi in a PDF...
inline constexpr float kSlidePictureOversample = 2.0f;
inline constexpr float kSlidePdfPicturePixelsPerPoint = 300.0f / 72.0f;
// ...and the pictures of one slide never take more than this together (frames shown many times
// included): a slide past it is too complex to draw.
inline constexpr std::uint64_t kSlideMaxPicturePixels = 134'217'728;
// A picture whose header claims more than this (16384 x 16384) is not read at all: it is drawn as a
// picture that cannot be read. One presentation decodes at most the second figure for smaller
// copies in all (four of the largest pictures); past it, large pictures are not shown.
inline constexpr std::uint64_t kSlidePictureMaxPixels = 268'435'456;
inline constexpr std::uint64_t kSlidePictureDecodeBudget = 1'073'741'824;
// What a PNG reader inflates of one ancillary chunk (a colour profile, a text).
inline constexpr std::uint64_t kPictureChunkBytes = 8 * kMiB;
// The JPEG decoder's working memory (a progressive picture keeps every coefficient until its end).
inline constexpr std::uint64_t kSlidePictureDecodeMemory = 256 * kMiB;
// Chart caches: point indices at or past this are not read; axes stop at this many ticks.
inline constexpr std::size_t kMaxChartPoints = 10000;
inline constexpr std::size_t kMaxChartTicks = 200;
// Metafiles: the object table, the records played, the pixels of the bitmaps of one metafile together.
inline constexpr std::size_t kMaxMetafileObjects = 65536;
inline constexpr std::uint64_t kMaxMetafileRecords = 500000;
inline constexpr std::uint64_t kMaxMetafilePixels = 40000000;

// --- Zip writing ----------------------------------------------------------------------------
// A zip being written deflates pieces of its entries (up to 256 KiB each, a small entry whole) on
// several threads at once and writes them in order. The pieces read ahead and not yet written hold
// at most this much input (and about as much deflated), whatever the number or size of the entries,
// so memory stays flat.
inline constexpr std::uint64_t kZipDeflateBytesInFlight = 16 * kMiB;

// --- PDFs ------------------------------------------------------------------------------------
// What one page may ask of pdfium, measured before it is handed the page (pdf/page_budget.h): its
// content streams, and those of the forms, patterns, Type 3 glyphs and annotation appearances it
// draws, unpacked (pdfium keeps all of it, and every path it holds); the pixels of its pictures.
// A page past either "could not be read". The Compress picture pass measures no page content past
// the first figure either (its pictures stay as they are).
inline constexpr std::uint64_t kPdfPageContentBytes = 64 * kMiB;
inline constexpr std::uint64_t kPdfPagePicturePixels = 536'870'912;

// --- Audio and video -------------------------------------------------------------------------
// The largest frame a picture is encoded at: what the largest levels of H.264 and VP9 (6.2) allow,
// 35,651,584 pixels (8192 x 4352), 16,384 on a side; ffmpeg's MPEG-4 Part 2 encoder takes 8,191 on a
// side. A larger picture is refused before ffmpeg starts (one 8192 x 8192 frame took the VP9 encoder
// past 4 GiB).
inline constexpr std::uint64_t kVideoFrameMaxPixels = 35'651'584;
inline constexpr std::uint64_t kVideoFrameMaxSide = 16'384;
inline constexpr std::uint64_t kMpeg4FrameMaxSide = 8'191;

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

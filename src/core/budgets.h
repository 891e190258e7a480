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
// LibreOffice's is, at the same ceiling: its data alone let its pictures and libraries take it to
// 2.3 GB resident (a chart of a million points). It reserves little beyond what it holds (an honest
// document or workbook peaks at 470 MB of address space and 215 MB resident; 2,000 pictures at
// 2.2 GB and 1.9 GB), and past the ceiling the office road ends and our own road makes the PDF.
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
// The scans a progressive JPEG a slide PDF stores or shrinks may hold: libjpeg's progressive script
// writes 10, and scripts that split the bands further some dozens. Each scan decodes the
// whole picture again: one scan of a black 4096 x 4096 photo repeated 4,000 times (320 KB) took
// libjpeg 24 s, 1,000 times 6 s.
inline constexpr int kSlidePictureJpegScans = 500;
// Chart caches: point indices at or past this are not read; axes stop at this many ticks.
inline constexpr std::size_t kMaxChartPoints = 10000;
inline constexpr std::size_t kMaxChartTicks = 200;
// Metafiles: the object table, the records played, the pixels of the bitmaps of one metafile together.
inline constexpr std::size_t kMaxMetafileObjects = 65536;
inline constexpr std::uint64_t kMaxMetafileRecords = 500000;
inline constexpr std::uint64_t kMaxMetafilePixels = 40000000;

// --- Picture checks (image/picture_check.h) ------------------------------------------------------
// The check reads a picture's structure, never its pixels, once through the file; each figure but
// the first stops a walk (the rest is left to the decoder), never refuses a file.
// The unpacked bytes of a PNG's data stream it unpacks (counted, never kept), judged from the header
// before it starts: 4 GiB is a picture of 1.4 gigapixels in RGB (a 16-bit 100-megapixel RGBA photo
// is 800 MB; the largest of 36,000 PNGs on this machine unpacks to 100 MB). A header past it is
// refused on every road: a 40000 x 36000 RGB picture (4.3 GB, a 16 MB file) took the JPG save past
// the helpers' memory (libjpeg: "Insufficient memory") and the palette of Compress too, where Remove
// metadata copied its chunks unread.
inline constexpr std::uint64_t kPictureCheckPngBytes = 4 * kGiB;
// The TIFF pages whose strips it follows: a scanned book holds some hundreds; a crafted file of a
// million 18-byte directories (18 MB) would cost a read each.
inline constexpr std::uint32_t kPictureCheckTiffPages = 65'536;
// The pages of a TIFF the image tools (Compress, Remove metadata, Metadata) save together; past it,
// or when vips does not take them together (pages that differ in size or kind), a tool saves the
// first page, as conversion does, and says so. vips finds each page by walking the pages before it:
// one-pixel pages took 0.4 s for 500, 4.8 s for 2,000, 19 s for 4,000, and 65,536 ran past 170 s;
// a scanned book or a fax holds some hundreds.
inline constexpr std::uint32_t kToolTiffPages = 2'048;
// The largest HEIF "meta" box it reads into memory: a phone's HEIC, its grid of tiles, thumbnail and
// depth map listed, holds a few kilobytes (vips's 4000 x 3000 HEIC 0.4 KB).
inline constexpr std::uint64_t kPictureCheckHeifMeta = 64 * kMiB;

// --- Zip writing ----------------------------------------------------------------------------
// A zip being written deflates pieces of its entries (up to 256 KiB each, a small entry whole) on
// several threads at once and writes them in order. The pieces read ahead and not yet written hold
// at most this much input (and about as much deflated), whatever the number or size of the entries,
// so memory stays flat.
inline constexpr std::uint64_t kZipDeflateBytesInFlight = 16 * kMiB;

// --- Tar reading ---------------------------------------------------------------------------
// The regions of one sparse file's map, held while its data is read (16 bytes each). GNU tar finds
// holes at file-system blocks, so a file the unpacking ceiling lets through (20 GiB) holds at most
// this many when data and holes of 4 KiB alternate all through it; real sparse files (disk images,
// databases, core dumps) hold a few to some thousands. A crafted map past it is refused before it
// fills the memory.
inline constexpr std::size_t kTarSparseMaxRegions = 2'621'440;

// --- PDFs ------------------------------------------------------------------------------------
// What one page may ask of pdfium, measured before it is handed the page (pdf/page_budget.h): its
// content streams, and those of the forms, patterns, Type 3 glyphs and annotation appearances it
// draws, unpacked (pdfium keeps all of it, and every path it holds); the pixels of its pictures.
// A page past either "could not be read". The Compress picture pass measures no page content past
// the first figure either (its pictures stay as they are).
inline constexpr std::uint64_t kPdfPageContentBytes = 64 * kMiB;
inline constexpr std::uint64_t kPdfPagePicturePixels = 536'870'912;
// The steps pdfium's loading of a form's field tree may take (pdf/form_budget.h), each about a
// microsecond of its time: a form of 20,000 fields takes some 60,000; two kilobytes of fields whose
// kids lead back to their shared parent took 40 million and a minute a page. Past it the pages draw
// what their form fields show, without the form-fill environment.
inline constexpr std::uint64_t kPdfFormFieldSteps = 500'000;
// The drawing work of one page, counted in the same pass: paths painted, their points, strings of
// text shown, pictures and forms drawn. pdfium's time follows these, not the bytes (60 MiB of spaces
// took 1.3 s to PNG, 60 MiB of line commands, three million paths, past 170 s). A dense map made by
// cairo (40,000 contour lines of 25 points, 5,000 labels, 3,000 parcels) drew in 4 s at 300 dpi.
inline constexpr std::uint64_t kPdfPagePaths = 1'000'000;
inline constexpr std::uint64_t kPdfPagePathPoints = 3'000'000;
inline constexpr std::uint64_t kPdfPageTextShows = 300'000;
inline constexpr std::uint64_t kPdfPageImagesDrawn = 200'000;
// What those paths and pictures sweep, in spans of the page (pdf/page_budget.h): the map above asks
// some 2,100; 150,000 lines across a Letter page (343,000) took 82 s at 300 dpi, 500 pictures drawn
// over the whole page (100,000) 28 s, so a page within this draws in some 10 to 15 s at most.
// Drawing the page adds the shadings it fills, in the same units at the drawn size (pdf/shading_budget.h):
// a slide's gradient background asks some 500 at 300 dpi, a smooth mesh of 400 patches over the page
// some 1,500; one mesh of 20,000 black-and-white Coons patches over a Letter page (5 KB) asks 3.5
// million (pdfium some 15 minutes), 100 axial shadings of the whole page (a kilobyte) 49,000 (17 s).
inline constexpr double kPdfPageDrawingWork = 40'000;
// A function-based shading evaluates its function at each pixel it fills: each step of that
// evaluation (a number or a cheap operator of a calculator function, 2 to 2.5 ns of pdfium's at a
// pixel; dearer operators count as several, pdf/shading_budget.h) costs this much of that work a
// pixel. A real function takes a few dozen steps (a Letter page of one at 300 dpi asks some 4,000,
// a second); 300 additions over the page ask 26,000 (6 s), while 40,000 operators in a kilobyte
// asked 3.4 million (pdfium drew on past the job's 300 s) and are refused at once.
inline constexpr double kPdfFunctionStepWork = 1e-5;
// The counts above are per use: a form drawn 1,000 times counts its paths 1,000 times, a form it
// draws twice twice that, and a look shared by many annotations once for each (pdfium reads a form
// anew each time it is drawn: one form of 100,000 lines drawn 1,000 times, 430 KB, took it past
// 4 GiB in 25 s). Forms nested past 64 levels (pdfium draws 40) are refused outright.
// The annotations of one page (links, notes, form fields) count on their own: pdfium sets each up
// before it draws a pixel or reads a word, at a cost that grows faster than their number. A dense
// real form has a few hundred on a page; 5,000 check boxes drew in 1.8 s, 10,000 in 2.8 s (20,000
// links in 3 s), 20,000 check boxes in 11 s, and 100,000 never finished (stopped at 468 s).
inline constexpr std::uint64_t kPdfPageAnnotations = 10'000;
// The characters one page shows (the bytes its strings hold): pdfium keeps a code and a place for
// each and reading the text some 90 bytes more. A dense newspaper page shows some 40,000; 3.5
// million took TXT to 330 MB in 1.2 s.
inline constexpr std::uint64_t kPdfPageCharacters = 4'000'000;
// What decoding one picture may hold while its page is drawn (pdf/picture_decode.h): pdfium decodes
// a JPEG 2000 picture whole at four bytes a sample, in one step nothing stops. A 600 dpi scan of a
// Letter page in colour (34 million samples) holds some 170 MB; one 23,000 x 23,000 grey picture of
// a 1 KB file took the program to 2.6 GB.
inline constexpr std::uint64_t kPdfPictureDecodeBytes = 1536 * kMiB;
// A page picture (PNG, JPG, and the picture text recognition reads) above this many pixels is drawn
// at the resolution that fits.
inline constexpr double kPdfPagePixelCap = 80'000'000.0;
// The Compress picture pass decodes no picture whose samples take more than this, nor a JPEG
// picture past the second figure on a side: such a picture stays as it is.
inline constexpr std::uint64_t kPdfCompressSampleBytes = 419'430'400;
inline constexpr int kPdfCompressJpegSide = 16384;
// The kids of a page tree's nodes that its one reading looks at (pdf/qpdf_pages.h): a real tree takes
// a step per page and per node (the largest document here, 1,611 pages, 1,935 steps; a million pages
// about 1,050,000), while one whose top lists itself beside 20,000 pages goes round for ever where
// the loop is not cut. A tree past it is refused.
inline constexpr std::uint64_t kPdfPageTreeSteps = 4'000'000;
// The pages a reading lists again where a node is listed twice, for the readers that take the pages
// one by one (pdfium draws each): a real tree lists a node twice only where it is damaged, a page or
// a few over, while a crafted one of 4.6 KB whose 40 nodes each list the next twice counts 2^40.
// The listing stops there; Compress, which copies the tree as it is, keeps the whole count.
inline constexpr std::uint64_t kPdfPagesListedAgain = 100'000;

// --- Audio and video -------------------------------------------------------------------------
// The largest frame a picture is encoded at: what the largest levels of H.264 and VP9 (6.2) allow,
// 35,651,584 pixels (8192 x 4352), 16,384 on a side; ffmpeg's MPEG-4 Part 2 encoder takes 8,191 on a
// side. A larger picture is refused before ffmpeg starts (one 8192 x 8192 frame took the VP9 encoder
// past 4 GiB).
inline constexpr std::uint64_t kVideoFrameMaxPixels = 35'651'584;
inline constexpr std::uint64_t kVideoFrameMaxSide = 16'384;
inline constexpr std::uint64_t kMpeg4FrameMaxSide = 8'191;
// What the encoders really take within the helper memory ceiling, measured with Debian's ffmpeg 5.1
// and our arguments on MJPEG sources through the converter: libvpx-vp9 keeps some 25 frames ahead
// (5120 x 2880 converts, 5440 x 3060 and 10240 x 1440 fail to allocate; 8192 x 1800 converts).
// libx264 takes frames up to 8,064 on a side and 8192 x 4096-class areas only with the thread and
// look-ahead steps below; it fails at 8192 on either side, however short the other (8192 x 1024).
inline constexpr std::uint64_t kVp9FrameMaxPixels = 14'745'600;
inline constexpr std::uint64_t kVp9FrameMaxSide = 8'192;
inline constexpr std::uint64_t kH264FrameMaxPixels = 33'423'360;
inline constexpr std::uint64_t kH264FrameMaxSide = 8'064;
// libx264 left to itself runs 22 threads on 15 cores, each holding frames of its own, and looks 30
// frames ahead; the source's decoder keeps frames per thread as well (16 threads). Measured under
// the helper ceiling (its data limit) on 80-frame ProRes 422 sources, whose decoded frames weigh
// most, peak data segment in brackets: left to themselves, 1920 x 1080 converts at the very edge
// (1.97 GB), 2560 x 1440 fails (8 encoder and 4 decoder threads: 1.4 GB), 3840 x 2160 cannot open
// the encoder (4.9 GB wanted; 8 threads and 10 frames ahead still 2.5 GB; 4 threads, 10 ahead and 4
// decoder threads 1.5 GB, VP9 and HEVC sources the same). 5120 x 2880: 2 threads, 5 ahead and 2
// decoder threads (1.6 GB; 4 threads fail). 7680 x 4352: 1 thread with 3 frames ahead still fails;
// 1 thread, no look-ahead, no B-frames, one reference and 1 decoder thread converts (1.2 GB).
// Frames up to the first figure keep the encoder's own choice, up to the second get 8 threads, then
// the 4-thread, the 2-thread and, past the last figure, the single-thread step; the decoder's
// threads step the same way by the source's frame (a large source scaled down decodes on few).
inline constexpr std::uint64_t kH264OwnThreadsPixels = 921'600;      // 1280 x 720
inline constexpr std::uint64_t kH264EightThreadsPixels = 3'686'400;  // 2560 x 1440
inline constexpr std::uint64_t kH264FourThreadsPixels = 8'912'896;   // 4096 x 2176
inline constexpr std::uint64_t kH264TwoThreadsPixels = 14'745'600;   // 5120 x 2880
// What is read back from ffmpeg and ffprobe: a probe report past this makes the file unreadable; an
// extracted subtitle file, or a stored query answer, past it is not read (the answer is computed
// again).
inline constexpr std::uint64_t kMediaReportBytes = 64 * kMiB;

// --- Slide PDF pages ---------------------------------------------------------------------------
// A filter effect on a page of a slide PDF (a blur, a greyscale or duotone picture) is drawn as a
// picture of the whole page at twice the page's resolution, unless that picture would have more
// pixels than this (a page over 2048 x 2048 points); then at the resolution that fits, never below
// the page's own. Each such picture is held several times over while it is drawn.
inline constexpr std::uint64_t kSlidePdfFilterPixels = 4096ull * 4096;
// What a slide PDF holds while it is made, checked after each page: the pages written so far and the
// pictures stored once as they are (JPEGs, PNGs). The clean-up pass then holds it once more as it
// writes the finished PDF, so this keeps the process well inside the 2 GiB a job may take. A
// portfolio of 200 camera photos of 3 MB each (600 MB) fits; a deck past it is "too big to convert"
// at the page that passes it. Pictures the renderer draws again on every page (under a filter) are
// what grows it: 500 slides of one grey 8 MB PNG held 450 MB by slide 280 when the grey was a filter
// (it is now made once).
inline constexpr std::uint64_t kSlidePdfBytes = 640 * kMiB;

// --- Slide pictures (PNG, JPG) -----------------------------------------------------------------
// A picture shown plainly on many slides is decoded once and scaled once for each place it is shown
// at; what is kept of it is those copies, the size its frames need, up to the first figure together
// (least recently used dropped first). A copy is at most the fourth figure (larger, over a very tall
// slide, it is scaled again for each band it is painted on). Decoded pictures are kept for copies at
// further places up to the second figure: the copies of the large pictures of one slide (four of
// 4000 x 2000), which the job thread decodes and hands on ahead of the picture workers.
// Four picture workers each hold one slide's band besides. 600 slides turning through 30 distinct
// 8000 x 4000 PNGs keep 30 copies of 1920 x 1080 (249 MB): each picture is decoded once, the PNGs in
// 48 s on two cores (the JPEGs in 19 s). When the store kept the decoded pictures instead (eight
// 4000 x 2000 copies), every slide decoded its picture again: stopped at 300 s with nothing saved
// (JPEGs in 180 s). The 8 MB PNG of a 500-slide deck decoded and its 1920 x 1080 copy take 21 MB;
// decoded again for every slide, the deck's 500 JPEGs took 54 s and 560 MB, now 3.2 s.
inline constexpr std::uint64_t kSlideSharedPictureBytes = 256 * kMiB;
inline constexpr std::uint64_t kSlideDecodedPictureBytes = 128 * kMiB;
// The store keeps its own copy of each such picture's data URI (the slides are drawn after the
// presentation is gone), up to this much together: pictures past it go to the renderer as before, a
// copy on each slide that shows them. A portfolio of large photos, each shown once, gains nothing from
// the store and is not held twice. (A large picture's smaller copy is decoded by the store from the
// picture's own bytes, which it shares, not copies.)
inline constexpr std::uint64_t kSlideSharedPictureSourceBytes = 256 * kMiB;
inline constexpr std::uint64_t kSlideScaledPictureMaxBytes = 32 * kMiB;
// What a run of slide pictures may take from its start, reckoned before any slide is drawn on the
// processors the job may use (slides/picture_work.h: every slide drawn and encoded, every picture
// decoded as the store decodes it, at rates measured there) and slowed as much as the machine's other
// work slowed the loading of the deck (and, for a job that may use every processor, by the machine's
// load): the 300 s a job may run less a tenth, for placing the pictures and for the reckoning's error. A deck past it answers at once how many of its slides fit. Runs
// pinned to two processors of a busy 15-core machine took 0.9 to 3.6 times their reckoning for an
// idle one, as the other work on those processors came and went (bench/slides/README.md).
inline constexpr double kSlidePictureRunSeconds = 270;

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

// One XML part of a document package read whole (a DOCX or EPUB part, a workbook's workbook,
// relationships and styles parts; any XML part LibreOffice is handed): its tree takes several times
// its size in memory (a sheet's some ten times: 64 MiB of sheet XML, two million cells, took the
// program to 650 MB; 270 MB, eight million, to 2.5 GB), and a hundred pages of text take less than
// one MiB. A workbook's sheets and shared strings are not read whole: they stream as they unpack.
inline constexpr std::uint64_t kXmlPartBytes = 64 * kMiB;

// The documents engine's inputs: a larger file is "too big to convert".
inline constexpr std::uint64_t kMaxDocumentBytes = 419'430'400;
// One other entry a document reader takes from a package (a picture, a Pages preview): a longer
// one is not read at all, never cut.
inline constexpr std::uint64_t kMaxZipEntryBytes = 536'870'912;
// A book's parts together (EPUB), each part counted at every read.
inline constexpr std::uint64_t kMaxEpubBytesRead = 2 * kGiB;
// What a book read chapter by chapter may build, counted as the chapters come (a chapter the spine
// lists many times counts each time): characters and blocks as the typesetting budget counts them.
// A model takes some 400 bytes a paragraph (2.1 million short paragraphs: 800 MB), so these keep a
// book within some 500 MB; the longest real books stay far below (the collected works of a
// prolific novelist: some 25 million characters in 150,000 paragraphs). A 6 KB book whose spine
// listed one chapter of 200 paragraphs 100,000 times took the program past 4 GiB; it is now "too
// complex to read" after some 5,000 readings.
inline constexpr std::uint64_t kDocumentChars = 50'000'000;
inline constexpr std::uint64_t kDocumentBlocks = 1'000'000;
// One picture file a document links to, and the picture bytes one document may pull in (counted
// at every use).
inline constexpr std::uint64_t kMaxLinkedPictureBytes = 52'428'800;
inline constexpr std::uint64_t kPictureBudgetBytes = 1'073'741'824;

// The document XML tree: elements open at once (a deeper one is "too complex to read"), and the
// nodes (elements and texts) of one tree, some 170 bytes each (a 25 MB main part of a Word file:
// 1.05 million nodes, 190 MB), so a tree stays well below a GiB; a main part of kXmlPartBytes holds
// fewer than three million.
inline constexpr std::uint64_t kMaxXmlDepth = 256;
inline constexpr std::uint64_t kXmlTreeNodes = 4'000'000;
// The readers' own nesting: DOCX blocks inside blocks, RTF groups open at once (deeper ones end
// the reading).
inline constexpr unsigned kMaxDocxDepth = 60;
inline constexpr std::uint64_t kMaxRtfGroups = 400;

// What the typesetting helper is handed for one document, checked before it is asked: the engine
// holds a document's whole layout until its PDF is written, some 100 to 200 bytes a character of
// text and 10 KiB a block (measured: 4 million characters in one paragraph 780 MB, 100,000 short
// paragraphs 990 MB, a table of 50,000 cells 1.2 GB). A table cell counts as a block besides the
// blocks it holds. A document beyond either is "too complex to read"; 5 million characters are
// some 2,500 pages.
inline constexpr std::uint64_t kTypesetTextChars = 5'000'000;
inline constexpr std::uint64_t kTypesetBlocks = 100'000;
// Words too long for their line, for the typesetting helper: the places to break that one
// document and one paragraph may give them, one every few letters (16 at 11 pt on A4; each an
// empty box the engine tries as a line end; long_words.h). A real document's long URLs and hashes need a few
// hundred; 16,000 words of 300 letters would need 290,000, at some 0.1 ms each (1,000 paragraphs of
// 18 marks: 2.5 s on a loaded machine). Past either, a word gets a mark only every line's worth of
// its widest letters, 7 for 300 letters at 11 pt: those 16,000 words in one paragraph convert in
// 15 s (LibreOffice 18 s), on 1,328 pages (LibreOffice's 1,008).
inline constexpr std::uint64_t kTypesetWordBreaks = 20'000;
inline constexpr std::uint64_t kTypesetParagraphWordBreaks = 2'000;
// The characters of one paragraph handed to the typesetting engine as one: a longer paragraph goes
// in pieces it sets as one, lines apart (the engine's cost of a paragraph grows faster than its
// length: 16,000 words of 300 letters took 44 s as one paragraph, 70 s as one with a line break
// after each word, 7 s as 16,000 paragraphs). Real paragraphs rarely reach a few thousand.
inline constexpr std::uint64_t kTypesetParagraphPieceChars = 10'000;
// The pixels of the pictures one document hands the typesetting helper, at every use, as their
// headers claim them: the engine decodes each whole and holds some 11 bytes a pixel while it writes
// the PDF (measured: a 12,000 x 12,000 picture took the helper to 1.5 GB, 8,000 x 8,000 to 730 MB;
// a picture whose header claimed 60,000 x 60,000 made it abort asking for 10.8 GB). A picture past
// what is left is set as its alternative text instead, as when pictures are left out.
inline constexpr std::uint64_t kTypesetPicturePixels = 100'000'000;
// The helper's own script heap (Node's --max-old-space-size, in MiB), well below the helper memory
// ceiling that the engine's allocations share: an engine or script blow-up ends the helper with a
// clear failure, and the next document starts a new one.
inline constexpr std::uint64_t kTypesetHelperHeapMiB = 1024;

// The sheet road to PDF: the cells printed across a workbook's sheets (each sheet still gets one
// row, and after a sheet the budget never falls below kSheetPdfFloorRows of its rows). The engine
// holds a compile's whole layout until its PDF is written, 9 to 17 KiB a sheet cell (numbers the
// most: 100,000 cells in one compile took the helper to 1.5 to 1.7 GB, 150,000 past its ceiling), so
// the sheets go to it in pieces of kSheetPdfPieceCells (measured: 850 MB for 50,000 cells of
// numbers), and a helper whose memory has grown past kSheetPdfHelperRecycleBytes after a piece is
// started afresh for the next. Whatever the floor lets through, no more than kSheetPdfCellCeiling
// cells and kTypesetTextChars characters in all are typeset (the time of a compile grows with
// them), and no more than that many cells of a file are read: a sheet that cannot print its first
// row within them is "too big to convert".
inline constexpr std::uint64_t kSheetPdfCells = 150'000;
inline constexpr std::uint64_t kSheetPdfFloorRows = 50;
inline constexpr std::uint64_t kSheetPdfCellCeiling = 200'000;
inline constexpr std::uint64_t kSheetPdfPieceCells = 50'000;
inline constexpr std::uint64_t kSheetPdfHelperRecycleBytes = 1 * kGiB;
// A cell's text is printed up to this many characters, the most a cell of Excel holds, and a
// workbook holding a longer one is not handed to LibreOffice: the engine's time grows faster than
// a cell's length (measured: 32,767 letters in one cell typeset in 0.75 s on 16 pages, 200,000 in
// 15 s, 1,500,000 past the 300 s job limit), and LibreOffice Calc took 2.5 s for 32,767 and more than
// 170 s and 1 GB for 1,500,000 (a shared string of 17 KB on disk).
inline constexpr std::uint64_t kSheetCellChars = 32'767;
// The rows marked at the end of a piece that stops inside a sheet: more than a page holds at the
// smallest text size, so the first row on its last page is among them.
inline constexpr std::size_t kSheetPdfMarkedRows = 200;

// The workbook readers, which stream every sheet and shared-strings part as it unpacks (the
// unpacking rule above bounds the work of each reading). What is held: the shared strings' text
// (a real workbook's are a few hundred MB at most, 1,048,576 rows x 10 columns of distinct 20-
// letter texts some 210 MB; a crafted 20 GiB part stops here), the text gathered for one cell (a
// spreadsheet program holds 32,767 characters, some 128 KiB), one binary record (the largest real
// ones are rich strings of a few hundred KiB).
inline constexpr std::uint64_t kWorkbookStringBytes = 1 * kGiB;
inline constexpr std::uint64_t kWorkbookCellTextBytes = 16 * kMiB;
inline constexpr std::uint64_t kWorkbookRecordBytes = 16 * kMiB;
// The ranges of one sheet's print area that a printout of ours and the check of LibreOffice's PDF
// honour (each is looked at for every cell): a real print area holds one range, rarely a few; a
// defined name may list thousands, and past this the sheet prints whole and is not judged.
inline constexpr std::size_t kPrintAreaRanges = 64;
// The merged cells of one sheet that a reading keeps (only the check of LibreOffice's PDF asks for
// them): a real sheet merges a few thousand ranges at most; past this the rest are not kept.
inline constexpr std::size_t kWorkbookMergedRanges = 1'000'000;

// The table conversions (to CSV, TSV, XLSX, ODS) hand rows to their writer as they are read, so a
// sheet of any honest size (1,048,576 rows x 16,384 columns) converts in flat memory. Only a sheet
// whose rows come out of order (no spreadsheet program writes one) is gathered whole first: at
// most kTableHeldCells values (some 100 bytes each), and the reading into whole tables of the
// tests keeps to the same number of cells laid out from A1.
// A CSV or TSV output has every record as wide as its sheet's widest, so a few far-apart values
// would make billions of empty fields (a 1.6 KB workbook with values in A1 and XFD1048576: 17
// billion). The sheets written from one source hold at most kTablePaddingRatio fields for each
// value the source stores (a workbook's values, a delimited file's bytes) plus kTableWrittenAllowance
// fields: the whole grid of an old XLS sheet (65,536 x 256, 16 MB of delimiters for a sheet with
// values in its corners, which LibreOffice converts too). A sheet beyond it is "too big to
// convert", with its rows and columns; ODS and XLSX outputs keep their formats' limits. A workbook
// read once to CSV/TSV is checked before each record is spooled (rows so far at the widest row so
// far, against the values so far), so one past it stops spooling there and is only counted to its
// end (refused, or measured and written when its later rows keep the budget after all): 200,000
// values all in column XFD (1.5 MB) spooled 3.1 GB in 140 s before its refusal when checked at the
// end, now 11 KB in 0.3 s.
inline constexpr std::uint64_t kTableHeldCells = 8'388'608;
inline constexpr std::uint64_t kTableWrittenAllowance = 65'536ull * 256;
inline constexpr std::uint64_t kTablePaddingRatio = 64;

// The fields that may be written in all for a source that stores `held`.
inline std::uint64_t table_output_fields(std::uint64_t held) {
  const std::uint64_t most = UINT64_MAX - kTableWrittenAllowance;
  return (held > most / kTablePaddingRatio ? most : held * kTablePaddingRatio) + kTableWrittenAllowance;
}

// What LibreOffice is handed besides the package check (formats/office_package.h): a Word file
// whose main part nests deeper than the document XML tree takes, or an RTF file with more groups
// open than our reader follows, goes to our own reader, which refuses it (LibreOffice spent its two
// minutes on 500 nested tables); a workbook whose printout covers more cells than kOfficeSheetCells
// (its used ranges, or its print areas where it has them) goes to our own sheet road, which prints
// its first rows (LibreOffice Calc took 90 s for a sheet of 1,048,576 rows, 10 s for 300,000 cells
// in 30,000 rows), and so does one storing more values than kOfficeSheetValues, which Calc loads
// whatever it prints (a one-cell print area over 20 million numbers: 33 s and 470 MB on a machine
// at load 30, 5 million 11 s; the 1,048,576 numbers of one column 5.8 s).
inline constexpr std::uint64_t kOfficeSheetCells = 500'000;
inline constexpr std::uint64_t kOfficeSheetValues = 20'000'000;
// LibreOffice Calc's sheet: a longer or wider one loses its last rows or columns there and the
// PDF says nothing of it (a CSV of two records around 10,000,000 blank lines kept only the first),
// so it goes to our own sheet road instead.
inline constexpr std::uint64_t kOfficeSheetRows = 1'048'576;
inline constexpr std::uint64_t kOfficeSheetColumns = 16'384;
// LibreOffice's PDF is checked against our own reading of the same file by its words: at most this
// many distinct words of ours are looked for (a 300-page novel holds some 15,000; 200,000 distinct
// words of a crafted text take 20 MB and a second to look for, and stand for the rest).
inline constexpr std::size_t kOfficeCheckWords = 200'000;
// A file encrypted with the default password (the one Office opens without asking) goes to
// LibreOffice, which opens it; knowing it means deriving the key as the file says. Office and
// LibreOffice write 100,000 rounds of the hash; the format allows 10,000,000 (about 3 s of SHA-512),
// and a file asking for more has a password of its own as far as we are concerned.
inline constexpr std::uint32_t kEncryptionMaxSpinCount = 10'000'000;
// The encryption header of an encrypted package is read whole: Office's and LibreOffice's take 1-2 KB
// (a certificate key encryptor a few KB more); a larger one is a password of its own.
inline constexpr std::uint64_t kEncryptionInfoBytes = 1 * kMiB;
// A package encrypted with the default password is decrypted whole into memory for our own readers,
// held beside its encrypted stream: a real encrypted document or workbook is a few MB, rarely 100;
// a larger one is too big to convert.
inline constexpr std::uint64_t kDecryptedPackageBytes = 512 * kMiB;

}  // namespace quorla

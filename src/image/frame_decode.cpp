// One-frame decoding for BMP and HEIF inputs, the PAM reader and the intermediate writer they share.
// ffmpeg writes BMP frames as PAM; HEVC pictures inside HEIF files are decoded by libheif in this
// process (the ffmpeg here reads no HEIF still pictures) into the same PAM-shaped rows.
#include "image/frame_decode.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <libheif/heif.h>
#include <memory>
#include <new>

#include "base/file_io.h"
#include "core/media_inputs.h"
#include "base/shared_library.h"
#include "base/text.h"
#include "core/vendor.h"
#include "image/helper_runs.h"
#include "image/jpeg.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferSize = 1024 * 1024;
constexpr const char* kDecodedImageError = "Could not read the decoded image.";

// Reads a descriptor through one large buffer: header lines, then exact runs of bytes.
class BufferedReader {
 public:
  // The descriptor is borrowed: the caller keeps it open while reading and closes it.
  explicit BufferedReader(int fd) : fd_(fd), buffer_(kBufferSize) {}

  // One line without its line feed; false at the end of the file with nothing read.
  Result<bool> read_line(std::string& line) {
    line.clear();
    for (;;) {
      if (pos_ == end_) {
        auto filled = fill();
        if (!filled) return filled.take_error();
        // A last line without a line feed is still handed out; the call after it reports the end.
        if (!*filled) return !line.empty();
      }
      const auto* begin = buffer_.data() + pos_;
      const auto* stop = buffer_.data() + end_;
      const auto* nl = std::find(begin, stop, std::uint8_t('\n'));
      // Appended piece by piece, since a line may continue past the end of the buffer.
      line.append(reinterpret_cast<const char*>(begin), std::size_t(nl - begin));
      pos_ = std::size_t(nl - buffer_.data());
      if (nl != stop) {
        // Steps over the line feed, so that a read_exact after the header starts at the first
        // sample byte.
        ++pos_;
        return true;
      }
    }
  }

  // Uses up what read_line left in the buffer before reading more. Unlike there, the end of the
  // file is an error here, because a row must be complete.
  Status read_exact(std::uint8_t* out, std::size_t size) {
    while (size > 0) {
      if (pos_ == end_) {
        auto filled = fill();
        if (!filled) return filled.take_error();
        if (!*filled) return fail("unexpected end of file");
      }
      const std::size_t n = std::min(size, end_ - pos_);
      std::memcpy(out, buffer_.data() + pos_, n);
      pos_ += n;
      out += n;
      size -= n;
    }
    return {};
  }

 private:
  // Overwrites the buffer from its start, so it may be called only when pos_ equals end_. False
  // means the end of the file.
  Result<bool> fill() {
    for (;;) {
      ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(std::strerror(errno));
      pos_ = 0;
      end_ = std::size_t(n);
      return n > 0;
    }
  }

  int fd_;
  std::vector<std::uint8_t> buffer_;
  // Unread bytes are those from pos_ up to end_; both start at 0, so the first read fills the
  // buffer.
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// The tokens are views into `text` and must not outlive it. A line feed is no separator here, as
// read_line has already removed it.
std::vector<std::string_view> split_white(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\f' || text[i] == '\v')) ++i;
    std::size_t start = i;
    while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\f' || text[i] == '\v')) ++i;
    // Trailing white space leaves an empty run at the end, which is no token.
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

// Stops right behind the ENDHDR line, which leaves the reader at the first row. Ranges are not
// judged here; check_pam_header does that.
Result<PamHeader> read_pam_header(BufferedReader& reader) {
  std::string line;
  bool first = true;
  PamHeader header;
  for (;;) {
    auto got = reader.read_line(line);
    if (!got) return got.take_error();
    if (!*got) return fail("PAM header ended early");
    const std::string_view text = trim_space(line);
    if (first) {
      if (text != "P7") return fail(fmt::format("not PAM: {}", text));
      first = false;
      continue;
    }
    const auto tokens = split_white(text);
    if (tokens.empty()) continue;
    // A missing or unreadable number becomes 0, which check_pam_header refuses for all four
    // fields. Lines with other keywords, such as TUPLTYPE, are passed over.
    const std::uint32_t value = tokens.size() > 1 ? parse_u32_decimal(tokens[1]).value_or(0) : 0;
    if (tokens[0] == "WIDTH") header.width = value;
    else if (tokens[0] == "HEIGHT") header.height = value;
    else if (tokens[0] == "DEPTH") header.depth = value;
    else if (tokens[0] == "MAXVAL") header.maxval = value;
    else if (tokens[0] == "ENDHDR") return header;
  }
}

Status check_pam_header(const PamHeader& h) {
  // The lower limit on maxval also keeps convert_row from dividing by zero, and the upper one
  // keeps a sample within two bytes.
  if (h.width < 1 || h.height < 1 || h.depth < 1 || h.depth > 4 || h.maxval < 1 || h.maxval > 65535)
    return fail(fmt::format("PAM {}x{} depth {} maxval {}", h.width, h.height, h.depth, h.maxval));
  return {};
}

// Scales one row in place to the intermediate's sample form.
void convert_row(std::uint8_t* row, std::size_t samples, bool sixteen, std::uint32_t maxval) {
  if (!sixteen) {
    if (maxval == 255) return;
    // With maxval 15 a sample of 7 becomes 255 * 7 / 15 = 119. The minimum catches samples above
    // maxval, which would otherwise wrap in the byte.
    for (std::size_t i = 0; i < samples; ++i) row[i] = std::uint8_t(std::min<std::uint32_t>(255, 255u * row[i] / maxval));
    return;
  }
  // Full-range samples need no scaling, only the turn from PAM's big-endian order to the
  // little-endian order of the intermediate.
  if (maxval == 65535) {
    for (std::size_t i = 0; i < samples; ++i) std::swap(row[2 * i], row[2 * i + 1]);
    return;
  }
  // With maxval 1023 a sample of 512 becomes 65535 * 512 / 1023 = 32799, or 0x801F, stored as 1F
  // 80. Reading both bytes into v first is what makes the in-place write possible.
  for (std::size_t i = 0; i < samples; ++i) {
    const std::uint32_t v = std::uint32_t(row[2 * i]) << 8 | row[2 * i + 1];
    const std::uint32_t scaled = std::min<std::uint32_t>(65535, std::uint32_t(65535ull * v / maxval));
    row[2 * i] = std::uint8_t(scaled);
    row[2 * i + 1] = std::uint8_t(scaled >> 8);
  }
}

std::string decoded_image_error(const std::string& detail) { return fmt::format("{}\n{}", kDecodedImageError, detail); }

// The libheif functions the decoder calls, looked up once. The library (and the codec libraries it
// brings) is opened on the first HEIF picture, so programs that never decode one never load it.
struct HeifLibrary {
  // decltype only borrows the type from libheif's header and makes no reference to the function
  // itself, so each signature is checked without linking to the library.
  decltype(&::heif_init) init = nullptr;
  decltype(&::heif_context_alloc) context_alloc = nullptr;
  decltype(&::heif_context_free) context_free = nullptr;
  decltype(&::heif_context_read_from_memory_without_copy) read_from_memory_without_copy = nullptr;
  decltype(&::heif_context_get_primary_image_handle) get_primary_image_handle = nullptr;
  decltype(&::heif_image_handle_release) image_handle_release = nullptr;
  decltype(&::heif_image_handle_has_alpha_channel) has_alpha_channel = nullptr;
  decltype(&::heif_image_handle_get_luma_bits_per_pixel) luma_bits_per_pixel = nullptr;
  decltype(&::heif_decode_image) decode_image = nullptr;
  decltype(&::heif_image_release) image_release = nullptr;
  decltype(&::heif_image_get_plane_readonly) get_plane_readonly = nullptr;
  decltype(&::heif_image_get_width) get_width = nullptr;
  decltype(&::heif_image_get_height) get_height = nullptr;
  decltype(&::heif_image_get_bits_per_pixel_range) bits_per_pixel_range = nullptr;
};

// Opened once per process, and the decoders registered before job workers may decode side by side;
// kept for the process's life. Error: the detail line of the decoding message.
Result<const HeifLibrary*> heif_library() {
  // A static local is initialised once even when several threads arrive together. A failure is
  // kept as well: later calls return the same error and do not try to open the library again.
  static const Result<HeifLibrary> loaded = []() -> Result<HeifLibrary> {
    auto library = SharedLibrary::open(QUORLA_LIBHEIF, "HEIF");
    if (!library) return library.take_error();
    HeifLibrary lib;
    library->find(lib.init, "heif_init");
    library->find(lib.context_alloc, "heif_context_alloc");
    library->find(lib.context_free, "heif_context_free");
    library->find(lib.read_from_memory_without_copy, "heif_context_read_from_memory_without_copy");
    library->find(lib.get_primary_image_handle, "heif_context_get_primary_image_handle");
    library->find(lib.image_handle_release, "heif_image_handle_release");
    library->find(lib.has_alpha_channel, "heif_image_handle_has_alpha_channel");
    library->find(lib.luma_bits_per_pixel, "heif_image_handle_get_luma_bits_per_pixel");
    library->find(lib.decode_image, "heif_decode_image");
    library->find(lib.image_release, "heif_image_release");
    library->find(lib.get_plane_readonly, "heif_image_get_plane_readonly");
    library->find(lib.get_width, "heif_image_get_width");
    library->find(lib.get_height, "heif_image_get_height");
    library->find(lib.bits_per_pixel_range, "heif_image_get_bits_per_pixel_range");
    // One check covers all the lookups above and must come before the first call through any of
    // the pointers.
    if (auto found = library->check(); !found) return found.take_error();
    lib.init(nullptr);
    return lib;
  }();
  if (!loaded) return loaded.take_error();
  // Points into the static result, so callers may hold on to it.
  return &*loaded;
}

// A finished intermediate of a HEIF picture decoded here; nothing of it reaches ffmpeg.
Result<DecodedFrame> decode_heif_frame(const fs::path& input, const ProgressSink& sink, ImageJob& job,
                                       std::span<const std::uint8_t> bytes, const HeifInfo* info) {
  // The only point where cancelling takes effect on this path; the sink is not passed on to the
  // decoding below.
  if (is_cancelled(sink)) return fail(kCancelledText);
  auto vfile = new_job_temp_path(job, "v");
  if (!vfile) return vfile.take_error();
  HeifFrameMetadata metadata;
  // Without a parsed container the picture is still decoded, just with no fields and no colour
  // mark from the container.
  if (info) metadata = collect_heif_frame_metadata(*info, bytes);
  auto written = decode_heif_picture_to_vfile(bytes, *vfile, metadata.fields);
  // Errors from the library and from writing the intermediate both end up as the detail of the
  // unreadable-file message.
  if (!written) return fail(make_unreadable_file_error(input, written.error()));
  return DecodedFrame{*vfile, std::move(*written), metadata.display_p3};
}

}  // namespace

std::string build_vfile_xml(const std::vector<VFileField>& fields) {
  const std::string_view empty = kEmptyVFileBlock;
  // The fields are slipped in just before this closing tag, so kEmptyVFileBlock must contain it
  // with exactly this indent and line feed; were it not found, the last substr would throw. With
  // no fields the result is the empty block unchanged.
  const std::size_t tail_at = empty.find("  </meta>\n");
  std::string block(empty.substr(0, tail_at));
  for (const auto& field : fields) {
    block += "    ";
    block += vfile_field_element(field);
    block += '\n';
  }
  block.append(empty.substr(tail_at));
  return block;
}

// Writes the file in its final order: fixed header, rows from top to bottom, XML block. `rows` is
// called once for each row with a buffer of exactly one row in PAM form, which is then converted
// in place, so only one row is held here at a time.
Result<VFileInfo> write_pam_rows_to_vfile(const PamHeader& header, const PamRowSource& rows, const fs::path& vfile,
                                          const std::vector<VFileField>& fields) {
  // Checked before anything is allocated or created, so a bad header leaves an existing file at
  // `vfile` untouched.
  if (auto st = check_pam_header(header); !st) return st.take_error();
  // PAM stores a sample in two bytes once maxval no longer fits in one, that is from 256 up.
  const bool sixteen = header.maxval >= 256;
  // Widened before multiplying, as width times depth can exceed 32 bits. A row 4000 wide with
  // depth 3 and 16-bit samples has 12000 samples and 24000 bytes.
  const std::uint64_t samples = std::uint64_t(header.width) * header.depth;
  const std::uint64_t row_bytes = samples * (sixteen ? 2 : 1);
  std::vector<std::uint8_t> row;
  // The width comes from the input and may ask for gigabytes; this turns the failed allocation
  // into an ordinary error.
  try {
    row.resize(row_bytes);
  } catch (const std::bad_alloc&) {
    return fail("This image is too large for the memory available.");
  }

  const auto head = make_vfile_header(header.width, header.height, header.depth, sixteen);

  auto out = open_fd(vfile, O_WRONLY | O_CREAT | O_TRUNC);
  if (!out) return out.take_error();
  BufferedWriter writer(out->get());
  if (auto st = writer.write(head.data(), head.size()); !st) return st.take_error();
  for (std::uint32_t y = 0; y < header.height; ++y) {
    if (auto st = rows(row.data(), row.size()); !st) return st.take_error();
    convert_row(row.data(), samples, sixteen, header.maxval);
    if (auto st = writer.write(row.data(), row.size()); !st) return st.take_error();
  }
  std::string block = build_vfile_xml(fields);
  if (auto st = writer.write(block.data(), block.size()); !st) return st.take_error();
  // Flushed explicitly so that a failure to write the last buffered bytes is reported before the
  // file is described as finished.
  if (auto st = writer.flush(); !st) return st.take_error();

  VFileInfo info;
  info.xml = std::move(block);
  // The XML starts where the pixels end: 100 rows of 300 bytes put it 30000 bytes behind the fixed
  // header. This and the header size must stay in step with the writes above.
  info.xml_offset = kVFileHeaderSize + std::uint64_t(header.height) * row_bytes;
  info.width = header.width;
  info.height = header.height;
  info.bands = header.depth;
  // VIPS band formats: 0 is unsigned 8-bit, 2 is unsigned 16-bit.
  info.band_format = sixteen ? 2 : 0;
  info.interpretation = vfile_interpretation(header.depth, sixteen);
  return info;
}

Result<VFileInfo> convert_pam_to_vfile(const fs::path& pam, const fs::path& vfile, const std::vector<VFileField>& fields) {
  auto in = open_fd(pam, O_RDONLY);
  if (!in) return fail(decoded_image_error(in.error()));
  // The same reader must serve the header and the rows, because its buffer already holds pixel
  // bytes when the header ends.
  BufferedReader reader(in->get());
  auto header = read_pam_header(reader);
  if (!header) return fail(decoded_image_error(header.error()));
  auto info = write_pam_rows_to_vfile(
      *header, [&](std::uint8_t* row, std::size_t size) { return reader.read_exact(row, size); }, vfile, fields);
  // Each failure in this function gets the same first line, with the particular reason on the
  // second.
  if (!info) return fail(decoded_image_error(info.error()));
  return info;
}

HeifFrameMetadata collect_heif_frame_metadata(const HeifInfo& info, std::span<const std::uint8_t> bytes) {
  HeifFrameMetadata out;
  // An ICC profile takes precedence; the nclx colour code is looked at only when there is none.
  // Its primaries value 12 is Display P3, which is passed on as a flag instead of a profile field.
  if (auto icc = read_heif_icc_profile(info, bytes)) {
    out.fields.push_back({"VipsBlob", "icc-profile-data", encode_base64(*icc)});
  } else if (auto nclx = read_heif_nclx(info, bytes); nclx && nclx->colour_primaries == 12) {
    out.display_p3 = true;
  }
  if (auto exif = read_heif_exif(info, bytes)) {
    // The decoder already applies the container's rotation and mirroring, so an orientation left
    // in the metadata would turn the picture a second time. The XMP packet is reset below for the
    // same reason.
    set_tiff_orientation(*exif, 1);
    // The prefix goes on after the orientation has been set, so that edit works on the block
    // without it.
    std::vector<std::uint8_t> field = {'E', 'x', 'i', 'f', 0, 0};
    field.insert(field.end(), exif->begin(), exif->end());
    out.fields.push_back({"VipsBlob", "exif-data", encode_base64(field)});
  }
  if (const HeifItem* xmp = find_heif_xmp_item(info)) {
    // An item that cannot be read only leaves its field out; the picture is still decoded.
    if (auto packet = read_heif_item_data(bytes, xmp->extents)) {
      reset_xmp_orientation(*packet);
      out.fields.push_back({"VipsBlob", "xmp-data", encode_base64(*packet)});
    }
  }
  return out;
}

Result<VFileInfo> decode_heif_picture_to_vfile(std::span<const std::uint8_t> bytes, const fs::path& vfile,
                                               const std::vector<VFileField>& fields) {
  auto opened = heif_library();
  if (!opened) return opened.take_error();
  const HeifLibrary& heif = **opened;
  // The release functions are known only at run time, so the deleters reach them through the
  // library table, which lives as long as the process.
  auto context_free = [&heif](heif_context* c) { heif.context_free(c); };
  auto handle_release = [&heif](heif_image_handle* h) { heif.image_handle_release(h); };
  auto image_release = [&heif](heif_image* i) { heif.image_release(i); };
  // Context, handle and image are declared in this order so that they are released in reverse, the
  // image first and the context last.
  std::unique_ptr<heif_context, decltype(context_free)> context(heif.context_alloc(), context_free);
  if (!context) return fail("This image is too large for the memory available.");
  // The context reads straight from `bytes`, which therefore have to stay alive and unchanged
  // until it is freed at the end of this function.
  heif_error err = heif.read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr);
  if (err.code != heif_error_Ok) return fail(err.message);
  heif_image_handle* raw_handle = nullptr;
  err = heif.get_primary_image_handle(context.get(), &raw_handle);
  if (err.code != heif_error_Ok) return fail(err.message);
  std::unique_ptr<heif_image_handle, decltype(handle_release)> handle(raw_handle, handle_release);

  const bool alpha = heif.has_alpha_channel(handle.get());
  // More than 8 bits asks for two-byte big-endian samples, the same order PAM uses, so convert_row
  // can treat both sources alike.
  const bool deep = heif.luma_bits_per_pixel(handle.get()) > 8;
  const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_BE : heif_chroma_interleaved_RRGGBB_BE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image* raw_image = nullptr;
  // Default options: the container's rotation, mirror and crop are applied, as a viewer shows the picture.
  err = heif.decode_image(handle.get(), &raw_image, heif_colorspace_RGB, chroma, nullptr);
  if (err.code != heif_error_Ok) return fail(err.message);
  std::unique_ptr<heif_image, decltype(image_release)> image(raw_image, image_release);

  int stride = 0;
  const std::uint8_t* plane = heif.get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int width = heif.get_width(image.get(), heif_channel_interleaved);
  const int height = heif.get_height(image.get(), heif_channel_interleaved);
  // The number of bits really used in each two-byte sample, which decides the scaling: 10 bits
  // give a maxval of 1023.
  const int range = deep ? heif.bits_per_pixel_range(image.get(), heif_channel_interleaved) : 8;
  // The upper limit of 16 keeps the maxval computed below within what check_pam_header accepts.
  if (!plane || width < 1 || height < 1 || stride < 1 || range < 1 || range > 16) return fail("no decoded picture");

  PamHeader header{std::uint32_t(width), std::uint32_t(height), alpha ? 4u : 3u, (1u << range) - 1};
  // Counts the rows handed out; it relies on the writer asking for each row once, from the top.
  std::uint32_t y = 0;
  return write_pam_rows_to_vfile(
      header,
      [&](std::uint8_t* row, std::size_t size) -> Status {
        // The stride may exceed the row's own bytes: 5 RGB pixels take 15, and with a stride of 16
        // the third row starts at 32. The row is copied because the writer converts it in place
        // and the plane is read-only.
        std::memcpy(row, plane + std::size_t(y++) * std::size_t(stride), size);
        return {};
      },
      vfile, fields);
}

Result<DecodedFrame> decode_with_ffmpeg(const fs::path& input, const ProgressSink& sink, ImageJob& job,
                                        const HeifSource* heif) {
  // A parsed HEIF container goes to libheif and ffmpeg is never started; everything below handles
  // the other inputs.
  if (heif) return decode_heif_frame(input, sink, job, heif->bytes, &heif->info);

  auto pam = new_job_temp_path(job, "pam");
  if (!pam) return pam.take_error();
  auto ffmpeg = ffmpeg_path();
  if (!ffmpeg) return ffmpeg.take_error();
  // The picture alone is read: a list of other files under a picture's name opens none of them.
  auto args = with_media_input_options({"-hide_banner", "-nostdin", "-v", "error", "-i", input.string(), "-frames:v",
                                        "1", "-update", "1", "-sws_flags", "accurate_rnd+full_chroma_int", "-y", "-c:v",
                                        "pam", "-f", "image2", pam->string()});
  if (!args) return args.take_error();
  auto run = run_logged_tool(*ffmpeg, *args, sink);
  if (!run) return run.take_error();
  std::error_code ec;
  const auto size = fs::file_size(*pam, ec);
  // An exit code that is absent also differs from 0, so a run that ended without one counts as
  // failed. A missing or empty output file counts too, even after exit code 0.
  if (run->exit_code != 0 || ec || size == 0) {
    // ffmpeg's reason in the words every road gives a picture its decoder refuses.
    std::string detail = refused_as_list_of_files(run->stderr_text)
                             ? std::string(kListOfFilesText)
                             : read_failure_reason(run->stderr_text).value_or(helper_failure_text(*run, *args));
    // The message always gets a second line, if only the exit code.
    if (detail.empty())
      detail = run->exit_code ? fmt::format("exit code {}", *run->exit_code) : std::string("no exit code");
    return fail(make_unreadable_file_error(input, detail));
  }
  auto vfile = new_job_temp_path(job, "v");
  if (!vfile) return vfile.take_error();
  auto info = convert_pam_to_vfile(*pam, *vfile, {});
  if (!info) return fail(make_unreadable_file_error(input, info.error()));
  // The PAM is no longer needed once converted; a failed removal is ignored.
  fs::remove(*pam, ec);
  return DecodedFrame{*vfile, std::move(*info), false};
}

Result<std::optional<DecodedFrame>> decode_heif_input(const fs::path& input, const ProgressSink& sink, ImageJob& job) {
  // Owns the file's bytes for the whole call; the parser, the metadata reader and libheif all work
  // on this one copy.
  auto bytes = read_image_file(input);
  if (!bytes) return bytes.take_error();
  auto info = parse_heif(*bytes);
  // A container this reader cannot follow still goes to the decoder, only without its metadata.
  if (info && find_heif_primary_codec(*info) == fourcc("av01")) return std::optional<DecodedFrame>();
  // Null stands for a container that could not be parsed. The frame is complete on disk when this
  // returns, so nothing in it depends on `bytes` or `info` afterwards.
  auto frame = decode_heif_frame(input, sink, job, *bytes, info ? &*info : nullptr);
  if (!frame) return frame.take_error();
  return std::optional<DecodedFrame>(std::move(*frame));
}

}  // namespace quorla

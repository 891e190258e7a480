// The PDF target of the image conversion: an SVG as vectors, a JPEG that a PDF can carry embedded
// byte for byte, anything else decoded and embedded as one new JPEG.
#include "image/pdf_target.h"

#include <fcntl.h>

#include <fmt/format.h>

#include "base/file_io.h"
#include "core/file_kinds.h"
#include "core/output.h"
#include "formats/pdf_writer.h"
#include "image/decode.h"
#include "image/encode.h"
#include "image/helper_runs.h"
#include "image/jpeg.h"
#include "image/svg.h"

namespace quorla {
namespace {

// Makes a one-page PDF from an image job by one of three routes chosen in convert_image_to_pdf. An
// SVG is drawn as vectors, a JPEG that passes jpeg_embeds_unchanged is wrapped with its bytes
// untouched, and the rest, including a JPEG that fails that test, is decoded and encoded anew
// through this function. Each route writes to a temporary output, and place_image_output is
// reached only after that write succeeded.
Result<std::filesystem::path> embed_reencoded(ImageJob& job, const std::filesystem::path& output) {
  auto page = reencode_as_pdf_jpeg(job);
  if (!page) return page.take_error();
  if (auto written = write_pdf_file(output, job.failure, *page); !written) return written.take_error();
  return output;
}

}  // namespace

bool jpeg_embeds_unchanged(const JpegInfo& info) {
  // Three components without an Adobe marker are taken as YCbCr; with a marker only transform 1
  // says so, and transform 0 sends the file to be encoded anew.
  const bool colours = info.components == 1 || (info.components == 3 && (!info.has_adobe || info.adobe_transform == 1));
  const bool coding = info.frame_marker == 0xC0 || info.frame_marker == 0xC1 || info.frame_marker == 0xC2;
  return colours && coding && info.precision == 8 && read_jpeg_orientation(info) == 1;
}

std::optional<std::vector<std::uint8_t>> icc_if_colour_space(const std::optional<std::vector<std::uint8_t>>& profile,
                                                              std::string_view letters) {
  // The length test must come first, as it keeps the read of bytes 16 to 19 inside the profile.
  if (!profile || profile->size() <= 20 || letters.size() != 4) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(profile->data()) + 16, 4) != letters) return std::nullopt;
  return profile;
}

// No profile is not a failure: the JPEG is still embedded, just without one. A grey JPEG with an
// RGB profile ends up this way.
std::optional<std::vector<std::uint8_t>> jpeg_profile_for_pdf(const JpegInfo& info) {
  if (info.components == 1) return icc_if_colour_space(info.icc_profile, "GRAY");
  if (info.components == 3) return icc_if_colour_space(info.icc_profile, "RGB ");
  return std::nullopt;
}

Result<PdfImagePage> reencode_as_pdf_jpeg(ImageJob& job) {
  const std::string& failure = job.failure;
  DecodeOptions options;
  options.keep_16_bit = false;
  // The colours are converted here, which is why the encoder may drop all metadata and the page at
  // the end carries no profile.
  options.apply_embedded_profile = true;
  auto decoded = load_image_to_vfile(job, options);
  if (!decoded) return decoded.take_error();
  auto jpeg_path = new_job_temp_path(job, "jpg");
  if (!jpeg_path) return jpeg_path.take_error();
  auto encoded = run_vips({"jpegsave", decoded->path.string(), jpeg_path->string(), "--Q", "90", "--subsample-mode", "on",
                           "--optimize-coding", "--background", std::string(white_of_band_format(decoded->info.band_format)),
                           "--keep", "none"},
                          job.context, failure);
  // Removed before the result is looked at, so a failed encode does not leave the decoded file
  // behind.
  remove_file_quietly(decoded->path);
  if (!encoded) return encoded.take_error();
  auto bytes = read_whole_file(*jpeg_path);
  remove_file_quietly(*jpeg_path);
  if (!bytes) return fail(fmt::format("{}\n{}", failure, bytes.error()));
  auto info = read_jpeg_info(*bytes);
  // The new JPEG is read back because the page needs its real size and component count.
  if (!info || (info->components != 1 && info->components != 3)) {
    return fail(fmt::format("{}\nunexpected JPEG layout", failure));
  }
  return PdfImagePage{std::move(*bytes), std::nullopt, info->width, info->height, info->components};
}

Status write_pdf_file(const std::filesystem::path& path, std::string_view failure, const PdfImagePage& page) {
  auto fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!fd) return fail(fmt::format("{}\n{}", failure, fd.error()));
  BufferedFileWriter writer(fd->get(), 8192);
  Status written = write_image_pdf(std::span(&page, 1), writer);
  // The last bytes may still sit in the buffer, so a full disk can show up only here; without this
  // step the file could be cut short and still count as written.
  if (written) written = writer.flush();
  if (!written) {
    return fail(fmt::format("{}\n{}", failure, written.error()));
  }
  return {};
}

Result<std::filesystem::path> convert_image_to_pdf(ImageJob& job) {
  const std::string& failure = job.failure;
  auto output = new_output_temp_path(job, "pdf");
  if (!output) return output.take_error();

  if (kind_of_path(job.input) == FileKind::svg) {
    auto bytes = read_image_file(job.input);
    if (!bytes) return bytes.take_error();
    auto tree = load_svg_tree(*bytes);
    if (!tree) return tree.take_error();
    auto pdf = svg_tree_to_pdf(*tree);
    if (!pdf) return pdf.take_error();
    if (auto written = write_file_or_error(*output, *pdf); !written) return written.take_error();
    return place_image_output(job, *output, "", "pdf");
  }

  const std::string extension = lowercase_extension(job.input);
  bool embedded = false;
  if (extension == "jpg" || extension == "jpeg") {
    auto bytes = read_image_file(job.input);
    if (!bytes) return bytes.take_error();
    // A JPEG whose header cannot be read does not fail the job here; it leaves `embedded` false
    // and goes to the decoder.
    if (auto info = read_jpeg_info(*bytes); info && jpeg_embeds_unchanged(*info)) {
      PdfImagePage page{std::move(*bytes), jpeg_profile_for_pdf(*info), info->width, info->height, info->components};
      if (auto written = write_pdf_file(*output, failure, page); !written) return written.take_error();
      embedded = true;
    }
  }
  if (!embedded) {
    if (auto written = embed_reencoded(job, *output); !written) return written.take_error();
  }
  return place_image_output(job, *output, "", "pdf");
}

}  // namespace quorla

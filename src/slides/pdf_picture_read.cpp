// Reading the pictures a slide PDF stores as they are, with libjpeg, libpng and zlib.
#include "slides/pdf_picture_read.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <zlib.h>

#include "core/budgets.h"
#include "slides/picture_encode.h"

namespace quorla::slide_pdf {

namespace {

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void on_jpeg_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegFailure*>(cinfo->err)->jump, 1); }
void on_jpeg_message(j_common_ptr) {}
// The data ending before the picture does is a failure: libjpeg would go on to the end of the rows
// its header claims, grey, at the cost of the claim rather than of the bytes.
void on_jpeg_warning(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) on_jpeg_error(cinfo);
}
// A progressive picture decodes every block again for each scan it holds.
void on_jpeg_progress(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kSlidePictureJpegScans) on_jpeg_error(cinfo);
}

// Runs `read` over a decompressor opened on the picture's bytes with its header read; false when
// libjpeg fails anywhere (it jumps back here, so `read` holds no object with a destructor).
template <typename Read>
bool read_jpeg(std::span<const std::uint8_t> bytes, Read&& read) {
  jpeg_decompress_struct cinfo{};
  JpegFailure failure{};
  cinfo.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = on_jpeg_error;
  failure.manager.output_message = on_jpeg_message;
  failure.manager.emit_message = on_jpeg_warning;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = on_jpeg_progress;
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = static_cast<long>(kSlidePictureDecodeMemory);
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  const bool done = read(cinfo);
  jpeg_destroy_decompress(&cinfo);
  return done;
}


// Whether a zlib stream inflates to exactly `rows` rows of `row_bytes` bytes after a filter byte
// each, every filter byte one PNG knows: then the PDF reader undoes the rows as PNG's decoder would.
bool png_rows_whole(const std::string& stream, std::uint64_t rows, std::uint64_t row_bytes) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::array<unsigned char, 65536> chunk;
  const std::uint64_t row_len = row_bytes + 1, expected = rows * row_len;
  std::uint64_t at = 0;
  int status = Z_OK;
  bool sound = true;
  while (sound && status == Z_OK) {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    status = inflate(&z, Z_NO_FLUSH);
    const std::uint64_t got = chunk.size() - z.avail_out;
    if (status != Z_OK && status != Z_STREAM_END) sound = false;
    if (at + got > expected) sound = false;
    for (std::uint64_t row = (at + row_len - 1) / row_len * row_len; sound && row < at + got; row += row_len) {
      if (chunk[row - at] > 4) sound = false;
    }
    at += got;
    if (status == Z_OK && got == 0 && z.avail_in == 0) sound = false;  // the stream stops short
  }
  inflateEnd(&z);
  return sound && status == Z_STREAM_END && at == expected;
}

}  // namespace

// The size and components from the header alone; false for a JPEG libjpeg cannot read.
bool read_jpeg_header(JpegPicture& picture) {
  return read_jpeg(picture.bytes, [&](jpeg_decompress_struct& cinfo) {
    picture.width = static_cast<int>(cinfo.image_width);
    picture.height = static_cast<int>(cinfo.image_height);
    picture.components = cinfo.jpeg_color_space == JCS_GRAYSCALE ? 1 : cinfo.jpeg_color_space == JCS_YCbCr ? 3 : 0;
    return true;
  });
}

// Whether the JPEG decodes to exactly `samples` (rows of `components` bytes a pixel), decoded with
// or without libjpeg's smooth upsampling of the colour (the SVG renderer's picture loader takes one).
bool jpeg_gives(const JpegPicture& picture, const std::string& samples, int components, bool fancy) {
  std::vector<std::uint8_t> row;
  return read_jpeg(picture.bytes, [&](jpeg_decompress_struct& cinfo) {
    cinfo.out_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    cinfo.do_fancy_upsampling = fancy ? TRUE : FALSE;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = std::size_t(cinfo.output_width) * static_cast<std::size_t>(cinfo.output_components);
    bool same = cinfo.output_components == components && samples.size() == stride * cinfo.output_height;
    row.resize(stride);
    while (same && cinfo.output_scanline < cinfo.output_height) {
      const std::size_t y = cinfo.output_scanline;
      JSAMPROW rows[1] = {row.data()};
      jpeg_read_scanlines(&cinfo, rows, 1);
      same = std::equal(row.begin(), row.end(), reinterpret_cast<const std::uint8_t*>(samples.data()) + y * stride);
    }
    if (same) jpeg_finish_decompress(&cinfo);
    return same;
  });
}

// A JPEG as its own bytes: only the header is read, the colour space said by its components.
std::optional<StoredPicture> store_jpeg(std::vector<std::uint8_t> bytes) {
  StoredPicture p;
  bool fits = read_jpeg(bytes, [&](jpeg_decompress_struct& cinfo) {
    p.width = cinfo.image_width;
    p.height = cinfo.image_height;
    switch (cinfo.jpeg_color_space) {
      case JCS_GRAYSCALE: p.components = 1; break;
      case JCS_YCbCr: case JCS_RGB: p.components = 3; break;
      case JCS_CMYK: case JCS_YCCK: p.components = 4; p.inverted = cinfo.saw_Adobe_marker; break;
      default: return false;
    }
    // PDF readers decode baseline and progressive Huffman JPEGs of 8 bits; others stay the renderer's.
    return cinfo.data_precision == 8 && !cinfo.arith_code && cinfo.num_components == p.components && p.width > 0 &&
           p.height > 0;
  });
  if (!fits) return std::nullopt;
  p.jpeg = true;
  p.data.assign(bytes.begin(), bytes.end());
  return p;
}

// A JPEG far larger than its frame, made smaller once: the decoder's own scaling takes it to m/8
// of its sides, block averages halve it k more times (m from 4 to 8, so the result is at most a
// quarter larger on a side than `needed`), and it is encoded again as the slides' JPEG copies are.
std::optional<StoredPicture> store_smaller_jpeg(std::span<const std::uint8_t> bytes, std::uint32_t needed_width,
                                                std::uint32_t needed_height) {
  std::uint32_t width = 0, height = 0;
  if (!read_jpeg(bytes, [&](jpeg_decompress_struct& cinfo) {
        width = cinfo.image_width;
        height = cinfo.image_height;
        return cinfo.jpeg_color_space == JCS_GRAYSCALE || cinfo.jpeg_color_space == JCS_YCbCr ||
               cinfo.jpeg_color_space == JCS_RGB;
      }))
    return std::nullopt;
  // The slides hand no larger JPEG over whole (a larger one is made smaller row by row before it
  // gets here), so a header that says more is not believed: its pixels are held while they shrink.
  if (std::uint64_t{width} * height > kSlidePictureDirectPixels) return std::nullopt;
  const std::uint64_t needed_w = std::max<std::uint32_t>(needed_width, 1), needed_h = std::max<std::uint32_t>(needed_height, 1);
  unsigned eighths = 8, halvings = 0;
  for (unsigned k = 0; k <= 3; ++k) {
    for (unsigned m = 4; m <= 8; ++m) {
      const std::uint64_t w = (std::uint64_t{width} * m / 8) >> k, h = (std::uint64_t{height} * m / 8) >> k;
      if (w >= needed_w && h >= needed_h && w * h < (std::uint64_t{width} * eighths / 8 >> halvings) *
                                                        (std::uint64_t{height} * eighths / 8 >> halvings)) {
        eighths = m;
        halvings = k;
      }
    }
  }
  if (eighths == 8 && halvings == 0) return std::nullopt;
  std::vector<std::uint8_t> rgb;
  std::uint32_t w = 0, h = 0;
  if (!read_jpeg(bytes, [&](jpeg_decompress_struct& cinfo) {
        cinfo.out_color_space = JCS_RGB;
        cinfo.scale_num = eighths;
        cinfo.scale_denom = 8;
        jpeg_start_decompress(&cinfo);
        w = cinfo.output_width;
        h = cinfo.output_height;
        rgb.resize(std::size_t(w) * h * 3);
        while (cinfo.output_scanline < h) {
          JSAMPROW row = rgb.data() + std::size_t(cinfo.output_scanline) * w * 3;
          if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) return false;
        }
        jpeg_finish_decompress(&cinfo);
        return true;
      }))
    return std::nullopt;
  // Each output pixel the mean of the block it covers (blocks at the right and bottom edges are cut).
  const std::uint32_t block = 1u << halvings, out_w = (w + block - 1) / block, out_h = (h + block - 1) / block;
  std::vector<std::uint8_t> out(std::size_t(out_w) * out_h * 3);
  for (std::uint32_t oy = 0; oy < out_h; ++oy) {
    for (std::uint32_t ox = 0; ox < out_w; ++ox) {
      std::uint32_t sum[3] = {0, 0, 0}, count = 0;
      for (std::uint32_t y = oy * block; y < std::min(h, (oy + 1) * block); ++y) {
        for (std::uint32_t x = ox * block; x < std::min(w, (ox + 1) * block); ++x) {
          const std::uint8_t* px = rgb.data() + (std::size_t(y) * w + x) * 3;
          for (int c = 0; c < 3; ++c) sum[c] += px[c];
          ++count;
        }
      }
      for (int c = 0; c < 3; ++c) out[(std::size_t(oy) * out_w + ox) * 3 + c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
    }
  }
  rgb = {};
  auto encoder = start_jpeg_encoder(out_w, out_h, 90);
  if (!encoder || !(*encoder)->write_rows(out, out_h)) return std::nullopt;
  auto encoded = (*encoder)->finish();
  if (!encoded) return std::nullopt;
  return store_jpeg(std::move(*encoded));
}

std::uint32_t read_be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

std::string deflate_bytes(const unsigned char* data, std::size_t size) {
  uLongf bound = compressBound(static_cast<uLong>(size));
  std::string out(bound, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &bound, data, static_cast<uLong>(size), 6) != Z_OK) return {};
  out.resize(bound);
  return out;
}

// A PNG, losslessly: grey, RGB and palette pictures without transparency keep their own compressed
// rows (the PDF's decoder undoes PNG's row filters); the others are decoded once and their colour
// and alpha deflated apart.
std::optional<StoredPicture> store_png(std::vector<std::uint8_t> bytes) {
  std::span<const std::uint8_t> b = bytes;
  if (b.size() < 8 + 25 || std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return std::nullopt;
  std::string idat, plte;
  bool trns = false, header = false;
  std::uint32_t width = 0, height = 0;
  int depth = 0, type = 0, interlace = 0;
  for (std::size_t at = 8; at + 12 <= b.size();) {
    const std::uint32_t length = read_be32(b, at);
    if (length > b.size() - at - 12) return std::nullopt;
    const char* kind = reinterpret_cast<const char*>(b.data() + at + 4);
    const std::uint8_t* data = b.data() + at + 8;
    // The header is the first chunk, as libpng reads it; another one anywhere is a damaged picture.
    if ((at == 8) != (std::memcmp(kind, "IHDR", 4) == 0)) return std::nullopt;
    if (at == 8 && length == 13) {
      header = true;
      width = read_be32(b, at + 8);
      height = read_be32(b, at + 12);
      depth = data[8];
      type = data[9];
      interlace = data[12];
    } else if (std::memcmp(kind, "PLTE", 4) == 0) {
      plte.assign(reinterpret_cast<const char*>(data), length);
    } else if (std::memcmp(kind, "tRNS", 4) == 0) {
      trns = true;
    } else if (std::memcmp(kind, "IDAT", 4) == 0) {
      idat.append(reinterpret_cast<const char*>(data), length);
    } else if (std::memcmp(kind, "IEND", 4) == 0) {
      break;
    }
    at += 12 + std::size_t(length);
  }
  // The slides hand over no larger picture whole (a larger one comes as a smaller copy); a header
  // that says more is not believed.
  if (!header || width == 0 || height == 0 || std::uint64_t{width} * height > kSlidePictureDirectPixels) return std::nullopt;
  StoredPicture p;
  p.width = width;
  p.height = height;
  const bool indexed = type == 3 && !plte.empty() && plte.size() % 3 == 0 && plte.size() <= 768 && depth <= 8;
  const bool plain = type == 0 || type == 2 || indexed;
  const bool depth_known = depth == 1 || depth == 2 || depth == 4 || depth == 8 || (depth == 16 && type != 3);
  if (interlace == 0 && !trns && plain && depth_known) {
    const int channels = type == 2 ? 3 : 1;
    const std::uint64_t row_bytes = (std::uint64_t{width} * channels * depth + 7) / 8;
    if (png_rows_whole(idat, height, row_bytes)) {
      p.data = std::move(idat);
      p.png_rows = true;
      p.bits = depth;
      p.components = indexed ? 0 : channels;
      if (indexed) p.palette = std::move(plte);
      return p;
    }
    return std::nullopt;  // a damaged picture: the renderer is left to show what it can
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // The pixels are copied out by the size read above: libpng's buffer must be that size.
  if (image.width != width || image.height != height) {
    png_image_free(&image);
    return std::nullopt;
  }
  const bool grey = (image.format & PNG_FORMAT_FLAG_COLOR) == 0;
  image.format = grey ? PNG_FORMAT_GA : PNG_FORMAT_RGBA;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  const std::size_t count = std::size_t(width) * height, step = grey ? 2 : 4, colours = step - 1;
  std::vector<png_byte> colour(count * colours), alpha(count);
  bool opaque = true;
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(colour.data() + i * colours, pixels.data() + i * step, colours);
    alpha[i] = pixels[i * step + colours];
    opaque = opaque && alpha[i] == 255;
  }
  pixels = {};
  p.components = static_cast<int>(colours);
  p.data = deflate_bytes(colour.data(), colour.size());
  if (!opaque) p.alpha = deflate_bytes(alpha.data(), alpha.size());
  if (p.data.empty() || (!opaque && p.alpha.empty())) return std::nullopt;
  return p;
}

}  // namespace quorla::slide_pdf

// Storing each picture of a slide PDF once, with libqpdf, and JPEG pictures as their JPEG bytes.
#include "slides/pdf_pictures.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include <jpeglib.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "formats/base64.h"

namespace quorla {

namespace {

struct JpegPicture {
  std::vector<std::uint8_t> bytes;
  int width = 0;
  int height = 0;
  int components = 0;  // 1 grey, 3 colour (others are never matched)
};

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void on_jpeg_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegFailure*>(cinfo->err)->jump, 1); }
void on_jpeg_message(j_common_ptr) {}

// Runs `read` over a decompressor opened on the picture's bytes with its header read; false when
// libjpeg fails anywhere (it jumps back here, so `read` holds no object with a destructor).
template <typename Read>
bool read_jpeg(const JpegPicture& picture, Read&& read) {
  jpeg_decompress_struct cinfo{};
  JpegFailure failure{};
  cinfo.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = on_jpeg_error;
  failure.manager.output_message = on_jpeg_message;
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, picture.bytes.data(), static_cast<unsigned long>(picture.bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  const bool done = read(cinfo);
  jpeg_destroy_decompress(&cinfo);
  return done;
}

// The size and components from the header alone; false for a JPEG libjpeg cannot read.
bool read_jpeg_header(JpegPicture& picture) {
  return read_jpeg(picture, [&](jpeg_decompress_struct& cinfo) {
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
  return read_jpeg(picture, [&](jpeg_decompress_struct& cinfo) {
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

bool is_name(QPDFObjectHandle value, const char* name) { return value.isName() && value.getName() == name; }

// An image the PDF writer made from pixels: 8 bits, grey or RGB, deflated, no mask.
int plain_picture_components(QPDFObjectHandle dict) {
  if (!is_name(dict.getKey("/Subtype"), "/Image") || !dict.getKey("/SMask").isNull() || !dict.getKey("/Mask").isNull())
    return 0;
  auto bits = dict.getKey("/BitsPerComponent");
  if (!bits.isInteger() || bits.getIntValue() != 8) return 0;
  if (!is_name(dict.getKey("/Filter"), "/FlateDecode")) return 0;
  auto space = dict.getKey("/ColorSpace");
  return is_name(space, "/DeviceRGB") ? 3 : is_name(space, "/DeviceGray") ? 1 : 0;
}

// The stream's dictionary without its length, and its stored bytes: equal keys, equal pictures.
std::string picture_key(QPDFObjectHandle stream) {
  auto dict = stream.getDict().shallowCopy();
  dict.removeKey("/Length");
  auto data = stream.getRawStreamData();
  std::string key = dict.unparse();
  key += '\n';
  key.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  return key;
}

// Points every reference to a replaced object at the one kept, in the object and the direct
// dictionaries and arrays inside it.
void redirect(QPDFObjectHandle object, const std::map<QPDFObjGen, QPDFObjectHandle>& kept, int depth = 0) {
  if (depth > 32) return;
  if (object.isStream()) object = object.getDict();
  if (object.isDictionary()) {
    for (const auto& key : object.getKeys()) {
      auto value = object.getKey(key);
      if (value.isIndirect()) {
        if (auto it = kept.find(value.getObjGen()); it != kept.end()) object.replaceKey(key, it->second);
      } else {
        redirect(value, kept, depth + 1);
      }
    }
  } else if (object.isArray()) {
    const int n = object.getArrayNItems();
    for (int i = 0; i < n; ++i) {
      auto value = object.getArrayItem(i);
      if (value.isIndirect()) {
        if (auto it = kept.find(value.getObjGen()); it != kept.end()) object.setArrayItem(i, it->second);
      } else {
        redirect(value, kept, depth + 1);
      }
    }
  }
}

}  // namespace

struct PdfPictureSharing::State {
  std::unordered_set<std::size_t> seen;  // hashes of the data URIs read
  std::vector<JpegPicture> jpegs;
};

PdfPictureSharing::PdfPictureSharing() : s_(std::make_unique<State>()) {}
PdfPictureSharing::~PdfPictureSharing() = default;

void PdfPictureSharing::note_slide(std::string_view svg) {
  constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  for (std::size_t at = svg.find(kPrefix); at != std::string_view::npos; at = svg.find(kPrefix, at + 1)) {
    const std::size_t start = at + kPrefix.size();
    const std::size_t end = svg.find_first_of("\"'", start);
    const std::string_view payload = svg.substr(start, end == std::string_view::npos ? end : end - start);
    if (!s_->seen.insert(std::hash<std::string_view>{}(payload)).second) continue;
    JpegPicture picture{decode_base64_lenient(payload)};
    if (read_jpeg_header(picture) && picture.components != 0) s_->jpegs.push_back(std::move(picture));
  }
}

std::vector<std::uint8_t> PdfPictureSharing::share(std::vector<std::uint8_t> pdf) const {
  try {
    QPDF doc;
    doc.setSuppressWarnings(true);
    doc.processMemoryFile("slides.pdf", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    // Masks first: a picture's key holds its mask's reference, which must already be the kept one.
    std::vector<QPDFObjectHandle> masks, pictures;
    std::set<QPDFObjGen> mask_ids;
    for (auto& object : doc.getAllObjects()) {
      if (!object.isStream() || !is_name(object.getDict().getKey("/Subtype"), "/Image")) continue;
      auto mask = object.getDict().getKey("/SMask");
      if (mask.isStream() && mask.isIndirect()) mask_ids.insert(mask.getObjGen());
      pictures.push_back(object);
    }
    std::vector<QPDFObjectHandle> ordered;
    for (auto& p : pictures) (mask_ids.count(p.getObjGen()) ? masks : ordered).push_back(p);
    masks.insert(masks.end(), ordered.begin(), ordered.end());

    std::map<std::string, QPDFObjectHandle> by_key;
    std::map<QPDFObjGen, QPDFObjectHandle> kept;
    for (auto& picture : masks) {
      redirect(picture, kept);
      auto [it, fresh] = by_key.try_emplace(picture_key(picture), picture);
      if (!fresh) kept.emplace(picture.getObjGen(), it->second);
    }
    // The pictures left, as the JPEG they were decoded from where one gives exactly their pixels.
    for (auto& [key, picture] : by_key) {
      auto dict = picture.getDict();
      const int components = plain_picture_components(dict);
      if (components == 0) continue;
      auto width = dict.getKey("/Width"), height = dict.getKey("/Height");
      if (!width.isInteger() || !height.isInteger()) continue;
      std::string samples;
      for (const auto& jpeg : s_->jpegs) {
        if (jpeg.width != width.getIntValue() || jpeg.height != height.getIntValue() || jpeg.components != components) continue;
        if (samples.empty()) {
          auto data = picture.getStreamData(qpdf_dl_generalized);
          samples.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        }
        if (!jpeg_gives(jpeg, samples, components, false) && !jpeg_gives(jpeg, samples, components, true)) continue;
        auto replaced = dict.shallowCopy();
        replaced.removeKey("/DecodeParms");
        replaced.replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
        picture.replaceStreamData(std::string(jpeg.bytes.begin(), jpeg.bytes.end()), replaced.getKey("/Filter"),
                                  QPDFObjectHandle::newNull());
        break;
      }
    }
    if (!kept.empty()) {
      for (auto& object : doc.getAllObjects()) redirect(object, kept);
    }
    // Written again: objects nothing points at any more are left out, and each dictionary holds a
    // key once (the PDF writer can name one picture twice in a page's resources).
    QPDFWriter writer(doc);
    writer.setOutputMemory();
    writer.setStreamDataMode(qpdf_s_preserve);
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.setDeterministicID(true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return {buffer->getBuffer(), buffer->getBuffer() + buffer->getSize()};
  } catch (const std::exception&) {
    return pdf;
  }
}

}  // namespace quorla

// Storing each picture of a slide PDF once, with libqpdf, and JPEG pictures as their JPEG bytes.
#include "slides/pdf_pictures.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

#include "formats/base64.h"
#include "slides/pdf_picture_read.h"

namespace quorla {

namespace {

using slide_pdf::JpegPicture;
using slide_pdf::StoredPicture;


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



// The stand-in: 16 x 2 RGB pixels no slide picture holds by chance (colourful, so that the PDF
// writer keeps them RGB; opaque, so that it gives them no mask), the picture's number in the last
// four bytes of the first row and its complement in those of the second.
constexpr std::uint32_t kStandInWidth = 16, kStandInHeight = 2, kStandInRow = kStandInWidth * 3;
constexpr std::uint32_t kStandInMarkBytes = kStandInRow - 4;

const std::array<std::uint8_t, kStandInMarkBytes * 2>& stand_in_mark() {
  static const auto mark = [] {
    std::array<std::uint8_t, kStandInMarkBytes * 2> m{};
    std::uint32_t v = 0x51A7E5u;
    for (auto& byte : m) {
      v = v * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(v >> 24);
    }
    return m;
  }();
  return mark;
}

std::string stand_in_uri(std::uint32_t number) {
  const auto& mark = stand_in_mark();
  std::string raw;
  for (std::uint32_t row = 0; row < kStandInHeight; ++row) {
    const std::uint32_t n = row == 0 ? number : ~number;
    raw += '\0';  // no row filter
    raw.append(reinterpret_cast<const char*>(mark.data()) + row * kStandInMarkBytes, kStandInMarkBytes);
    for (int shift = 24; shift >= 0; shift -= 8) raw += static_cast<char>(n >> shift);
  }
  auto chunk = [](std::string& out, const char* kind, const std::string& data) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(data.size() >> shift);
    std::string body = std::string(kind, 4) + data;
    out += body;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(crc >> shift);
  };
  std::string header;
  for (std::uint32_t v : {kStandInWidth, kStandInHeight})
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>(v >> shift);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", slide_pdf::deflate_bytes(reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
  chunk(png, "IEND", "");
  return "data:image/png;base64," +
         encode_base64_padded(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
}

// Where a stand-in lies in an image the PDF writer made: the picture's number and the stand-in's
// place. The writer pads a picture drawn turned or past its edge with copies of its edge pixels, so
// the stand-in can sit inside a slightly larger image.
struct FoundStandIn {
  std::uint32_t number = 0, x = 0, y = 0;
};

std::optional<FoundStandIn> find_stand_in(QPDFObjectHandle stream) {
  auto dict = stream.getDict();
  auto w = dict.getKey("/Width"), h = dict.getKey("/Height"), bits = dict.getKey("/BitsPerComponent");
  if (!w.isInteger() || !h.isInteger() || !bits.isInteger() || bits.getIntValue() != 8) return std::nullopt;
  if (!is_name(dict.getKey("/ColorSpace"), "/DeviceRGB") || !dict.getKey("/SMask").isNull()) return std::nullopt;
  const long long width = w.getIntValue(), height = h.getIntValue();
  if (width < kStandInWidth || height < kStandInHeight || width * height > 65536) return std::nullopt;
  auto data = stream.getStreamData(qpdf_dl_generalized);
  if (data->getSize() != std::size_t(width * height * 3)) return std::nullopt;
  const std::uint8_t* px = data->getBuffer();
  const auto& mark = stand_in_mark();
  const std::size_t stride = std::size_t(width) * 3;
  for (long long y = 0; y + kStandInHeight <= height; ++y) {
    for (long long x = 0; x + kStandInWidth <= width; ++x) {
      const std::uint8_t* first = px + y * stride + x * 3;
      const std::uint8_t* second = first + stride;
      if (std::memcmp(first, mark.data(), kStandInMarkBytes) != 0 ||
          std::memcmp(second, mark.data() + kStandInMarkBytes, kStandInMarkBytes) != 0)
        continue;
      const std::uint32_t n = slide_pdf::read_be32(std::span(first, kStandInRow), kStandInMarkBytes);
      if (slide_pdf::read_be32(std::span(second, kStandInRow), kStandInMarkBytes) != ~n) continue;
      return FoundStandIn{n, std::uint32_t(x), std::uint32_t(y)};
    }
  }
  return std::nullopt;
}

bool same_stored_picture(const StoredPicture& a, const StoredPicture& b) {
  return a.jpeg == b.jpeg && a.width == b.width && a.height == b.height && a.bits == b.bits &&
         a.components == b.components && a.png_rows == b.png_rows && a.inverted == b.inverted &&
         a.palette == b.palette && a.data == b.data && a.alpha == b.alpha;
}

// Hands the writer the stored pictures' bytes as it writes them: the finished PDF is the one copy
// made of them.
class StoredStreams : public QPDFObjectHandle::StreamDataProvider {
 public:
  void add(QPDFObjGen id, const std::string& data) { streams_.emplace(id, &data); }
  void provideStreamData(QPDFObjGen const& id, Pipeline* pipeline) override {
    auto it = streams_.find(id);
    if (it == streams_.end()) throw std::runtime_error("a picture that was not stored");
    pipeline->write(reinterpret_cast<const unsigned char*>(it->second->data()), it->second->size());
    pipeline->finish();
  }

 private:
  std::map<QPDFObjGen, const std::string*> streams_;
};

void provide_stream(QPDFObjectHandle stream, const std::string& data, const std::shared_ptr<StoredStreams>& streams,
                    QPDFObjectHandle filter, QPDFObjectHandle parms) {
  streams->add(stream.getObjGen(), data);
  stream.replaceStreamData(streams, filter, parms);
}

QPDFObjectHandle make_picture_object(QPDF& doc, const StoredPicture& p, const std::shared_ptr<StoredStreams>& streams) {
  auto name = [](const char* n) { return QPDFObjectHandle::newName(n); };
  auto number = [](long long v) { return QPDFObjectHandle::newInteger(v); };
  auto image = QPDFObjectHandle::newStream(&doc);
  QPDFObjectHandle parms = QPDFObjectHandle::newNull();
  if (p.png_rows) {
    parms = QPDFObjectHandle::newDictionary();
    parms.replaceKey("/Predictor", number(15));
    parms.replaceKey("/Colors", number(p.components == 0 ? 1 : p.components));
    parms.replaceKey("/BitsPerComponent", number(p.bits));
    parms.replaceKey("/Columns", number(p.width));
  }
  provide_stream(image, p.data, streams, name(p.jpeg ? "/DCTDecode" : "/FlateDecode"), parms);
  auto dict = image.getDict();
  dict.replaceKey("/Type", name("/XObject"));
  dict.replaceKey("/Subtype", name("/Image"));
  dict.replaceKey("/Width", number(p.width));
  dict.replaceKey("/Height", number(p.height));
  dict.replaceKey("/BitsPerComponent", number(p.bits));
  dict.replaceKey("/Interpolate", QPDFObjectHandle::newBool(true));
  if (!p.palette.empty()) {
    auto space = QPDFObjectHandle::newArray();
    space.appendItem(name("/Indexed"));
    space.appendItem(name("/DeviceRGB"));
    space.appendItem(number(static_cast<long long>(p.palette.size() / 3) - 1));
    space.appendItem(QPDFObjectHandle::newString(p.palette));
    dict.replaceKey("/ColorSpace", space);
  } else {
    dict.replaceKey("/ColorSpace", name(p.components == 1 ? "/DeviceGray" : p.components == 4 ? "/DeviceCMYK" : "/DeviceRGB"));
  }
  if (p.inverted) {
    auto decode = QPDFObjectHandle::newArray();
    for (int i = 0; i < 4; ++i) {
      decode.appendItem(number(1));
      decode.appendItem(number(0));
    }
    dict.replaceKey("/Decode", decode);
  }
  if (!p.alpha.empty()) {
    auto mask = QPDFObjectHandle::newStream(&doc);
    provide_stream(mask, p.alpha, streams, name("/FlateDecode"), QPDFObjectHandle::newNull());
    auto m = mask.getDict();
    m.replaceKey("/Type", name("/XObject"));
    m.replaceKey("/Subtype", name("/Image"));
    m.replaceKey("/Width", number(p.width));
    m.replaceKey("/Height", number(p.height));
    m.replaceKey("/BitsPerComponent", number(8));
    m.replaceKey("/ColorSpace", name("/DeviceGray"));
    m.replaceKey("/Interpolate", QPDFObjectHandle::newBool(true));
    dict.replaceKey("/SMask", mask);
  }
  return image;
}

// A padded stand-in of `width` x `height` pixels: a form that draws the picture where the stand-in
// lay inside it (an image fills the unit square, its first row at the top). The padding stays
// empty; the page clips the picture to its frame anyway.
QPDFObjectHandle make_padded_picture(QPDF& doc, QPDFObjectHandle picture, const FoundStandIn& at, long long width,
                                     long long height) {
  const double w = double(width), h = double(height);
  auto form = QPDFObjectHandle::newStream(
      &doc, fmt::format("q {:.6f} 0 0 {:.6f} {:.6f} {:.6f} cm /P Do Q", kStandInWidth / w, kStandInHeight / h, at.x / w,
                        (h - at.y - kStandInHeight) / h));
  auto dict = form.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  dict.replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 1 1]"));
  auto objects = QPDFObjectHandle::newDictionary();
  objects.replaceKey("/P", picture);
  auto resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", objects);
  dict.replaceKey("/Resources", resources);
  return form;
}

}  // namespace

struct PdfPictureSharing::State {
  std::unordered_set<std::size_t> seen;  // hashes of the data URIs read
  std::vector<JpegPicture> jpegs;
  // The pictures handed out as stand-ins, by number; what each data URI gave (its number, or none
  // for one left to the renderer), and the numbers of the pictures by the hash of their bytes.
  std::vector<StoredPicture> stored;
  std::unordered_map<const std::string*, std::optional<std::uint32_t>> by_uri;
  std::map<std::tuple<const std::string*, std::uint32_t, std::uint32_t>, std::optional<std::uint32_t>> by_size;
  std::unordered_multimap<std::size_t, std::uint32_t> by_hash;
  std::uint64_t stored_bytes = 0;

  // The number of a picture made for the PDF, stored unless the same one is.
  std::optional<std::uint32_t> keep(std::optional<StoredPicture> made);
};

std::uint64_t PdfPictureSharing::stored_bytes() const { return s_->stored_bytes; }

PdfPictureSharing::PdfPictureSharing() : s_(std::make_unique<State>()) {}
PdfPictureSharing::~PdfPictureSharing() = default;

std::optional<std::uint32_t> PdfPictureSharing::State::keep(std::optional<StoredPicture> made) {
  if (!made) return std::nullopt;
  // The same picture in two parts of the deck (one copy a slide, as some programs write them) is
  // stored once: what is stored is compared, so nothing else of it is kept.
  const std::size_t hash = std::hash<std::string_view>{}(made->data);
  for (auto [it, end] = by_hash.equal_range(hash); it != end; ++it) {
    if (same_stored_picture(stored[it->second], *made)) return it->second;
  }
  stored_bytes += made->data.size() + made->alpha.size();
  const auto number = static_cast<std::uint32_t>(stored.size());
  made->stand_in = stand_in_uri(number);
  stored.push_back(std::move(*made));
  by_hash.emplace(hash, number);
  return number;
}

const std::string* PdfPictureSharing::smaller_stand_in(const std::string& data_uri, std::uint32_t width,
                                                       std::uint32_t height) {
  constexpr std::string_view kJpeg = "data:image/jpeg;base64,";
  const std::string_view uri = data_uri;
  if (!uri.starts_with(kJpeg)) return nullptr;
  auto [entry, fresh] = s_->by_size.try_emplace({&data_uri, width, height});
  if (fresh) {
    const auto bytes = decode_base64_lenient(uri.substr(kJpeg.size()));
    entry->second = s_->keep(slide_pdf::store_smaller_jpeg(bytes, width, height));
  }
  return entry->second ? &s_->stored[*entry->second].stand_in : nullptr;
}

const std::string* PdfPictureSharing::stand_in(const std::string& data_uri) {
  // The data URIs live as long as the presentation's pictures: a picture shown again is found by its
  // address, without reading its bytes again.
  auto [entry, fresh] = s_->by_uri.try_emplace(&data_uri);
  if (fresh) {
    constexpr std::string_view kJpeg = "data:image/jpeg;base64,", kPng = "data:image/png;base64,";
    const std::string_view uri = data_uri;
    const bool jpeg = uri.starts_with(kJpeg);
    if (jpeg || uri.starts_with(kPng)) {
      auto bytes = decode_base64_lenient(uri.substr(jpeg ? kJpeg.size() : kPng.size()));
      entry->second = s_->keep(jpeg ? slide_pdf::store_jpeg(std::move(bytes)) : slide_pdf::store_png(std::move(bytes)));
    }
  }
  return entry->second ? &s_->stored[*entry->second].stand_in : nullptr;
}

void PdfPictureSharing::note_slide(std::string_view svg) {
  constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  for (std::size_t at = svg.find(kPrefix); at != std::string_view::npos; at = svg.find(kPrefix, at + 1)) {
    const std::size_t start = at + kPrefix.size();
    const std::size_t end = svg.find_first_of("\"'", start);
    const std::string_view payload = svg.substr(start, end == std::string_view::npos ? end : end - start);
    if (!s_->seen.insert(std::hash<std::string_view>{}(payload)).second) continue;
    JpegPicture picture{decode_base64_lenient(payload)};
    if (slide_pdf::read_jpeg_header(picture) && picture.components != 0) s_->jpegs.push_back(std::move(picture));
  }
}

Result<std::vector<std::uint8_t>> PdfPictureSharing::share(std::vector<std::uint8_t> pdf) const {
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
    // Every stand-in becomes its picture, made once; the others are shared below.
    std::map<QPDFObjGen, QPDFObjectHandle> kept;
    std::map<std::uint32_t, QPDFObjectHandle> made;
    auto streams = std::make_shared<StoredStreams>();
    if (!s_->stored.empty()) {
      std::vector<QPDFObjectHandle> drawn;
      for (auto& picture : pictures) {
        auto found = find_stand_in(picture);
        if (!found) {
          drawn.push_back(picture);
          continue;
        }
        if (found->number >= s_->stored.size()) throw std::runtime_error("a picture the slides did not show");
        auto target = made.find(found->number);
        if (target == made.end()) {
          target = made.emplace(found->number, make_picture_object(doc, s_->stored[found->number], streams)).first;
        }
        auto dict = picture.getDict();
        const long long width = dict.getKey("/Width").getIntValue(), height = dict.getKey("/Height").getIntValue();
        const bool exact = width == kStandInWidth && height == kStandInHeight;
        kept.emplace(picture.getObjGen(),
                     exact ? target->second : make_padded_picture(doc, target->second, *found, width, height));
      }
      pictures = std::move(drawn);
    }
    std::vector<QPDFObjectHandle> ordered;
    for (auto& p : pictures) (mask_ids.count(p.getObjGen()) ? masks : ordered).push_back(p);
    masks.insert(masks.end(), ordered.begin(), ordered.end());

    std::map<std::string, QPDFObjectHandle> by_key;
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
        if (!slide_pdf::jpeg_gives(jpeg, samples, components, false) && !slide_pdf::jpeg_gives(jpeg, samples, components, true)) continue;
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
    return std::vector<std::uint8_t>(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
  } catch (const std::exception& e) {
    // Without stand-ins the PDF as written is whole, only larger; with them it is not the slides.
    if (s_->stored.empty()) return pdf;
    return fail(fmt::format("Could not make the PDF.\n{}", e.what()));
  }
}

}  // namespace quorla

// The HEVC stream splitter, the decoder configuration from the SPS, the SPS output crop and the
// HEIF box layout of the grid file writer.
#include "image/heif_writer.h"

#include <gtest/gtest.h>

#include "boxes.h"
#include "image/image_test_util.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::be;

// Builds one HEVC unit. The type sits above the lowest bit of the first header byte, so type 19
// gives 0x26 and type 32 gives 0x40; the second byte means base layer and lowest temporal layer.
// The payload is copied without escaping, so it must not contain a start code.
Bytes unit(int type, Bytes payload) {
  Bytes u = {static_cast<std::uint8_t>(type << 1), 0x01};
  u.insert(u.end(), payload.begin(), payload.end());
  return u;
}
// A slice unit; `first` sets first_slice_segment_in_pic_flag.
Bytes slice(bool first, std::uint8_t tag) { return unit(19, {static_cast<std::uint8_t>(first ? 0x80 : 0x00), tag, 0x11}); }

// Joins units into a byte stream with a start code before each. For four-byte codes every unit
// gets one more zero in front, and the stream gets another at its very beginning, so a splitter
// must also cope with surplus leading zeros.
Bytes annex_b(const std::vector<Bytes>& units, bool four_byte) {
  Bytes out;
  if (four_byte) out.push_back(0);
  for (const auto& u : units) {
    if (four_byte) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

// Test-side writers of an SPS, independent of the code under test.
struct Bits {
  // Bits fill each byte from the top down, and `n` counts the bits written so far, so n % 8 is the
  // position in the last byte.
  Bytes bytes;
  int n = 0;
  void bit(int b) {
    if (n % 8 == 0) bytes.push_back(0);
    if (b) bytes.back() |= 0x80 >> (n % 8);
    ++n;
  }
  void bits(std::uint64_t v, int count) {  // count up to 64
    for (int i = count - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  // Writes an unsigned Exp-Golomb code: v + 1 in binary, after as many zeros as it has bits beyond
  // the first. 0 becomes 1, and 4 becomes 00101, since 5 is 101.
  void ue(std::uint32_t v) {
    int len = 0;
    while (((v + 1) >> (len + 1)) != 0) ++len;
    bits(0, len);
    bits(v + 1, len + 1);
  }
  void byte(std::uint8_t v) { bits(v, 8); }
  // Adds the stop bit and then zeros up to the byte boundary. Bits already on a boundary get a
  // whole extra byte, 0x80.
  void finish() {
    bit(1);
    while (n % 8) bit(0);
  }
};

// Puts a 03 after two zeros when the next byte is 3 or less, so that the unit cannot imitate a
// start code. Four zeros become 00 00 03 00 00: the count begins again after the inserted byte,
// and the zero that caused it counts as the first of the next run.
Bytes escaped(const Bytes& raw) {
  Bytes out;
  int zeros = 0;
  for (auto b : raw) {
    if (zeros == 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Profile bytes with runs of zeros, as x265 writes them: the escaped SPS carries 03 bytes inside them.
const Bytes kProfile = {0x01, 0x60, 0x00, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x5D};

// Writes an SPS only as far as the picture order count field, enough for the decoder configuration
// but not for decoding pictures. The default bit depths differ, 0 for luma and 2 for chroma, so a
// reader that swaps them is noticed.
Bytes make_sps(int sub_layers_minus1, std::uint32_t chroma = 1, std::uint32_t depth_luma = 0, std::uint32_t depth_chroma = 2) {
  Bits w;
  w.byte(0x42);
  w.byte(0x01);
  w.bits(0, 4);
  w.bits(sub_layers_minus1, 3);
  // The temporal nesting flag, which comes back in the record's byte 21.
  w.bit(1);
  for (auto b : kProfile) w.byte(b);
  for (int i = 0; i < sub_layers_minus1; ++i) {
    w.bit(1);  // profile present
    w.bit(1);  // level present
  }
  // The flag pairs are padded to eight whenever there are sub-layers. With one, its two flags and
  // 14 zero bits make 16, and leaving them out would shift every later field.
  if (sub_layers_minus1 > 0) w.bits(0, 2 * (8 - sub_layers_minus1));
  for (int i = 0; i < sub_layers_minus1; ++i) {
    w.bits(0, 32), w.bits(0, 32), w.bits(0, 24);  // 88 bits of sub-layer profile
    w.byte(0x3C);                                  // sub-layer level
  }
  w.ue(0);       // sps id
  w.ue(chroma);  // chroma_format_idc
  // Chroma format 3 alone is followed by a flag for separately coded colour planes.
  if (chroma == 3) w.bit(0);
  w.ue(64);  // width
  w.ue(48);  // height
  w.bit(0);  // no conformance window
  w.ue(depth_luma);
  w.ue(depth_chroma);
  w.ue(4);  // log2_max_pic_order_cnt_lsb_minus4, and then the stop bit
  w.finish();
  // Escaping comes last, over the finished bytes, as it depends on neighbouring bytes and not on
  // fields.
  return escaped(w.bytes);
}

TEST(HevcSplit, ThreeAndFourByteStartCodesGiveTheSameUnits) {
  const Bytes vps = unit(32, {0x0C, 0x01}), sps = make_sps(0), pps = unit(34, {0xC1, 0x72});
  // The last unit has the header of a slice and nothing after it, so it has no byte from which to
  // read the first-slice flag.
  const std::vector<Bytes> units = {
      vps, sps, pps, slice(true, 1), slice(false, 2),         // picture 0 has two slices
      unit(35, {0x50}), unit(39, {0x01, 0x05}),               // a delimiter and an SEI between tiles
      vps, sps, pps, slice(true, 3),                          // parameter sets repeated unchanged
      slice(true, 4), {0x26, 0x01}};                          // a unit too short to keep
  for (bool four : {false, true}) {
    SCOPED_TRACE(four ? "four-byte start codes" : "three-byte start codes");
    auto stream = split_hevc_pictures(annex_b(units, four));
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ(stream->vps, vps);
    EXPECT_EQ(stream->sps, sps);
    EXPECT_EQ(stream->pps, pps);
    ASSERT_EQ(stream->pictures.size(), 3u);
    // A slice with the flag set opens a picture and one without it joins the picture before. The
    // delimiter, the SEI and the repeated parameter sets appear in no picture.
    EXPECT_EQ(stream->pictures[0], (std::vector<Bytes>{slice(true, 1), slice(false, 2)}));
    EXPECT_EQ(stream->pictures[1], (std::vector<Bytes>{slice(true, 3)}));
    EXPECT_EQ(stream->pictures[2], (std::vector<Bytes>{slice(true, 4)}));
  }
}

TEST(HevcSplit, RefusesChangedParameterSetsAndStreamsWithoutPictures) {
  const Bytes vps = unit(32, {0x0C}), sps = make_sps(0), pps = unit(34, {0xC1});
  // The "longer SPS" case only adds a byte to an otherwise equal set, so comparing the common
  // length would miss it. It has no slice after the change: the change alone is enough to refuse
  // the stream.
  const std::string changed = "Could not make the HEIC file.\nthe encoder changed its parameter sets between tiles";
  // A missing PPS gives this message too, even though that stream does contain a slice.
  const std::string empty = "Could not make the HEIC file.\nthe encoder output has no pictures";
  const struct {
    const char* name;
    std::vector<Bytes> units;
    std::string message;
  } cases[] = {
      {"changed PPS", {vps, sps, pps, slice(true, 1), unit(34, {0xC2}), slice(true, 2)}, changed},
      {"longer SPS", {vps, sps, pps, slice(true, 1), [&] { auto s = sps; s.push_back(0x80); return s; }()}, changed},
      {"no PPS", {vps, sps, slice(true, 1)}, empty},
      {"no picture", {vps, sps, pps, unit(39, {0x01})}, empty},
      {"nothing", {}, empty},
  };
  for (const auto& c : cases) {
    auto stream = split_hevc_pictures(annex_b(c.units, false));
    ASSERT_FALSE(stream) << c.name;
    EXPECT_EQ(stream.error(), c.message) << c.name;
  }
}

TEST(HevcConfiguration, RecordCarriesProfileBytesWithoutEscapesAndTheParameterSets) {
  HevcStream stream{unit(32, {0x0C, 0x01}), make_sps(0), unit(34, {0xC1, 0x72}), {{slice(true, 1)}}};
  const Bytes escape = {0, 0, 3};
  // Without an escape in the SPS the test would pass even if the reader copied the profile bytes
  // without removing it.
  ASSERT_NE(std::search(stream.sps.begin(), stream.sps.end(), escape.begin(), escape.end()), stream.sps.end())
      << "the fixture must carry an emulation-prevention byte in its profile";
  auto record = hevc_decoder_configuration(stream);
  ASSERT_TRUE(record) << record.error();
  Bytes expected = {1};
  expected.insert(expected.end(), kProfile.begin(), kProfile.end());
  // After the version and the 12 profile bytes, 0xFD carries chroma format 1 in its low bits, 0xF8
  // and 0xFA the luma and chroma depths 0 and 2. 0x0F is one temporal layer (8), nested (4) and
  // four-byte lengths stored as 3. The last byte counts the three arrays below.
  expected.insert(expected.end(), {0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xFA, 0x00, 0x00, 0x0F, 0x03});
  // Each head is 0x80, marking a complete array, plus the unit type: 32, 33 or 34. One unit
  // follows, with its length. The units keep their escapes, unlike the profile bytes above. Only
  // the low length byte is filled from the size, so the fixtures must stay under 256 bytes.
  for (auto [head, u] : {std::pair{0xA0, &stream.vps}, {0xA1, &stream.sps}, {0xA2, &stream.pps}}) {
    expected.insert(expected.end(), {static_cast<std::uint8_t>(head), 0x00, 0x01, 0x00,
                                     static_cast<std::uint8_t>(u->size())});
    expected.insert(expected.end(), u->begin(), u->end());
  }
  EXPECT_EQ(*record, expected);

  // Two sub-layers with profile and level: their fields are skipped, the layer count is recorded.
  stream.sps = make_sps(1, 3, 2, 2);
  record = hevc_decoder_configuration(stream);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ((*record)[16], 0xFF);  // chroma 3
  EXPECT_EQ((*record)[17], 0xFA);
  EXPECT_EQ((*record)[18], 0xFA);
  // 2 layers shifted left by three is 16, plus 4 for nesting and 3 for the lengths: 23, or 0x17.
  EXPECT_EQ((*record)[21], 0x17);  // two temporal layers, nested, 4-byte lengths
}

TEST(HevcConfiguration, RefusesShortOrInvalidSps) {
  const std::string cut = "Could not make the HEIC file.\nthe encoder's SPS is cut short";
  HevcStream stream{unit(32, {0x0C}), {}, unit(34, {0xC1}), {{slice(true, 1)}}};
  Bytes fourteen = make_sps(0);
  // Ends inside the profile, which with its two escape bytes runs from byte 3 to byte 16.
  fourteen.resize(14);
  Bytes no_fields = make_sps(0);
  // Keeps the two header bytes, the layer byte and the 14 escaped profile bytes, so the data stops
  // exactly where the first Exp-Golomb field should begin.
  no_fields.resize(17);
  Bits bad;  // an Exp-Golomb code with 40 leading zeros right after the profile
  for (int b : {0x42, 0x01, 0x01}) bad.byte(static_cast<std::uint8_t>(b));
  for (auto b : kProfile) bad.byte(b);
  // No 32-bit value has a code with so many zeros, and a set bit does follow them, so the expected
  // error is the one for invalid data, not for a short SPS.
  bad.bits(0, 40);
  bad.finish();
  const Bytes bad_code = escaped(bad.bytes);
  const std::pair<Bytes, std::string> cases[] = {
      {fourteen, cut}, {no_fields, cut}, {bad_code, "Could not make the HEIC file.\nthe encoder's SPS is not valid"}};
  for (const auto& [sps, message] : cases) {
    stream.sps = sps;
    auto record = hevc_decoder_configuration(stream);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), message);
  }
}

// A real stream from libx265 with its SPS cropped: ffprobe, which reads the SPS on its own, sees the
// smaller picture.
TEST(HevcConfiguration, CroppedSpsDecodesAtTheSmallerSize) {
  testing::TestHome home;
  const auto dir = home.tmp();
  const auto coded = dir / "coded.hevc", cropped = dir / "cropped.hevc";
  // The test source runs at 25 frames a second, so 0.08 seconds give the two frames counted below.
  auto made = testing::shell("ffmpeg -v error -f lavfi -i testsrc2=s=16x24:d=0.08 -pix_fmt yuv420p -c:v libx265 "
                             "-x265-params log-level=error -f hevc -y " + testing::q(coded));
  ASSERT_EQ(made.status, 0) << made.out;
  auto stream = split_hevc_pictures(testing::read_bytes(coded));
  ASSERT_TRUE(stream) << stream.error();
  // The arguments are the amounts to take off, not the size to reach: 16 x 24 less 8 each way is 8
  // x 16.
  auto sps = crop_sps_output(stream->sps, 8, 8);
  ASSERT_TRUE(sps) << sps.error();
  std::vector<Bytes> units = {stream->vps, *sps, stream->pps};
  // The slices are written back unchanged, so the smaller size can come only from the new SPS.
  for (const auto& picture : stream->pictures) units.insert(units.end(), picture.begin(), picture.end());
  testing::write_bytes(cropped, annex_b(units, true));
  auto probe = testing::shell("ffprobe -v error -show_entries stream=width,height -count_frames "
                              "-show_entries stream=nb_read_frames -of default=nw=1 " + testing::q(cropped), true);
  EXPECT_EQ(probe.out, "width=8\nheight=16\nnb_read_frames=2\n");
  // The record built from the cropped SPS keeps the stream's own profile and format.
  HevcStream with_crop = *stream;
  with_crop.sps = *sps;
  auto before = hevc_decoder_configuration(*stream), after = hevc_decoder_configuration(with_crop);
  ASSERT_TRUE(before && after);
  // The first 23 bytes are the fixed part of the record. The arrays behind them hold the SPS
  // itself and must differ.
  EXPECT_TRUE(std::equal(before->begin(), before->begin() + 23, after->begin()));
}

// Makes one picture per tile, each of two slices. The first slice carries the picture's index, so
// tiles can be told apart for up to 256 pictures. Each slice is 5 bytes: a two-byte header and
// three of payload.
HevcStream stream_of(std::size_t pictures) {
  HevcStream s{unit(32, {0x0C, 0x01}), make_sps(0), unit(34, {0xC1, 0x72}), {}};
  for (std::size_t i = 0; i < pictures; ++i)
    s.pictures.push_back({slice(true, static_cast<std::uint8_t>(i)), slice(false, 0x40)});
  return s;
}

// Every extent in order, back to back from 24 + "meta" + 8 to the end of the file.
void expect_extents_fill_mdat(const Bytes& file, const testing::HeifLook& look) {
  // The fatal checks come before the indexing they protect. They return from the function they
  // stand in, which is why this helper must be void.
  ASSERT_GE(look.top.size(), 3u);
  EXPECT_EQ(look.top[0].type, "ftyp");
  EXPECT_EQ(look.top[0].size, 24u);
  EXPECT_EQ(look.top[1].type, "meta");
  EXPECT_EQ(look.top[2].type, "mdat");
  EXPECT_EQ(look.top[2].end(), file.size());
  ASSERT_FALSE(look.extents.empty());
  // Offsets count from the start of the file: 24 bytes of ftyp, the whole meta box, and the 8-byte
  // header of mdat. A gap, an overlap or a wrong order of items shows up as a mismatch at the
  // first item concerned.
  std::uint64_t at = 24 + look.top[1].size + 8;
  for (const auto& e : look.extents) {
    EXPECT_EQ(e.offset, at) << "item " << e.id;
    at += e.length;
  }
  EXPECT_EQ(at, file.size());
}

TEST(HeicGrid, OneTileWithoutExifHasOneItemAndNoReferences) {
  const HeicTileLayout layout{512, 512, 512, 512, 1, 1, false};
  auto file = assemble_heic_grid(layout, stream_of(1), std::nullopt, std::nullopt);
  ASSERT_TRUE(file) << file.error();
  const auto look = testing::look_at(*file);
  ASSERT_EQ(look.items.size(), 1u);
  EXPECT_EQ(look.items[0].id, 1);
  EXPECT_EQ(look.items[0].type, "hvc1");
  EXPECT_EQ(look.items[0].flags, 0u);
  EXPECT_FALSE(look.has_iref);
  // The low seven bits of each byte are a property's position, counted from 1, and the top bit
  // marks it as essential. 0x81 is therefore hvcC, which a reader must understand, and 2 to 4 are
  // ispe, colr and pixi.
  EXPECT_EQ(look.associations, (std::map<std::uint16_t, Bytes>{{1, {0x81, 0x02, 0x03, 0x04}}}));
  ASSERT_EQ(look.properties.size(), 4u);
  const char* types[] = {"hvcC", "ispe", "colr", "pixi"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(look.properties[i].type, types[i]);
  // sRGB signalling without a profile: nclx 1, 13, 6, limited range.
  const auto& colr = look.properties[2];
  EXPECT_EQ(Bytes(file->begin() + colr.body, file->begin() + colr.end()),
            (Bytes{'n', 'c', 'l', 'x', 0, 1, 0, 13, 0, 6, 0}));
  expect_extents_fill_mdat(*file, look);
  // The tile's data is its units, each after a 4-byte length.
  const auto& e = look.extents[0];
  const auto s = stream_of(1);
  // Two slices of 5 bytes, each behind a 4-byte length, make 18. Start codes are not stored.
  EXPECT_EQ(e.length, 2 * (4 + s.pictures[0][0].size()));
  EXPECT_EQ(be(*file, e.offset, 4), s.pictures[0][0].size());
}

TEST(HeicGrid, GridWithExifAndProfileLinksAndDescribesEveryItem) {
  const HeicTileLayout layout{300, 200, 152, 200, 2, 1, true};
  const Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  const Bytes icc(300, 0x5A);
  auto file = assemble_heic_grid(layout, stream_of(2), exif, icc);
  ASSERT_TRUE(file) << file.error();
  const auto look = testing::look_at(*file);
  ASSERT_EQ(look.items.size(), 4u);
  // Items are numbered from 1: the grid, its tiles, then Exif. Flag 1 marks the tiles as hidden,
  // so a viewer shows the assembled grid and not its parts.
  const std::pair<std::string, std::uint32_t> items[] = {{"grid", 0}, {"hvc1", 1}, {"hvc1", 1}, {"Exif", 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(look.items[i].id, i + 1);
    EXPECT_EQ(look.items[i].type, items[i].first);
    EXPECT_EQ(look.items[i].flags, items[i].second) << "item " << i + 1;
  }
  // The grid points to its tiles in the order in which they fill it, and the Exif item points to
  // the grid it describes.
  EXPECT_EQ(look.references.at("dimg"), (std::pair<std::uint16_t, std::vector<std::uint16_t>>{1, {2, 3}}));
  EXPECT_EQ(look.references.at("cdsc"), (std::pair<std::uint16_t, std::vector<std::uint16_t>>{4, {1}}));
  ASSERT_EQ(look.properties.size(), 6u);
  EXPECT_EQ(look.properties[4].type, "colr");
  EXPECT_EQ(look.properties[5].type, "ispe");
  EXPECT_EQ(be(*file, look.properties[5].body, 4), 300u);
  EXPECT_EQ(be(*file, look.properties[5].body + 4, 4), 200u);
  EXPECT_EQ(be(*file, look.properties[1].body, 4), 152u);
  const auto& nclx = look.properties[2];
  // Skips the four-byte "nclx" tag. Primaries and transfer are 2, unspecified, since the profile
  // describes them, while the matrix stays 6.
  EXPECT_EQ(Bytes(file->begin() + nclx.body + 4, file->begin() + nclx.end()), (Bytes{0, 2, 0, 2, 0, 6, 0}));
  const auto& prof = look.properties[4];
  EXPECT_EQ(Bytes(file->begin() + prof.body, file->begin() + prof.body + 4), (Bytes{'p', 'r', 'o', 'f'}));
  EXPECT_EQ(Bytes(file->begin() + prof.body + 4, file->begin() + prof.end()), icc);
  // The grid uses the sixth property, its own 300 x 200 size, and has no hvcC because it is not
  // coded itself. The tiles use the second, 152 x 200. Both share the two colour boxes and pixi,
  // and the Exif item has no entry.
  EXPECT_EQ(look.associations, (std::map<std::uint16_t, Bytes>{{1, {0x06, 0x03, 0x05, 0x04}},
                                                                {2, {0x81, 0x02, 0x03, 0x05, 0x04}},
                                                                {3, {0x81, 0x02, 0x03, 0x05, 0x04}}}));
  expect_extents_fill_mdat(*file, look);
  // The grid descriptor: 1 row, 2 columns, 300 x 200; the Exif item starts with a zero offset.
  EXPECT_EQ(Bytes(file->begin() + look.extents[0].offset, file->begin() + look.extents[0].offset + 8),
            (Bytes{0, 0, 0, 1, 0x01, 0x2C, 0x00, 0xC8}));
  const auto& ex = look.extents[3];
  Bytes exif_item(file->begin() + ex.offset, file->begin() + ex.offset + ex.length);
  Bytes expected = {0, 0, 0, 0};
  expected.insert(expected.end(), exif.begin(), exif.end());
  EXPECT_EQ(exif_item, expected);
}

TEST(HeicGrid, WidePicturesGetTheLongGridDescriptor) {
  // 70000 does not fit 16 bits, which is what calls for the long descriptor. At 512 a tile it
  // needs 137 columns, the last only partly used.
  const HeicTileLayout layout{70000, 100, 512, 104, 137, 1, true};
  auto file = assemble_heic_grid(layout, stream_of(137), std::nullopt, std::nullopt);
  ASSERT_TRUE(file) << file.error();
  const auto look = testing::look_at(*file);
  // The grid item and its 137 tiles.
  ASSERT_EQ(look.extents.size(), 138u);
  EXPECT_EQ(look.extents[0].length, 12u);
  // The second byte is the flag for 32-bit sizes, and 136 is the column count less one. 70000 is
  // 0x00011170, so the four leading bytes and two four-byte sizes make 12.
  EXPECT_EQ(Bytes(file->begin() + look.extents[0].offset, file->begin() + look.extents[0].offset + 12),
            (Bytes{0, 1, 0, 136, 0, 0x01, 0x11, 0x70, 0, 0, 0, 100}));
  // Without EXIF only the grid's references are written.
  EXPECT_EQ(look.references.size(), 1u);
  EXPECT_EQ(look.references.at("dimg").second.size(), 137u);
  expect_extents_fill_mdat(*file, look);
}

}  // namespace
}  // namespace quorla

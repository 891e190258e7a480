// Metafiles: the tolerant readers, the player state and mapping, paths, pens and brushes, bitmaps,
// and WMF and EMF playback of records written here byte by byte, hostile ones included.
#include "slides/metafile_player.h"

#include <cstring>

#include <gtest/gtest.h>

namespace quorla {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian record bytes.
struct Writer {
  // Each method appends to b and returns the writer, so fields chain in file order. Wider integers
  // are split into narrower ones with the low part first: u32(0x9AC6CDD7) gives D7 CD C6 9A.
  Bytes b;
  Writer& u8(std::uint8_t v) { return b.push_back(v), *this; }
  Writer& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Writer& i16(std::int16_t v) { return u16(static_cast<std::uint16_t>(v)); }
  Writer& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Writer& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  Writer& f32(float v) {
    std::uint32_t bits;
    // Copies the bit pattern; a cast would convert the value to an integer instead.
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
  Writer& bytes(const Bytes& more) { return b.insert(b.end(), more.begin(), more.end()), *this; }
  Writer& zeros(std::size_t n) { return b.insert(b.end(), n, 0), *this; }
};

// --- WMF ---

// A WMF record: size in words, the function, the 16-bit parameters.
Bytes wmf(std::uint16_t function, const std::vector<std::int16_t>& params, const Bytes& extra = {}) {
  Writer w;
  // Three words cover the 32-bit size and the function. A rectangle with four parameters is 7
  // words, or 14 bytes; an odd count of extra bytes is rounded up here and padded below to match.
  const std::size_t words = 3 + params.size() + (extra.size() + 1) / 2;
  w.u32(static_cast<std::uint32_t>(words)).u16(function);
  for (auto p : params) w.i16(p);
  w.bytes(extra);
  if (extra.size() % 2) w.u8(0);
  return w.b;
}

Bytes wmf_file(const std::vector<Bytes>& records) {
  Writer w;
  // The 18-byte header: type 1, a header size of 9 words, version 0x300, then size and object
  // counts left at zero, so these tests also show that playback does not need those counts.
  w.u16(1).u16(9).u16(0x300).u32(0).u16(0).u32(0).u16(0);
  for (const auto& r : records) w.bytes(r);
  // The closing record is 3 words, 6 bytes. Tests that splice in bytes before it rely on that
  // length.
  w.bytes(wmf(0, {}));
  return w.b;
}

Bytes window(std::int16_t x, std::int16_t y, std::int16_t cx, std::int16_t cy) {
  Writer w;
  // WMF stores these parameters in reverse, y before x and height before width. The rectangle and
  // text records below follow the same order.
  w.bytes(wmf(0x020B, {y, x})).bytes(wmf(0x020C, {cy, cx}));
  return w.b;
}

// --- EMF ---

Bytes emf(std::uint32_t type, const Bytes& fields) {
  Writer w;
  // Unlike WMF, the size counts bytes and includes the 8 bytes of type and size, so an empty
  // record says 8.
  w.u32(type).u32(static_cast<std::uint32_t>(8 + fields.size())).bytes(fields);
  return w.b;
}

Bytes i32s(std::initializer_list<std::int32_t> values) {
  Writer w;
  for (auto v : values) w.i32(v);
  return w.b;
}

struct EmfHeader {
  // Bounds include their last pixel, so 0 to 99 is 100 wide. The frame is in hundredths of a
  // millimetre: 26.46 mm at 3.78 is about 100. A zero device size selects that default scale.
  std::int32_t bounds[4] = {0, 0, 99, 49};
  std::int32_t frame[4] = {0, 0, 2646, 1323};  // 100 x 50 at the default 3.78 per millimetre
  std::int32_t device[2] = {0, 0};
  std::int32_t millimetres[2] = {0, 0};
};

Bytes emf_file(const std::vector<Bytes>& records, const EmfHeader& h = {}, bool eof = true) {
  Writer w;
  w.u32(1).u32(108);
  for (auto v : h.bounds) w.i32(v);
  for (auto v : h.frame) w.i32(v);
  // The signature has to land at byte 40, after 8 bytes of type and size and two 16-byte
  // rectangles. The device sizes then start at byte 72.
  w.u32(0x464D4520).u32(0x10000).u32(0).u32(0).u16(0).u16(0).u32(0).u32(0).u32(0);
  w.i32(h.device[0]).i32(h.device[1]).i32(h.millimetres[0]).i32(h.millimetres[1]);
  // The fields written so far end at byte 88, so 20 zeros fill the header up to the 108 bytes it
  // declares. The first record starts right after them.
  w.zeros(108 - w.b.size());
  for (const auto& r : records) w.bytes(r);
  // Tests that append raw records of their own pass eof = false, since playback would otherwise
  // end before reaching them.
  if (eof) w.bytes(emf(14, i32s({0, 0, 0})));
  return w.b;
}

MetafileSvg play(const Bytes& bytes) {
  auto svg = convert_metafile_to_svg(bytes);
  // Records a failure but carries on with an empty picture, so a refused file fails the test even
  // where the caller expects an empty body.
  EXPECT_TRUE(svg);
  return svg.value_or(MetafileSvg{});
}

TEST(MetafileReaders, ReadsPastTheDataGiveZero) {
  const Bytes data = {1, 0, 2, 0, 3, 0, 4};  // the second point's y is cut
  // A value that is cut short reads as zero as a whole: the lone byte 4 does not become y = 4. The
  // third point lies fully past the data and is still returned, as (0, 0).
  EXPECT_EQ(read_points16(data, 0, 0, 3), (std::vector<MetafilePoint>{{1, 2}, {3, 0}, {0, 0}}));
  EXPECT_EQ(read_points32(data, 100, 0, 2), (std::vector<MetafilePoint>{{0, 0}, {0, 0}}));
  EXPECT_TRUE(read_points16(data, 0, 3, 3).empty());
  EXPECT_EQ(collect_rgb_from_bgr(Bytes{10, 20, 30}, 0, 4, 0, 1), (std::vector<Rgb8>{{30, 20, 10}}));
  // The bytes are stored blue, green, red, so the missing third byte is red, which becomes 0.
  EXPECT_EQ(collect_rgb_from_bgr(Bytes{10, 20}, 0, 4, 0, 1), (std::vector<Rgb8>{{0, 20, 10}}));
  EXPECT_EQ(collect_utf16_units(Bytes{0x41, 0, 0x42, 0, 0x43}, 2).size(), 2u);
  // 0xD800 is half of a surrogate pair with no partner. It becomes the replacement character and
  // the B after it survives. The literal is split because the hex escape would otherwise take the
  // B as another digit.
  EXPECT_EQ(decode_utf16_bytes(Bytes{0x41, 0, 0x00, 0xD8, 0x42, 0}), "A\xEF\xBF\xBD" "B");
  EXPECT_EQ(decode_latin1_bytes(Bytes{0x41, 0xE9}), "A\xC3\xA9");
}

TEST(MetafileState, NumbersMappingAndObjects) {
  // Two decimals, with halves rounded away from zero and trailing zeros dropped. 0.125 can be
  // stored exactly, so printf-style rounding to even would give 0.12. A value that rounds to
  // nothing is written "0", without a minus sign.
  const std::pair<float, const char*> numbers[] = {{2, "2"}, {2.5f, "2.5"}, {0.125f, "0.13"}, {-0.125f, "-0.13"},
                                                   {-0.001f, "0"}, {1234.5678f, "1234.57"}};
  for (auto [v, text] : numbers) EXPECT_EQ(format_metafile_number(v), text) << v;

  MetafilePlayer wmf_player;
  wmf_player.dc.window_org = {50, 50};
  wmf_player.dc.viewport_org = {7, 7};
  // In WMF mode the point passes through untouched even with origins set. The window becomes the
  // picture's view box instead, as the WMF tests below show.
  EXPECT_EQ(map_metafile_point(wmf_player, 3, 4), std::make_pair(3.0f, 4.0f));

  MetafilePlayer p;
  p.emf_mode = true;
  p.dc.map_mode = 8;
  p.dc.window_ext = {0, 200};
  p.dc.viewport_ext = {500, 100};
  // A zero window extent cannot be divided by, so that axis falls back to 1. The other axis is 100
  // / 200 = 0.5.
  EXPECT_EQ(metafile_mapping_scale(p), std::make_pair(1.0, 0.5));
  p.dc.map_mode = 7;
  p.dc.window_ext = {100, -100};
  p.dc.viewport_ext = {50, 200};
  // Mode 7 keeps both axes at the same size. The ratios are 50 / 100 = 0.5 and 200 / 100 = 2; the
  // smaller one is used for both, and y keeps its own sign.
  EXPECT_EQ(metafile_mapping_scale(p), std::make_pair(0.5, -0.5));
  p.dc.map_mode = 3;
  p.dc.window_org = {100, 100};
  p.dc.viewport_org = {10, 20};
  // The unit is a hundredth of a millimetre and y points up. With 3.78 per millimetre, y is 20 -
  // (200 - 100) * 0.0378 = 16.22, and x is 10 because it sits at the window origin.
  EXPECT_EQ(format_metafile_point(p, 100, 200), "10 16.22");
  p.dc.map_mode = 1;
  p.dc.window_org = {5, 5};
  p.dc.viewport_org = {0, 0};
  // Even in mode 1, where nothing is scaled, the window origin is still subtracted.
  EXPECT_EQ(map_metafile_point(p, 5, 5), std::make_pair(0.0f, 0.0f));

  // The high bit marks a stock object, looked up without using the object table. Number 5 is the
  // null brush, style 1.
  select_metafile_object(p, 0x80000005);
  EXPECT_EQ(p.dc.brush.style, 1u);
  const MetafileDcState before = p.dc;
  select_metafile_object(p, 0x80000009);
  // Stock number 9 does not exist, so selecting it leaves the current brush alone.
  EXPECT_EQ(p.dc.brush.style, before.brush.style);
  select_metafile_object(wmf_player, 0x80000005);
  // WMF has no stock handles: the same number leaves this player's brush as it was.
  EXPECT_EQ(wmf_player.dc.brush.style, 0u);

  // EMF records name their own index. Storing at 10 grows the table to 11 slots, and the skipped
  // ones stay empty.
  add_metafile_object(p, MetafileObject::brush(0, 0x123456), true, 10);
  EXPECT_EQ(p.objects.size(), 11u);
  EXPECT_FALSE(p.objects[3]);
  select_metafile_object(p, 10);
  delete_metafile_object(p, 10);
  EXPECT_EQ(p.dc.brush.colour, 0x123456u);  // the selected copy stays drawable
  add_metafile_object(p, MetafileObject::brush(0, 1), true, 65536);
  // Index 65536 is refused and the table does not grow, which keeps a single record from demanding
  // a huge one.
  EXPECT_EQ(p.objects.size(), 11u);

  // WMF objects carry no index and take the first free slot. Three go to 0, 1 and 2; after slot 1
  // is freed the next object lands there, and later records count on that numbering.
  for (std::uint32_t c : {1u, 2u, 3u}) add_metafile_object(wmf_player, MetafileObject::brush(0, c), false, 0);
  delete_metafile_object(wmf_player, 1);
  add_metafile_object(wmf_player, MetafileObject::brush(0, 4), false, 0);
  ASSERT_EQ(wmf_player.objects.size(), 3u);
  EXPECT_EQ(wmf_player.objects[1]->colour, 4u);
  delete_metafile_object(wmf_player, 3);  // equal to the length: nothing
}

TEST(MetafilePaths, ShapesPensAndBrushes) {
  MetafilePlayer p;
  // The 20 x 20 corner ellipse gives a radius of 10. Each quarter turn is a Bézier curve whose
  // handle is 0.552 of the radius, so the first control point is at 90 + 5.52 = 95.52.
  EXPECT_EQ(draw_metafile_round_rect(p, 0, 0, 100, 50, 20, 20),
            "M10 0L90 0C95.52 0 100 4.48 100 10L100 40C100 45.52 95.52 50 90 50L10 50C4.48 50 0 45.52 0 40L0 10C0 4.48 4.48 0 10 0Z");
  EXPECT_EQ(draw_metafile_round_rect(p, 0, 0, 100, 50, 0, 20), "M0 0L100 0L100 50L0 50Z");
  // A corner larger than the shape is cut to its size: radius 50 across and 25 down. The top edge
  // then has no length, hence the line from (50, 0) to itself.
  EXPECT_EQ(draw_metafile_round_rect(p, 0, 0, 100, 50, 300, 300).substr(0, 12), "M50 0L50 0C7");
  EXPECT_EQ(draw_metafile_ellipse(p, 0, 0, 200, 200),
            "M200 100C200 155.23 155.23 200 100 200C44.77 200 0 155.23 0 100C0 44.77 44.77 0 100 0C155.23 0 200 44.77 200 100Z");
  EXPECT_EQ(write_metafile_poly_path(p, {{1, 2}}, false), "M1 2");
  EXPECT_EQ(write_metafile_poly_path(p, {}, true), "");

  // Clears the output first so each call returns just its own element. The flags ask for an
  // outline without a fill.
  auto styled = [](MetafilePlayer& player, std::uint32_t pen_style, float width) {
    player.svg.clear();
    player.dc.pen = MetafileObject::pen(pen_style, width, 0);
    write_metafile_path_style(player, "M0 0L1 1", false, true);
    return player.svg;
  };
  MetafilePlayer e;
  e.emf_mode = true;
  EXPECT_EQ(styled(e, 1, 2),
            R"(<path d="M0 0L1 1" fill="none" stroke="#000000" stroke-width="2" stroke-dasharray="8 4" stroke-linecap="round" stroke-linejoin="round" fill-rule="evenodd"/>)");
  // Dash lengths grow with the pen. At width 2 a dash is 8, a dot 2 and a gap 4, that is 4, 1 and
  // 2 times the width.
  EXPECT_NE(styled(e, 2, 2).find(R"(stroke-dasharray="2 4")"), std::string::npos);
  EXPECT_NE(styled(e, 3, 2).find(R"(stroke-dasharray="8 4 2 4")"), std::string::npos);
  EXPECT_NE(styled(e, 0x100, 0).find(R"(stroke-width="1" stroke-linecap="square" stroke-linejoin="round")"), std::string::npos);
  p.dc.window_ext = {1000, 500};
  // A pen of width 0 still has to be visible. The EMF player above uses 1; here the WMF player
  // gets 1.25 for a 1000 x 500 window.
  EXPECT_NE(styled(p, 0, 0).find(R"(stroke-width="1.25")"), std::string::npos);

  p.svg.clear();
  p.dc.pen = MetafileObject::pen(5, 1, 0);
  p.dc.brush = MetafileObject::brush(1, 0);
  write_metafile_path_style(p, "M0 0L1 1Z", true, true);
  // With a null pen and a null brush there is nothing to paint, so no element is written at all.
  EXPECT_EQ(p.svg, "");
  p.dc.brush = MetafileObject::brush(2, 0x0000FF);
  write_metafile_path_style(p, "M0 0L1 1Z", true, true);
  // A hatched brush is drawn as its colour at half opacity. Colours keep red in the low byte, so
  // 0x0000FF comes out as #ff0000.
  EXPECT_EQ(p.svg, R"(<path d="M0 0L1 1Z" fill="#ff0000" fill-opacity="0.5" fill-rule="evenodd"/>)");
  p.open_path = std::string("M5 5");
  write_metafile_path_style(p, "M0 0L1 1Z", true, true);
  // While a path bracket is open, shapes are appended to it instead of being drawn.
  EXPECT_EQ(*p.open_path, "M5 5M0 0L1 1Z");
}

// A DIB of the info layout: header, optional table and masks, pixel bytes.
Bytes dib(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t compression, const Bytes& rest,
          std::uint32_t colours_used = 0) {
  Writer w;
  w.u32(40).i32(width).i32(height).u16(1).u16(bits).u32(compression).u32(0).u32(0).u32(0).u32(colours_used).u32(0);
  return w.bytes(rest).b;
}

std::vector<std::uint8_t> pixels_of(const Bytes& bitmap) {
  std::uint32_t w = 0, h = 0;
  // A failed decode comes back as an empty vector, so the checks for empty() below mean the bitmap
  // was refused.
  return decode_dib_pixels(bitmap, w, h).value_or(std::vector<std::uint8_t>{});
}

TEST(MetafileBitmaps, DecodesTheDibForms) {
  // 2 x 2, 24 bits: each row 6 bytes padded to 8. Stored bottom row first (red), then the top (blue).
  const Bytes rows = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0};
  auto up = pixels_of(dib(2, 2, 24, 0, rows));
  ASSERT_EQ(up.size(), 16u);
  EXPECT_EQ(Bytes(up.begin(), up.begin() + 4), (Bytes{0, 0, 255, 255}));   // top row: the second stored
  EXPECT_EQ(Bytes(up.begin() + 8, up.begin() + 12), (Bytes{255, 0, 0, 255}));
  // A negative height means the rows are stored top first, so the red row now comes out on top.
  auto down = pixels_of(dib(2, -2, 24, 0, rows));
  EXPECT_EQ(Bytes(down.begin(), down.begin() + 4), (Bytes{255, 0, 0, 255}));

  // The table holds black, then white. Pixels are read from the high bit down, so 0x80 is index 1,
  // white, followed by index 0, black.
  auto mono = pixels_of(dib(2, 1, 1, 0, {0, 0, 0, 0, 255, 255, 255, 0, 0x80, 0, 0, 0}));
  EXPECT_EQ(mono, (Bytes{255, 255, 255, 255, 0, 0, 0, 255}));
  auto outside = pixels_of(dib(1, 1, 8, 0, {9, 9, 9, 0, 9, 9, 9, 0, 9, 9, 9, 0, 9, 9, 9, 0, 7, 0, 0, 0}, 4));
  // The table has 4 colours and the pixel asks for index 7. It becomes opaque black and nothing
  // past the table is read.
  EXPECT_EQ(outside, (Bytes{0, 0, 0, 255}));

  // Without masks, 16 bits split 5-5-5: 0x7C00 has all five red bits set, and 31 is stretched to
  // 255.
  EXPECT_EQ(pixels_of(dib(1, 1, 16, 0, {0x00, 0x7C, 0, 0})), (Bytes{255, 0, 0, 255}));
  Writer masks;
  masks.u32(0xF800).u32(0x07E0).u32(0x001F).u8(0x00).u8(0xF8).u16(0);
  // Compression 3 puts three masks ahead of the pixels. These are 5-6-5, where red is the top five
  // bits, 0xF800.
  EXPECT_EQ(pixels_of(dib(1, 1, 16, 3, masks.b)), (Bytes{255, 0, 0, 255}));

  // The fourth byte of 32-bit pixels is often left unset. If it is zero throughout, the bitmap
  // counts as opaque; a single non-zero value, as in the next check, makes all of them real alpha.
  EXPECT_EQ(pixels_of(dib(2, 1, 32, 0, {1, 2, 3, 0, 4, 5, 6, 0})), (Bytes{3, 2, 1, 255, 6, 5, 4, 255}));
  EXPECT_EQ(pixels_of(dib(2, 1, 32, 0, {1, 2, 3, 0, 4, 5, 6, 9})), (Bytes{3, 2, 1, 0, 6, 5, 4, 9}));

  // Refused: too many pixels (no allocation is tried), rows past the buffer, odd depths, no header.
  EXPECT_TRUE(pixels_of(dib(65536, 65536, 24, 0, {})).empty());
  // INT32_MIN has no positive counterpart in 32 bits, so it has to be rejected, not negated.
  EXPECT_TRUE(pixels_of(dib(INT32_MIN, 1, 24, 0, {})).empty());
  // Four rows of 12 bytes would need 48, and 3 are present.
  EXPECT_TRUE(pixels_of(dib(4, 4, 24, 0, {1, 2, 3})).empty());
  EXPECT_TRUE(pixels_of(dib(1, 1, 2, 0, Bytes(64, 0))).empty());
  EXPECT_FALSE(decode_metafile_dib(Bytes{40, 0, 0}));
  EXPECT_FALSE(decode_metafile_dib(dib(1, 1, 24, 4, {0xFF, 0xD8, 0xFF, 0})));  // a JPEG inside is not drawn
  auto png = decode_metafile_dib(dib(1, 1, 24, 0, {1, 2, 3, 0}));
  ASSERT_TRUE(png);
  EXPECT_EQ(Bytes(png->png.begin(), png->png.begin() + 4), (Bytes{0x89, 'P', 'N', 'G'}));

  MetafilePlayer p;
  draw_metafile_bitmap(p, dib(2, 2, 24, 0, rows), 10, 20, 30, -40, std::nullopt);
  // SVG allows no negative height. The box from y = 20 up to -20 is written with its top at -20
  // and mirrored about its centre (25, 0).
  EXPECT_NE(p.svg.find(R"x(<image x="10" y="-20" width="30" height="40" preserveAspectRatio="none" transform="translate(25 0) scale(1 -1) translate(-25 0)" xlink:href="data:image/png;base64,)x"),
            std::string::npos);
  p.svg.clear();
  draw_metafile_bitmap(p, dib(2, 2, 24, 0, rows), 0, 0, 10, 10, DibSourceArea{1, 0, 1, 2});
  // A part of the bitmap is cut out by a nested svg whose view box is the source area. When the
  // area covers the whole bitmap, as below, a plain image is enough.
  EXPECT_EQ(p.svg.rfind(R"(<svg x="0" y="0" width="10" height="10" viewBox="1 0 1 2" preserveAspectRatio="none"><image width="2" height="2" xlink:href=)", 0), 0u);
  p.svg.clear();
  draw_metafile_bitmap(p, dib(2, 2, 24, 0, rows), 0, 0, 10, 10, DibSourceArea{0, 0, 2, 2});
  EXPECT_EQ(p.svg.rfind("<image ", 0), 0u);
}

TEST(MetafileBitmaps, BitmapsOfOneMetafileShareAPixelBudget) {
  const Bytes rows = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0};
  MetafilePlayer p;
  // Leaves room for exactly four pixels. The 2 x 2 bitmap fits and uses them up, after which even
  // a 1 x 1 bitmap adds nothing to the output.
  p.bitmap_pixels = kMaxMetafilePixels - 4;
  draw_metafile_bitmap(p, dib(2, 2, 24, 0, rows), 0, 0, 10, 10, std::nullopt);  // exactly the budget
  EXPECT_EQ(p.bitmap_pixels, kMaxMetafilePixels);
  const auto drawn = p.svg;
  EXPECT_NE(drawn.find("<image "), std::string::npos);
  draw_metafile_bitmap(p, dib(1, 1, 24, 0, {1, 2, 3, 0}), 0, 0, 10, 10, std::nullopt);
  EXPECT_EQ(p.svg, drawn);

  // A wrapped PNG is decoded at the size its own header claims, whatever the bitmap's header says.
  auto wrapped = [&](std::uint32_t w, std::uint32_t h) {
    Writer png;
    // The PNG signature, then an IHDR chunk of 13 bytes. PNG numbers are big-endian, so the sizes
    // are written byte by byte instead of with u32.
    png.bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
    for (std::uint32_t v : {w, h}) png.u8(v >> 24).u8(v >> 16 & 0xFF).u8(v >> 8 & 0xFF).u8(v & 0xFF);
    png.bytes({8, 6, 0, 0, 0});
    return dib(1, 1, 32, 5, png.b);
  };
  EXPECT_TRUE(decode_metafile_dib(wrapped(100, 100)));
  // The outer header says 1 x 1, but the PNG claims 10,000,000,000 pixels, so the limit has to be
  // applied to the inner size.
  EXPECT_FALSE(decode_metafile_dib(wrapped(100000, 100000)));
}

TEST(MetafileText, SizeAlignmentAndRotation) {
  MetafilePlayer p;
  p.dc.font.height = -20;
  draw_metafile_text(p, 10, 30, "Hi");
  EXPECT_NE(p.svg.find(R"( font-size="20" fill="#000000" xml:space="preserve">Hi</text>)"), std::string::npos) << p.svg;
  p.svg.clear();
  p.dc.font.escapement = 900;
  p.dc.text_align = 24;
  draw_metafile_text(p, 10, 30, "Up");
  EXPECT_NE(p.svg.find(R"(y="30" )"), std::string::npos);
  // Escapement is in tenths of a degree, counter-clockwise, while SVG turns clockwise, so 900
  // becomes -90 about the text's own point. Alignment 24 puts that point on the baseline, which is
  // why y stays 30.
  EXPECT_NE(p.svg.find(R"x( transform="rotate(-90 10 30)")x"), std::string::npos);
  p.svg.clear();
  draw_metafile_text(p, 0, 0, std::string("\x01 \t", 3));
  // A control character, a space and a tab leave nothing to see, so no text element is written.
  EXPECT_EQ(p.svg, "");
}

TEST(MetafileWmf, FramingAndRecords) {
  // Format tests.
  EXPECT_FALSE(convert_metafile_to_svg(Bytes(18, 1)));
  EXPECT_FALSE(convert_metafile_to_svg(Bytes{1, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  Bytes not_emf(100, 0);
  // Type 1 alone is not enough to be an EMF: the signature at byte 40 is missing.
  not_emf[0] = 1;
  EXPECT_FALSE(convert_metafile_to_svg(not_emf));

  auto plain = play(wmf_file({window(0, 0, 1000, 500)}));
  EXPECT_EQ(std::make_tuple(plain.x, plain.y, plain.width, plain.height), std::make_tuple(0.0f, 0.0f, 1000.0f, 500.0f));
  auto flipped = play(wmf_file({window(0, 0, 100, -50), wmf(0x041B, {10, 20, 0, 0})}));
  // A negative window height turns into a box from -50 with height 50, and the body is mirrored
  // about its centre, (50, -25).
  EXPECT_EQ(std::make_tuple(flipped.x, flipped.y, flipped.width, flipped.height), std::make_tuple(0.0f, -50.0f, 100.0f, 50.0f));
  EXPECT_EQ(flipped.body.rfind(R"x(<g transform="translate(50 -25) scale(1 -1) translate(-50 25)"><path d="M0 0L20 0L20 10L0 10Z")x", 0), 0u);

  Writer placeable;
  // A 22-byte placeable header with its corners swapped: left 100 and top 200 against right 0 and
  // bottom 0. The box is put in order as 100 x 200. Each use below copies the writer, so it stays
  // reusable.
  placeable.u32(0x9AC6CDD7).u16(0).i16(100).i16(200).i16(0).i16(0).u16(1440).u32(0).u16(0);
  auto boxed = play(Writer(placeable).bytes(wmf_file({window(0, 0, 1, 1)})).b);
  EXPECT_EQ(std::make_tuple(boxed.x, boxed.y, boxed.width, boxed.height), std::make_tuple(0.0f, 0.0f, 100.0f, 200.0f));
  auto empty = play(Writer(placeable).u8(0).b);  // 23 bytes: no room for records
  EXPECT_EQ(empty.body, "");
  // With a window of zero width and no placeable box there is no usable picture size, so
  // conversion is refused.
  EXPECT_FALSE(convert_metafile_to_svg(wmf_file({window(0, 0, 0, 50)})));

  // After a placeable header, a header size of 12 skips 24 bytes; one of 5 counts as 9.
  Bytes long_header = wmf_file({window(0, 0, 10, 10), wmf(0x041B, {1, 1, 0, 0})});
  long_header[2] = 12;
  // Header size 12 words is 24 bytes, so six filler bytes follow the usual 18. If they were not
  // skipped they would be read as the first record.
  long_header.insert(long_header.begin() + 18, 6, 0xEE);
  EXPECT_NE(play(Writer(placeable).bytes(long_header).b).body.find("<path"), std::string::npos);
  Bytes five = wmf_file({window(0, 0, 10, 10)});
  five[2] = 5;
  EXPECT_FALSE(convert_metafile_to_svg(five));  // without a placeable header the size must say 9
  // Here the 10 x 10 window sets the width, whereas the 1 x 1 window above gave way to the
  // placeable box.
  EXPECT_EQ(play(Writer(placeable).bytes(five).b).width, 10.0f);

  // SAVEDC twice, a pen in between; RESTOREDC pops one state whatever its count.
  auto restored = play(wmf_file({window(0, 0, 100, 100), wmf(0x02FA, {0, 3, 0, 0xFF, 0}), wmf(0x001E, {}),
                                 wmf(0x012D, {0}), wmf(0x001E, {}), wmf(0x02FA, {0, 5, 0, -256, 0}), wmf(0x012D, {1}),
                                 wmf(0x0127, {-2}), wmf(0x041B, {10, 10, 0, 0})}));
  // The second save was made with the red pen of width 3 selected. Popping one state from the
  // green pen returns to it; popping two would give the default black pen.
  EXPECT_NE(restored.body.find(R"(stroke="#ff0000" stroke-width="3")"), std::string::npos) << restored.body;

  // A record of 2 words ends playback; what came before stays.
  Bytes stopped = wmf_file({window(0, 0, 100, 100), wmf(0x041B, {10, 10, 0, 0})});
  Writer bad;
  bad.u32(2).u16(0x041B);
  stopped.insert(stopped.end() - 6, bad.b.begin(), bad.b.end());
  // The extra byte puts everything after the bad record out of step, so playback has to end there
  // and not try to resume.
  stopped.insert(stopped.end() - 6, 1, 0);
  EXPECT_EQ(play(stopped).body.find("<path"), 0u);

  // POLYPOLYGON: the second polygon runs past the record end.
  auto poly = play(wmf_file({window(0, 0, 100, 100), wmf(0x0538, {2, 3, 9, 0, 0, 10, 0, 10, 10})}));
  // The record promises polygons of 3 and 9 points but holds three points. The first is complete
  // and is drawn on its own.
  EXPECT_NE(poly.body.find(R"(d="M0 0L10 0L10 10Z")"), std::string::npos) << poly.body;

  // PATBLT: black without outline, the brush kept; an unknown operation draws nothing.
  auto blits = play(wmf_file({window(0, 0, 100, 100), wmf(0x061D, {0x0009, 0x0055, 5, 5, 0, 0}),
                              wmf(0x061D, {0x0042, 0x0000, 5, 5, 1, 1}), wmf(0x041B, {20, 20, 10, 10})}));
  EXPECT_NE(blits.body.find(R"(<path d="M1 1L6 1L6 6L1 6Z" fill="#000000" fill-rule="evenodd"/>)"), std::string::npos) << blits.body;
  EXPECT_NE(blits.body.find(R"(d="M10 10L20 10L20 20L10 20Z" fill="#ffffff")"), std::string::npos);

  // TEXTOUT with an odd length: y at 12, x at 14.
  auto text = play(wmf_file({window(0, 0, 100, 100), wmf(0x0521, {3, 0x6241, 0x63, 40, 30})}));
  // Characters are packed two to a word, low byte first: 0x6241 is "Ab", and the third shares its
  // word with a padding byte. The position comes after that padding.
  EXPECT_NE(text.body.find(R"(xml:space="preserve">Abc</text>)"), std::string::npos) << text.body;
  EXPECT_NE(text.body.find(R"(<text x="30" )"), std::string::npos) << text.body;

  // An empty face becomes Arial; A é from Latin-1 bytes.
  auto faces = play(wmf_file({window(0, 0, 100, 100), wmf(0x02FB, {-10, 0, 0, 0, 400, 0, 0, 0, 0}, {0x41, 0xE9, 0, 0x42}),
                              wmf(0x012D, {0}), wmf(0x0521, {1, 0x58, 10, 10})}));
  EXPECT_NE(faces.body.find("<text"), std::string::npos);
}

TEST(MetafileWmf, HostileRecordsStayBounded) {
  // 600,000 three-word records of no function, then a rectangle: playback stops at 500,000.
  Writer w;
  w.u16(1).u16(9).u16(0x300).u32(0).u16(0).u32(0).u16(0).bytes(window(0, 0, 10, 10));
  for (int i = 0; i < 600000; ++i) w.u32(3).u16(0x0201);
  w.bytes(wmf(0x041B, {5, 5, 0, 0}));
  // The window records come first, so the picture still has a size and converts; it just has no
  // body.
  EXPECT_EQ(play(w.b).body, "");
  // The same with 400,000 reaches the rectangle.
  Writer fewer;
  fewer.u16(1).u16(9).u16(0x300).u32(0).u16(0).u32(0).u16(0).bytes(window(0, 0, 10, 10));
  for (int i = 0; i < 400000; ++i) fewer.u32(3).u16(0x0201);
  fewer.bytes(wmf(0x041B, {5, 5, 0, 0}));
  EXPECT_NE(play(fewer.b).body.find("<path"), std::string::npos);
  // Counts far beyond the record.
  auto huge = play(wmf_file({window(0, 0, 10, 10), wmf(0x0324, {-1, 1, 2}), wmf(0x0538, {-1, -1, -1})}));
  // The count -1 reads as 65535 when unsigned. Output must be limited by what the record holds,
  // not by the count.
  EXPECT_LT(huge.body.size(), 1000u);
}

TEST(MetafileEmf, HeaderViewBoxes) {
  // A box of nullopt means the conversion must be refused. In the first case 1000 pixels over 250
  // mm is 4 per millimetre, so a frame from 1 mm to 26 mm starts at 4 and is 100 wide. A frame
  // with reversed corners falls back to the bounds, and the extreme bounds need arithmetic wider
  // than 32 bits.
  struct Case {
    EmfHeader header;
    std::optional<std::array<float, 4>> box;
  };
  const Case cases[] = {
      {{{0, 0, 0, 0}, {100, 200, 2600, 1200}, {1000, 500}, {250, 125}}, std::array<float, 4>{4, 8, 100, 40}},
      {{{0, 0, 0, 0}, {0, 0, 2540, 2540}, {1920, 1080}, {508, 286}}, std::array<float, 4>{0, 0, 96, 95.91608f}},
      {{{0, 0, 0, 0}, {0, 0, 1000, 500}, {0, 0}, {0, 0}}, std::array<float, 4>{0, 0, 37.8f, 18.9f}},
      {{{0, 0, 99, 49}, {100, 0, 0, 100}, {0, 0}, {0, 0}}, std::array<float, 4>{0, 0, 100, 50}},
      {{{10, 10, 5, 20}, {100, 0, 0, 100}, {0, 0}, {0, 0}}, std::nullopt},
      {{{INT32_MIN, 0, INT32_MAX, 10}, {INT32_MAX, 0, INT32_MIN, 100}, {0, 0}, {0, 0}}, std::array<float, 4>{-2147483648.0f, 0, 4294967296.0f, 11}},
  };
  for (const auto& c : cases) {
    auto svg = convert_metafile_to_svg(emf_file({}, c.header));
    // Compares presence first, so that *c.box below is read just when both sides have a value.
    ASSERT_EQ(svg.has_value(), c.box.has_value());
    if (!svg) continue;
    const std::array<float, 4> got{svg->x, svg->y, svg->width, svg->height};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got[i], (*c.box)[i]) << i;
  }
}

TEST(MetafileEmf, RecordsDrawTheirShapes) {
  auto body = [](const std::vector<Bytes>& records) { return play(emf_file(records)).body; };
  EXPECT_EQ(body({emf(59, {}), emf(27, i32s({10, 10})), emf(54, i32s({20, 10})), emf(54, i32s({20, 20})), emf(61, {}),
                  emf(60, {}), emf(62, i32s({0, 0, 0, 0}))}),
            R"(<path d="M10 10L20 10L20 20Z" fill="#ffffff" fill-rule="evenodd"/>)");
  // Stroking with no path recorded draws nothing.
  EXPECT_EQ(body({emf(64, i32s({0, 0, 0, 0}))}), "");
  // A bracket left open swallows later shapes until the next BEGINPATH.
  EXPECT_EQ(body({emf(59, {}), emf(67, {}), emf(43, i32s({0, 0, 5, 5})), emf(59, {}), emf(43, i32s({1, 1, 2, 2})),
                  emf(64, i32s({0, 0, 0, 0}))}),
            R"(<path d="M1 1L2 1L2 2L1 2Z" fill="none" stroke="#000000" stroke-width="1" stroke-linecap="round" stroke-linejoin="round" fill-rule="evenodd"/>)");

  // POLYLINETO after MOVETO, outside and inside a bracket.
  const Bytes polyline_to = emf(6, i32s({0, 0, 0, 0, 2, 5, 5, 6, 6}));
  EXPECT_NE(body({emf(27, i32s({1, 1})), polyline_to}).find(R"(d="M1 1L5 5L6 6")"), std::string::npos);
  // The path is stroked without an ENDPATH record, and the MOVETO point still starts the line.
  EXPECT_NE(body({emf(59, {}), emf(27, i32s({1, 1})), polyline_to, emf(64, {})}).find(R"(d="M1 1L5 5L6 6")"), std::string::npos);
  EXPECT_NE(body({emf(85, Writer().bytes(i32s({0, 0, 0, 0, 5})).i16(1).i16(1).i16(2).i16(2).i16(3).i16(3).i16(4).i16(4).i16(5).i16(5).b)})
                .find(R"(d="M1 1C2 2 3 3 4 4")"),
            std::string::npos);

  // POLYPOLYGON16 with counts 3 and 3 but a total of 5: the first polygon only.
  Writer pp;
  // Two polygons, a total of 5, then the two counts. All six points are present, but the total
  // leaves 2 for the second polygon, which needs 3, so it is dropped.
  pp.bytes(i32s({0, 0, 0, 0, 2, 5, 3, 3}));
  for (int i = 0; i < 6; ++i) pp.i16(static_cast<std::int16_t>(i)).i16(0);
  EXPECT_NE(body({emf(91, pp.b)}).find(R"(d="M0 0L1 0L2 0Z")"), std::string::npos);

  // RESTOREDC -2 after three saves brings back the second save's state.
  auto pen = [](std::uint32_t index, std::uint32_t colour) { return emf(38, Writer().u32(index).u32(0).i32(index + 1).i32(0).u32(colour).b); };
  // Pens are told apart by both colour and width, the width being index + 1, so the restored one
  // can be recognised in the output.
  auto select = [](std::uint32_t index) { return emf(37, Writer().u32(index).b); };
  const std::string restored =
      body({pen(0, 0xFF), pen(1, 0xFF00), pen(2, 0xFF0000), select(0), emf(33, {}), select(1), emf(33, {}), select(2),
            emf(33, {}), emf(34, i32s({-2})), emf(43, i32s({0, 0, 1, 1}))});
  EXPECT_NE(restored.find(R"(stroke="#00ff00" stroke-width="2")"), std::string::npos) << restored;
  // Restoring with nothing saved must leave the default state, seen here as the black outline.
  EXPECT_NE(body({emf(34, i32s({-1})), emf(43, i32s({0, 0, 1, 1}))}).find(R"(stroke="#000000")"), std::string::npos);

  // MODIFYWORLDTRANSFORM: a translation by 10 after a scale by 2 is 20 in mode 2, 10 in mode 3.
  auto world = [](std::uint32_t mode, std::uint32_t size) {
    Writer w;
    w.f32(1).f32(0).f32(0).f32(1).f32(10).f32(0).u32(mode);
    // Cuts the record to the size asked for. All fields take 36 bytes, so 32 leaves out the mode,
    // and the third check expects such a record to change nothing but to leave the earlier scale
    // working.
    Bytes fields(w.b.begin(), w.b.begin() + (size - 8));
    return emf(36, fields);
  };
  const Bytes scale = emf(35, Writer().f32(2).f32(0).f32(0).f32(2).f32(0).f32(0).b);
  EXPECT_NE(body({scale, world(2, 36), emf(43, i32s({0, 0, 1, 1}))}).find(R"(d="M20 0L22 0)"), std::string::npos);
  EXPECT_NE(body({scale, world(3, 36), emf(43, i32s({0, 0, 1, 1}))}).find(R"(d="M10 0L12 0)"), std::string::npos);
  EXPECT_NE(body({scale, world(2, 32), emf(43, i32s({0, 0, 1, 1}))}).find(R"(d="M0 0L2 0)"), std::string::npos);

  // EXTCREATEPEN with a null brush style is a null pen; DELETEOBJECT of a stock index does nothing.
  const Bytes null_pen = emf(95, Writer().u32(0).zeros(16).u32(0).u32(3).u32(1).u32(0xFF).b);
  // If deleting the stock index had touched the table, the null pen in slot 0 could be lost and
  // the polyline drawn.
  EXPECT_EQ(body({null_pen, select(0), emf(40, Writer().u32(0x80000004).b), emf(4, i32s({0, 0, 0, 0, 2, 0, 0, 5, 5}))}), "");

  // EXTTEXTOUTW whose string runs past the record: empty text, nothing drawn.
  Writer text;
  text.zeros(28).i32(5).i32(5).u32(4).u32(200);
  EXPECT_EQ(body({emf(84, text.b)}), "");
  Writer good;
  // String offsets count from the start of the record: 8 bytes of type and size, 44 of fields and
  // 8 of filler put the text at 60.
  good.zeros(28).i32(5).i32(5).u32(2).u32(60).zeros(8).u16('O').u16('k');
  EXPECT_NE(body({emf(84, good.b)}).find(">Ok</text>"), std::string::npos);

  // EXTCREATEFONTINDIRECTW reads its face at 104 bytes, not at 103.
  Writer font;
  font.u32(1).i32(-12).i32(0).i32(0).i32(0).u32(700).u8(0).u8(0).zeros(6);
  for (char c : std::string("Nonexistent Face")) font.u16(static_cast<std::uint8_t>(c));
  // Fills the fields up to 96 bytes, which with the type and size makes exactly 104, so with_font
  // can cut the record at either side of the limit.
  font.zeros(104 - 8 - font.b.size());
  auto with_font = [&](std::size_t size) {
    Bytes fields(font.b.begin(), font.b.begin() + (size - 8));
    return emf(82, fields);
  };
  EXPECT_NE(body({with_font(104), select(1), emf(84, good.b)}).find(R"( font-weight="700")"), std::string::npos);
  // A font record one byte short must not cost the text that follows it.
  EXPECT_NE(body({with_font(103), select(1), emf(84, good.b)}).find(">Ok</text>"), std::string::npos);

  // An EMR_COMMENT carrying EMF+ records is skipped whole.
  EXPECT_EQ(body({emf(70, Writer().u32(16).u32(0x2B464D45).u32(0x4001).u32(0).b)}), "");
}

TEST(MetafileEmf, HostileRecordsStayBounded) {
  // A poly-poly that claims 0xFFFFFFFF polygons of 0xFFFFFFFF points each finishes at once.
  Writer pp;
  pp.bytes(i32s({0, 0, 0, 0})).u32(0xFFFFFFFF).u32(0xFFFFFFFF);
  for (int i = 0; i < 8; ++i) pp.u32(0xFFFFFFFF);
  for (std::uint32_t type : {7u, 8u, 90u, 91u}) {
    auto svg = play(emf_file({emf(type, pp.b)}));
    // The short output shows that the claimed counts, read from a record of about 56 bytes, did
    // not turn into points.
    EXPECT_LT(svg.body.size(), 1000u);
  }
  // Poly records whose counts are far beyond the record.
  auto polys = play(emf_file({emf(3, i32s({0, 0, 0, 0, -1, 1, 1})), emf(86, i32s({0, 0, 0, 0, -1}))}));
  EXPECT_LT(polys.body.size(), 1000u);
  // A record under 8 bytes stops playback with what was drawn kept.
  Bytes cut = emf_file({emf(43, i32s({0, 0, 1, 1}))}, {}, false);
  Writer tiny;
  // A size of 4 is smaller than the type and size fields themselves, so there is no sound place to
  // look for the next record.
  tiny.u32(43).u32(4);
  cut.insert(cut.end(), tiny.b.begin(), tiny.b.end());
  Bytes after = emf(43, i32s({5, 5, 6, 6}));
  cut.insert(cut.end(), after.begin(), after.end());
  EXPECT_EQ(play(cut).body.find("<path"), 0u);
  // The rectangle after the bad record is valid in itself, so its absence shows that playback
  // stopped.
  EXPECT_EQ(play(cut).body.find("M5 5"), std::string::npos);
  // 600,000 eight-byte records stop at 500,000.
  std::vector<Bytes> many(600000, emf(18, {}));
  many.push_back(emf(43, i32s({0, 0, 1, 1})));
  EXPECT_EQ(play(emf_file(many)).body, "");
  // Bitmap ranges that wrap or run past the record are skipped.
  Writer blt;
  // The header range starts at 0xFFFFFFF0 with length 40, which wraps to 24 in 32 bits and would
  // look as if it fitted. The pixel range wraps to 8 in the same way.
  blt.zeros(16).i32(0).i32(0).i32(10).i32(10).u32(0xCC0020).zeros(36).u32(0xFFFFFFF0).u32(40).u32(0xFFFFFFF8).u32(16);
  EXPECT_EQ(play(emf_file({emf(76, blt.b)})).body, "");
  // A 65536 x 65536 bitmap is refused.
  Writer stretch;
  const Bytes huge = dib(65536, 65536, 24, 0, {});
  // The fixed fields end at byte 80, where the 40-byte bitmap header begins, and the pixels would
  // start at 120. The ranges are therefore valid, and the refusal comes from the bitmap's size.
  stretch.zeros(16).i32(0).i32(0).i32(0).i32(0).i32(1).i32(1).u32(80).u32(40).u32(120).u32(0).u32(0).u32(0xCC0020).i32(10).i32(10);
  stretch.bytes(huge);
  EXPECT_EQ(play(emf_file({emf(81, stretch.b)})).body, "");
}

}  // namespace
}  // namespace quorla

// EMF and WMF playback: the format told from the first bytes, the records played in file order into
// one MetafilePlayer, and the picture framed by its header (EMF) or its window (WMF).
#include "slides/metafile.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "slides/metafile_player.h"

namespace quorla {
namespace {

// The bytes of one record, from its start to its declared end.
RecordBytes record_at(std::span<const std::uint8_t> bytes, std::uint64_t start, std::uint64_t size) {
  // Nothing is checked here: both play loops test that the record ends within the bytes before
  // they call this, and subspan past the end would be undefined.
  return RecordBytes{bytes.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(size))};
}

// Corners run round the box from left/top, so a closed path over them gives the four sides. Left
// may exceed right and top may exceed bottom; the outline is then only traced the other way.
std::vector<MetafilePoint> box_points(double left, double top, double right, double bottom) {
  return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

std::span<const std::uint8_t> tail(const RecordBytes& r, std::uint64_t from) {
  // A start at or past the end yields an empty span, so callers can pass fixed offsets without
  // first checking the record's size.
  if (from >= r.size()) return {};
  return r.data.subspan(static_cast<std::size_t>(from));
}

// Bytes from `from` up to the first NUL or the end.
std::span<const std::uint8_t> up_to_nul(std::span<const std::uint8_t> bytes) {
  // When there is no NUL, find returns the end and the whole span is kept.
  auto nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes.first(static_cast<std::size_t>(nul - bytes.begin()));
}

// --- WMF ---

void play_wmf_text(MetafilePlayer& player, const RecordBytes& r, std::uint64_t x_at, std::uint64_t y_at,
                   std::uint64_t string_at, std::uint64_t length) {
  // The slice is empty-handed when the string would run past the record. The text is then empty,
  // and draw_metafile_text writes nothing for it.
  auto bytes = r.slice(string_at, length);
  const std::string text = bytes ? decode_latin1_bytes(*bytes) : std::string();
  draw_metafile_text(player, r.i16(x_at), r.i16(y_at), text);
}

// min_words is the smallest record size in 16-bit words, while first is a byte offset, that of the
// source height. With first = 10 the source fields take bytes 10 to 17, the destination 18 to 25,
// and the bitmap starts at 26.
void play_wmf_bitmap(MetafilePlayer& player, const RecordBytes& r, std::uint64_t min_words, std::uint64_t first,
                     bool with_source) {
  if (r.size() < 2 * min_words) return;
  if (!with_source) {
    // DIBBITBLT: height 14, width 16, y 18, x 20; bitmap from 22.
    draw_metafile_bitmap(player, tail(r, 22), r.i16(20), r.i16(18), r.i16(16), r.i16(14), std::nullopt);
    return;
  }
  // source height, width, y, x, then height, width, y, x from `first`; the bitmap after them.
  const DibSourceArea source{r.i16(first + 6), r.i16(first + 4), r.i16(first + 2), r.i16(first)};
  draw_metafile_bitmap(player, tail(r, first + 16), r.i16(first + 14), r.i16(first + 12), r.i16(first + 10),
                       r.i16(first + 8), source);
}

// Offsets count from the record's start: four bytes of size and two of function, so parameters
// begin at 6. They are stored last argument first, which is why y is read from a lower offset than
// x. The three reference parameters carry the window out to play_wmf_records, which frames the
// picture with it after the last record.
void play_wmf_record(MetafilePlayer& player, const RecordBytes& r, std::uint16_t function, bool& window_set,
                     MetafilePoint& window_org, MetafilePoint& window_ext) {
  MetafileDcState& dc = player.dc;
  switch (function) {
    case 0x001E: player.saved_states.push_back(dc); break;
    // One state is popped whatever count the record carries.
    case 0x0127: restore_metafile_states(player, 1); break;
    case 0x0106: dc.fill_rule = r.u16(6) == 2 ? "nonzero" : "evenodd"; break;
    case 0x012E: dc.text_align = r.u16(6); break;
    case 0x0209: dc.text_colour = r.u32(6); break;
    case 0x020B:
    case 0x020C:
      // Either record copies both halves of the window out of the dc. A later restore changes the
      // dc but not these copies, so the frame follows the last window record played.
      if (function == 0x020B) dc.window_org = {r.i16(8), r.i16(6)};
      else dc.window_ext = {r.i16(8), r.i16(6)};
      window_set = true;
      window_org = dc.window_org;
      window_ext = dc.window_ext;
      break;
    case 0x0214: dc.position = {r.i16(8), r.i16(6)}; break;
    case 0x0213: {
      // The line starts at the current position and then moves it to its end, so successive
      // records of this kind form a connected line.
      const MetafilePoint to{r.i16(8), r.i16(6)};
      write_metafile_path_style(player, write_metafile_poly_path(player, {dc.position, to}, false), false, true);
      player.dc.position = to;
      break;
    }
    case 0x0324:
    case 0x0325: {
      // The declared count is cut to the points that fit after the 8-byte head. A 20-byte record
      // has room for (20 - 8) / 4 = 3 points, so a declared 100 becomes 3.
      const std::uint64_t room = r.size() >= 8 ? (r.size() - 8) / 4 : 0;
      const std::uint64_t count = std::min<std::uint64_t>(r.u16(6), room);
      const bool polygon = function == 0x0324;
      write_metafile_path_style(player, write_metafile_poly_path(player, read_points16(r.data, 8, 0, count), polygon),
                                polygon, true);
      break;
    }
    case 0x0538: {
      // The k point counts come first and the points of all polygons follow them. With k = 2 the
      // counts are at 8 and 10 and the points start at 12.
      const std::uint64_t k = r.u16(6);
      std::uint64_t offset = 8 + 2 * k;
      std::string d;
      for (std::uint64_t i = 0; i < k; ++i) {
        const std::uint64_t count = r.u16(8 + 2 * i);
        // The offset is tested before it is subtracted, as the unsigned difference would otherwise
        // wrap. A polygon that does not fit ends the list, and those before it are still drawn.
        if (offset > r.size() || count * 4 > r.size() - offset) break;
        d += write_metafile_poly_path(player, read_points16(r.data, offset, 0, count), true);
        offset += count * 4;
      }
      // All polygons go into one path, so the fill rule works across them and an inner polygon can
      // cut a hole in an outer one.
      write_metafile_path_style(player, d, true, true);
      break;
    }
    case 0x041B:
      // Bottom, right, top and left are stored in that order from byte 6, so they are read
      // backwards to give left, top, right, bottom.
      write_metafile_path_style(player, write_metafile_poly_path(player, box_points(r.i16(12), r.i16(10), r.i16(8), r.i16(6)), true),
                                true, true);
      break;
    case 0x061C:
      write_metafile_path_style(
          player, draw_metafile_round_rect(player, r.i16(16), r.i16(14), r.i16(12), r.i16(10), r.i16(8), r.i16(6)), true,
          true);
      break;
    case 0x0418:
      write_metafile_path_style(player, draw_metafile_ellipse(player, r.i16(12), r.i16(10), r.i16(8), r.i16(6)), true, true);
      break;
    case 0x061D: {
      const std::uint32_t rop = r.u32(6);
      const double h = r.i16(10), w = r.i16(12), y = r.i16(14), x = r.i16(16);
      // The brush is swapped only for this rectangle. Two raster operations force black or white,
      // a third uses the selected brush, and any other leaves the switch here, before the brush
      // has been touched.
      const MetafileObject saved = dc.brush;
      if (rop == 0x00000042) dc.brush = MetafileObject::brush(0, 0);
      else if (rop == 0x00FF0062) dc.brush = MetafileObject::brush(0, 0xFFFFFF);
      else if (rop != 0x00F00021) break;
      write_metafile_path_style(player, write_metafile_poly_path(player, box_points(x, y, x + w, y + h), true), true, false);
      player.dc.brush = saved;
      break;
    }
    case 0x0521: {
      const std::uint64_t length = r.u16(6);
      // The string is padded to an even length, and y and x come after the padding. A length of 5
      // takes 6 bytes from offset 8, so y is at 14 and x at 16.
      const std::uint64_t padded = length + (length & 1);
      play_wmf_text(player, r, 10 + padded, 8 + padded, 8, length);
      break;
    }
    case 0x0A32: {
      // When either of these option bits is set, an 8-byte rectangle stands between the options
      // and the string, which moves the string from 14 to 22.
      const std::uint16_t options = r.u16(12);
      play_wmf_text(player, r, 8, 6, (options & 6) ? 22 : 14, r.u16(10));
      break;
    }
    case 0x0940: play_wmf_bitmap(player, r, 18, 0, false); break;
    case 0x0B41: play_wmf_bitmap(player, r, 20, 10, true); break;
    case 0x0F43: play_wmf_bitmap(player, r, 14, 12, true); break;
    // WMF creation records carry no index: each object takes the lowest free slot, and later
    // records refer to it by that slot. Hence at_index is false for every object created in this
    // function.
    case 0x02FA: add_metafile_object(player, MetafileObject::pen(r.u16(6), r.i16(8), r.u32(12)), false, 0); break;
    case 0x02FC: add_metafile_object(player, MetafileObject::brush(r.u16(6), r.u32(8)), false, 0); break;
    case 0x02FB: {
      // Fields the record does not set keep the default font's values. The face name runs from
      // byte 24 to its NUL, and an empty name falls back to Arial.
      MetafileObject font = MetafileObject::default_font();
      font.height = r.i16(6);
      font.escapement = r.i16(10);
      font.weight = r.i16(14);
      font.italic = r.u8(16) != 0;
      font.underline = r.u8(17) != 0;
      font.face = decode_latin1_bytes(up_to_nul(tail(r, 24)));
      if (font.face.empty()) font.face = "Arial";
      add_metafile_object(player, std::move(font), false, 0);
      break;
    }
    // The pattern of these brushes is not read; a solid mid grey is used in its place.
    case 0x0142:
    case 0x01F9: add_metafile_object(player, MetafileObject::brush(0, 0x808080), false, 0); break;
    // These objects are not interpreted, but they must still take a slot. Without it, each object
    // created later would land one slot too low and be selected under the wrong number.
    case 0x00F7:
    case 0x06FF: add_metafile_object(player, MetafileObject{}, false, 0); break;
    case 0x012D: select_metafile_object(player, r.u16(6)); break;
    case 0x01F0: delete_metafile_object(player, r.u16(6)); break;
    default: break;
  }
}

// --- EMF ---

void play_emf_poly(MetafilePlayer& player, const RecordBytes& r, std::uint32_t type) {
  // Types 2 to 6 hold 32-bit coordinates and 85 to 89 are the same five shapes with 16-bit ones.
  // Both are reduced to one kind below, so each shape is written once.
  const bool wide = type >= 2 && type <= 6;
  const std::uint64_t s = r.size();
  const std::uint64_t declared = s >= 28 ? r.u32(24) : 0;
  // The count is limited to what the record holds. In a 60-byte record 32 bytes remain after the
  // head, which is 4 wide points or 8 narrow ones.
  const std::uint64_t room = s >= 28 ? (s - 28) / (wide ? 8 : 4) : 0;
  const std::uint64_t count = std::min(declared, room);
  auto points = wide ? read_points32(r.data, 28, 0, count) : read_points16(r.data, 28, 0, count);
  // The cases below call front() and back(), which need at least one point.
  if (points.empty()) return;
  MetafileDcState& dc = player.dc;
  const std::uint32_t kind = wide ? type : type - 83;  // 85..89 -> 2..6
  switch (kind) {
    case 3:
    case 4: {
      const bool polygon = kind == 3;
      write_metafile_path_style(player, write_metafile_poly_path(player, points, polygon), polygon, true);
      break;
    }
    case 6: {
      std::vector<MetafilePoint> list;
      // Outside an open path the line must begin at the current position. Inside one, the
      // collected path already ends there, so the position is left out and the leading M is turned
      // into L below to continue the same subpath.
      if (!player.open_path) list.push_back(dc.position);
      list.insert(list.end(), points.begin(), points.end());
      std::string d = write_metafile_poly_path(player, list, false);
      if (player.open_path && !d.empty()) d[0] = 'L';
      write_metafile_path_style(player, d, false, true);
      player.dc.position = points.back();
      break;
    }
    case 2:
    case 5: {
      // Kind 5 starts from the current position and uses every point for curves, while kind 2
      // takes its first point as the start. In an open path kind 5 writes no M, because that would
      // break the subpath.
      const bool to = kind == 5;
      const MetafilePoint start = to ? dc.position : points.front();
      std::string d;
      if (!(to && player.open_path)) d = "M" + format_metafile_point(player, start.first, start.second);
      const std::size_t first = to ? 0 : 1;
      // Each curve takes three points, two controls and an end. Leftover points that do not fill a
      // triple are not drawn: 9 points of kind 2 give the start, two curves and two unused points.
      for (std::size_t i = first; i + 3 <= points.size(); i += 3) {
        d += "C" + format_metafile_point(player, points[i].first, points[i].second) + " " +
             format_metafile_point(player, points[i + 1].first, points[i + 1].second) + " " +
             format_metafile_point(player, points[i + 2].first, points[i + 2].second);
      }
      write_metafile_path_style(player, d, false, true);
      player.dc.position = points.back();
      break;
    }
    default: break;
  }
}

// After the bounds come the number of polygons at 24, the total number of points at 28, one count
// per polygon from 32, and then the points of all of them.
void play_emf_poly_poly(MetafilePlayer& player, const RecordBytes& r, std::uint32_t type) {
  const std::uint64_t s = r.size();
  const std::uint64_t polygons = s >= 28 ? r.u32(24) : 0;
  const std::uint64_t total = s >= 32 ? r.u32(28) : 0;
  const bool wide = type == 7 || type == 8;
  const std::uint64_t point_size = wide ? 8 : 4;
  const bool closed = type == 8 || type == 91;
  // The points start behind the whole array of counts. With two polygons the counts are at 32 and
  // 36 and the points start at 40.
  std::uint64_t offset = 32 + 4 * polygons;
  std::uint64_t running = 0;
  std::string d;
  // At most 10000 polygons are played. A count read past the record's end is 0 and adds nothing to
  // the path.
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(polygons, 10000); ++i) {
    const std::uint64_t count = r.u32(32 + 4 * i);
    running += count;
    // Once the counts add up to more than the declared total, that polygon and the ones after it
    // are left out.
    if (running > total) break;
    // The points of each polygon stop at the record end: a count from the file never sizes a list.
    const std::uint64_t room = offset < s ? (s - offset) / point_size : 0;
    const std::uint64_t taken = std::min(count, room);
    auto points = wide ? read_points32(r.data, offset, 0, taken) : read_points16(r.data, offset, 0, taken);
    d += write_metafile_poly_path(player, points, closed);
    // A shortened polygon means the record is used up, so it is written with the points it has and
    // the loop ends.
    if (taken < count) break;
    offset += count * point_size;
  }
  write_metafile_path_style(player, d, closed, true);
}

void play_emf_bitmap(MetafilePlayer& player, const RecordBytes& r, std::uint32_t type) {
  const std::uint64_t s = r.size();
  // An EMF record keeps the bitmap's header and its pixel bytes at separate offsets, while the
  // decoder expects them back to back. This joins the two, and gives nothing if either runs past
  // the record.
  auto dib_of = [&](std::uint64_t off_bmi, std::uint64_t cb_bmi, std::uint64_t off_bits,
                    std::uint64_t cb_bits) -> std::optional<std::vector<std::uint8_t>> {
    auto header = r.slice(off_bmi, cb_bmi);
    auto bits = r.slice(off_bits, cb_bits);
    if (!header || !bits) return std::nullopt;
    std::vector<std::uint8_t> bitmap(header->begin(), header->end());
    bitmap.insert(bitmap.end(), bits->begin(), bits->end());
    return bitmap;
  };
  if (type == 81) {
    auto bitmap = dib_of(r.u32(48), r.u32(52), r.u32(56), r.u32(60));
    if (!bitmap) return;
    // This type has its source area before the bitmap offsets and its destination size after them,
    // at 72 and 76, so it shares no layout with the other two.
    const DibSourceArea source{r.i32(32), r.i32(36), r.i32(40), r.i32(44)};
    draw_metafile_bitmap(player, *bitmap, r.i32(24), r.i32(28), r.i32(72), r.i32(76), source);
    return;
  }
  // The destination box and the raster operation take the bytes up to 44; without them there is
  // nothing to draw.
  if (s < 44) return;
  const double x = r.i32(24), y = r.i32(28), w = r.i32(32), h = r.i32(36);
  const std::uint32_t rop = r.u32(40);
  // A non-zero header size at 88 says that the record carries a bitmap. The size test makes sure
  // that field is really there; shorter records are treated as plain fills.
  if (s >= 92 && r.u32(88) != 0) {
    auto bitmap = dib_of(r.u32(84), r.u32(88), r.u32(92), r.u32(96));
    if (!bitmap) return;
    draw_metafile_bitmap(player, *bitmap, x, y, w, h, std::nullopt);
    return;
  }
  // Without a bitmap only this raster operation paints: it fills the box with the selected brush
  // and draws no outline. Other operations write nothing.
  if (rop == 0x00F00021) {
    write_metafile_path_style(player, write_metafile_poly_path(player, box_points(x, y, x + w, y + h), true), true, false);
  }
}

void play_emf_text(MetafilePlayer& player, const RecordBytes& r, bool wide) {
  // The count is in characters, so wide text takes twice as many bytes, and the offset is measured
  // from the start of the record.
  const std::uint64_t count = r.u32(44), offset = r.u32(48);
  auto bytes = r.slice(offset, wide ? 2 * count : count);
  std::string text;
  if (bytes) text = wide ? decode_utf16_bytes(*bytes) : decode_latin1_bytes(*bytes);
  draw_metafile_text(player, r.i32(36), r.i32(40), text);
}

void play_emf_font(MetafilePlayer& player, const RecordBytes& r) {
  MetafileObject font = MetafileObject::default_font();
  font.height = static_cast<float>(r.i32(12));
  font.escapement = static_cast<float>(r.i32(20));
  font.weight = static_cast<std::int32_t>(r.u32(28));
  font.italic = r.u8(32) != 0;
  font.underline = r.u8(33) != 0;
  // The default Arial is cleared first, so a record too short to hold a name leaves the face
  // empty.
  font.face.clear();
  // The name field is 64 bytes from 40, and 40 + 64 = 104. This test is what guarantees that the
  // slice below has a value to dereference. The name ends at its first NUL, or fills the field if
  // there is none.
  if (r.size() >= 104) {
    std::string face = decode_utf16_bytes(*r.slice(40, 64));
    font.face = face.substr(0, face.find('\0'));
  }
  add_metafile_object(player, std::move(font), true, r.u32(8));
}

// Modes 2 and 3 differ in order: 2 applies x before w, 3 applies w before x. If w doubles and x
// shifts by 10, mode 2 gives a shift of 20 and mode 3 a shift of 10. Each product is built
// completely before it is assigned, so it reads the old w throughout.
void modify_world(MetafileWorld& w, const MetafileWorld& x, std::uint32_t mode) {
  switch (mode) {
    case 1: w = MetafileWorld{}; break;
    case 2:
      w = MetafileWorld{x.m11 * w.m11 + x.m12 * w.m21, x.m11 * w.m12 + x.m12 * w.m22, x.m21 * w.m11 + x.m22 * w.m21,
                        x.m21 * w.m12 + x.m22 * w.m22, x.dx * w.m11 + x.dy * w.m21 + w.dx, x.dx * w.m12 + x.dy * w.m22 + w.dy};
      break;
    case 3:
      w = MetafileWorld{w.m11 * x.m11 + w.m12 * x.m21, w.m11 * x.m12 + w.m12 * x.m22, w.m21 * x.m11 + w.m22 * x.m21,
                        w.m21 * x.m12 + w.m22 * x.m22, w.dx * x.m11 + w.dy * x.m21 + x.dx, w.dx * x.m12 + w.dy * x.m22 + x.dy};
      break;
    case 4: w = x; break;
    default: break;
  }
}

// The six floats stand at 8 to 31 in the order of the struct's fields. In a modify record the mode
// follows them at 32, which is why that case asks for 36 bytes.
MetafileWorld world_at(const RecordBytes& r) {
  return MetafileWorld{r.f32(8), r.f32(12), r.f32(16), r.f32(20), r.f32(24), r.f32(28)};
}

// Returns false at EMR_EOF.
bool play_emf_record(MetafilePlayer& player, const RecordBytes& r, std::uint32_t type) {
  MetafileDcState& dc = player.dc;
  switch (type) {
    case 14: return false;
    case 9: dc.window_ext = {r.i32(8), r.i32(12)}; break;
    case 10: dc.window_org = {r.i32(8), r.i32(12)}; break;
    case 11: dc.viewport_ext = {r.i32(8), r.i32(12)}; break;
    case 12: dc.viewport_org = {r.i32(8), r.i32(12)}; break;
    case 17: dc.map_mode = r.u32(8); break;
    case 19: dc.fill_rule = r.i32(8) == 2 ? "nonzero" : "evenodd"; break;
    case 22: dc.text_align = r.u32(8); break;
    case 24: dc.text_colour = r.u32(8); break;
    case 27:
      dc.position = {r.i32(8), r.i32(12)};
      // Inside an open path a move must also start a new subpath, or the next line would be joined
      // to the previous figure.
      if (player.open_path) *player.open_path += "M" + format_metafile_point(player, dc.position.first, dc.position.second);
      break;
    case 54: {
      const MetafilePoint to{r.i32(8), r.i32(12)};
      // An open path is extended by a bare L, keeping move and lines in one subpath that a later Z
      // can close. Outside a path each line is written as an element of its own from the current
      // position.
      if (player.open_path) {
        *player.open_path += "L" + format_metafile_point(player, to.first, to.second);
      } else {
        write_metafile_path_style(player, write_metafile_poly_path(player, {dc.position, to}, false), false, true);
      }
      player.dc.position = to;
      break;
    }
    case 33: player.saved_states.push_back(dc); break;
    case 34: {
      const std::int32_t v = r.i32(8);
      // A negative value counts back from the newest saved state, so -3 pops three; anything else
      // pops one. The negation is done in 64 bits because the most negative 32-bit value has no
      // positive counterpart.
      restore_metafile_states(player, v < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(v)) : 1);
      break;
    }
    case 35: dc.world = world_at(r); break;
    case 36:
      if (r.size() >= 36) modify_world(dc.world, world_at(r), r.u32(32));
      break;
    case 37: select_metafile_object(player, r.u32(8)); break;
    case 40: delete_metafile_object(player, r.u32(8)); break;
    case 38: add_metafile_object(player, MetafileObject::pen(r.u32(12), static_cast<float>(r.i32(16)), r.u32(24)), true, r.u32(8)); break;
    case 95: {
      // Brush style 1 means that the pen draws nothing, so it is turned into pen style 5, for
      // which the path writer leaves out the stroke.
      const std::uint32_t style = r.u32(36) == 1 ? 5 : r.u32(28);
      add_metafile_object(player, MetafileObject::pen(style, static_cast<float>(r.u32(32)), r.u32(40)), true, r.u32(8));
      break;
    }
    case 39: add_metafile_object(player, MetafileObject::brush(r.u32(12), r.u32(16)), true, r.u32(8)); break;
    case 93:
    case 94: add_metafile_object(player, MetafileObject::brush(0, 0x808080), true, r.u32(8)); break;
    case 82: play_emf_font(player, r); break;
    case 43:
      write_metafile_path_style(player, write_metafile_poly_path(player, box_points(r.i32(8), r.i32(12), r.i32(16), r.i32(20)), true),
                                true, true);
      break;
    case 44:
      write_metafile_path_style(
          player, draw_metafile_round_rect(player, r.i32(8), r.i32(12), r.i32(16), r.i32(20), r.i32(24), r.i32(28)), true, true);
      break;
    case 42:
      write_metafile_path_style(player, draw_metafile_ellipse(player, r.i32(8), r.i32(12), r.i32(16), r.i32(20)), true, true);
      break;
    case 2: case 3: case 4: case 5: case 6:
    case 85: case 86: case 87: case 88: case 89: play_emf_poly(player, r, type); break;
    case 7: case 8: case 90: case 91: play_emf_poly_poly(player, r, type); break;
    // From here until a fill or stroke record, shapes are collected instead of drawn. A path still
    // open at this point is discarded.
    case 59: player.open_path = std::string(); break;
    case 61:
      if (player.open_path) *player.open_path += "Z";
      break;
    case 62:
    case 63:
    case 64:
      if (player.open_path) {
        // The path is taken out and closed before it is written. While open_path is set,
        // write_metafile_path_style only appends to it, so nothing would reach the SVG. Type 62
        // fills, 64 strokes and 63 does both, with the pen and brush selected at this moment.
        std::string d = std::move(*player.open_path);
        player.open_path.reset();
        write_metafile_path_style(player, d, type != 64, type != 62);
      }
      break;
    case 83:
    case 84: play_emf_text(player, r, type == 84); break;
    case 76:
    case 77:
    case 81: play_emf_bitmap(player, r, type); break;
    default: break;
  }
  return true;
}

}  // namespace

std::optional<MetafileSvg> play_emf_records(std::span<const std::uint8_t> bytes) {
  const RecordBytes header{bytes};
  // Used when the header gives no usable device size; 3.78 pixels per millimetre is about 96 per
  // inch.
  MetafilePoint px_per_mm{3.78, 3.78};
  const std::int32_t device_cx = header.i32(72), device_cy = header.i32(76);
  const std::int32_t mm_cx = header.i32(80), mm_cy = header.i32(84);
  // All four must be positive, as they are divided. A device 1000 pixels and 250 mm wide gives 4
  // pixels per mm.
  if (device_cx > 0 && device_cy > 0 && mm_cx > 0 && mm_cy > 0) {
    px_per_mm = {static_cast<double>(device_cx) / mm_cx, static_cast<double>(device_cy) / mm_cy};
  }
  // Differences of two 32-bit values are taken in 64 bits: no wrap can pass the tests below.
  const std::int64_t frame_left = header.i32(24), frame_top = header.i32(28);
  const std::int64_t frame_right = header.i32(32), frame_bottom = header.i32(36);
  // The frame is in hundredths of a millimetre. At 4 pixels per mm, a frame from 0 to 5000 is 50
  // mm, or 200 pixels wide.
  const double w = static_cast<double>(frame_right - frame_left) / 100 * px_per_mm.first;
  const double h = static_cast<double>(frame_bottom - frame_top) / 100 * px_per_mm.second;
  MetafileSvg result;
  if (w > 0 && h > 0) {
    result.x = static_cast<float>(static_cast<double>(frame_left) / 100 * px_per_mm.first);
    result.y = static_cast<float>(static_cast<double>(frame_top) / 100 * px_per_mm.second);
    result.width = static_cast<float>(w);
    result.height = static_cast<float>(h);
  } else {
    // Without a usable frame the bounds serve instead. Their right and bottom edges are inclusive,
    // hence the + 1: bounds from 0 to 99 are 100 wide.
    const std::int64_t left = header.i32(8), top = header.i32(12), right = header.i32(16), bottom = header.i32(20);
    result.x = static_cast<float>(left);
    result.y = static_cast<float>(top);
    result.width = static_cast<float>(right - left + 1);
    result.height = static_cast<float>(bottom - top + 1);
  }
  if (!(result.width > 0) || !(result.height > 0)) return std::nullopt;

  MetafilePlayer player;
  // Both fields must be set before the first record is played, since the mapping scale, stock
  // objects and default pen width depend on them.
  player.emf_mode = true;
  player.px_per_mm = px_per_mm;
  const std::uint64_t n = bytes.size();
  std::uint64_t t = 0, played = 0;
  while (t + 8 <= n && played < kMaxMetafileRecords) {
    const std::uint32_t type = header.u32(t);
    const std::uint64_t s = header.u32(t + 4);
    // A record cannot be smaller than its own type and size fields, and a size of 0 would keep the
    // loop in place. A bad size ends playback, but what has been drawn so far is returned.
    if (s < 8 || t + s > n) break;
    ++played;
    if (!play_emf_record(player, record_at(bytes, t, s), type)) break;
    t += s;
  }
  result.body = std::move(player.svg);
  result.bitmap_pixels = player.bitmap_pixels;
  return result;
}

std::optional<MetafileSvg> play_wmf_records(std::span<const std::uint8_t> bytes, bool placeable) {
  const RecordBytes all{bytes};
  const std::uint64_t n = bytes.size();
  MetafilePlayer player;
  std::optional<MetafileSvg> placeable_box;
  if (placeable) {
    // The corners may come in either order, so the smaller one becomes the origin and the distance
    // the size.
    const std::int64_t left = all.i16(6), top = all.i16(8), right = all.i16(10), bottom = all.i16(12);
    placeable_box = MetafileSvg{{}, static_cast<float>(std::min(left, right)), static_cast<float>(std::min(top, bottom)),
                                static_cast<float>(std::llabs(right - left)), static_cast<float>(std::llabs(bottom - top))};
  }
  const std::uint64_t b = placeable ? 22 : 0;
  // The header states its own length in words, with 9 as the least accepted. With the 22-byte
  // placeable header in front and 9 words, records start at 22 + 18 = 40.
  const std::uint64_t header_words = b + 4 <= n ? std::max<std::uint64_t>(all.u16(b + 2), 9) : 9;
  std::uint64_t t = b + 2 * header_words, played = 0;
  bool window_set = false;
  MetafilePoint window_org{0, 0}, window_ext{1, 1};
  while (t + 6 <= n && played < kMaxMetafileRecords) {
    const std::uint64_t s = all.u32(t);
    const std::uint16_t function = all.u16(t + 4);
    // WMF sizes count 16-bit words, and the smallest record is 3 words: size and function.
    // Function 0 marks the end.
    if (s < 3 || t + 2 * s > n) break;
    ++played;
    if (function == 0x0000) break;
    play_wmf_record(player, record_at(bytes, t, 2 * s), function, window_set, window_org, window_ext);
    t += 2 * s;
  }

  MetafileSvg result;
  result.body = std::move(player.svg);
  result.bitmap_pixels = player.bitmap_pixels;
  const auto [x0, y0] = window_org;
  const auto [W, H] = window_ext;
  // The window frames the picture if a record set it to something other than zero or 1 by 1.
  // Otherwise the placeable box does, and with neither there is no frame and no result.
  if (window_set && W != 0 && H != 0 && !(W == 1 && H == 1)) {
    const double xmin = std::min(x0, x0 + W), xmax = std::max(x0, x0 + W);
    const double ymin = std::min(y0, y0 + H), ymax = std::max(y0, y0 + H);
    result.x = static_cast<float>(xmin);
    result.y = static_cast<float>(ymin);
    result.width = static_cast<float>(xmax - xmin);
    result.height = static_cast<float>(ymax - ymin);
    // WMF points are written without any mapping, so a negative extent is applied here by
    // mirroring the whole body about the frame's centre. With a y origin of 100 and H = -100 the
    // frame runs from 0 to 100 and a point at y = 10 moves to 90.
    if (W < 0 || H < 0) {
      const float cx = static_cast<float>((xmin + xmax) / 2), cy = static_cast<float>((ymin + ymax) / 2);
      result.body = fmt::format(R"svg(<g transform="translate({} {}) scale({} {}) translate({} {})">{}</g>)svg",
                                format_metafile_number(cx), format_metafile_number(cy), W < 0 ? -1 : 1, H < 0 ? -1 : 1,
                                format_metafile_number(-cx), format_metafile_number(-cy), result.body);
    }
  } else if (placeable_box) {
    result.x = placeable_box->x;
    result.y = placeable_box->y;
    result.width = placeable_box->width;
    result.height = placeable_box->height;
  } else {
    return std::nullopt;
  }
  if (!(result.width > 0) || !(result.height > 0)) return std::nullopt;
  return result;
}

std::optional<MetafileSvg> convert_metafile_to_svg(std::span<const std::uint8_t> bytes) {
  const RecordBytes all{bytes};
  const std::uint64_t n = bytes.size();
  // A first value of 1 settles the choice, and WMF need not be tried: a plain WMF starts with a
  // 16-bit 1 or 2 followed by a 16-bit 9, which never reads as 1 in 32 bits.
  if (n >= 89 && all.u32(0) == 1) {
    if (all.u32(40) == 0x464D4520) return play_emf_records(bytes);
    return std::nullopt;
  }
  const bool plain = (all.u16(0) == 1 || all.u16(0) == 2) && all.u16(2) == 9;
  if (n >= 23 && all.u32(0) == 0x9AC6CDD7) return play_wmf_records(bytes, true);
  if (n >= 19 && plain) return play_wmf_records(bytes, false);
  return std::nullopt;
}

}  // namespace quorla

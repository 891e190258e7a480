// RAR4 and RAR5 header scanning.
#include "data/rar_scan.h"

#include <sys/stat.h>

#include <cstring>

#include <fmt/format.h>
#include <zlib.h>

#include "base/path_text.h"
#include "formats/byte_io.h"
#include "data/rar.h"
#include "data/text.h"

namespace quorla {
namespace {

// Builds one entry list for a whole RAR volume set by reading headers and jumping over the packed
// data. scan_rar opens each volume, picks the RAR4 or RAR5 scanner by signature, and lets it
// append to the shared RarScan. add_entry joins the pieces of a file split across volumes, which
// relies on volumes being scanned in order. Each scanner returns a VolumeEnd, from which scan_rar
// decides whether to go on and how next_rar_volume should form the next name. The limits here
// bound the entries, header size and volumes that damaged input can demand.
constexpr std::size_t kMaxEntries = 1'000'000;
constexpr std::uint64_t kMaxRar5Header = 2u << 20;
constexpr int kMaxVolumes = 10000;

// A bounded view with checked little-endian and variable-length reads.
struct Cursor {
  const std::uint8_t* p;
  std::size_t n, at = 0;
  // Once false it stays false and later reads give 0 or an empty view, so callers can read several
  // fields and test ok once.
  bool ok = true;

  std::uint64_t le(std::size_t bytes) {
    // at never passes n, so the subtraction cannot wrap; at + bytes is avoided because it could
    // overflow for a huge length.
    if (!ok || n - at < bytes) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[at + i]) << (8 * i);
    at += bytes;
    return v;
  }
  // Seven bits per byte, lowest first, with the top bit meaning more follow: 0x85 0x01 gives 5 +
  // (1 << 7) = 133. After ten bytes without an end the read fails.
  std::uint64_t vint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (!ok || at >= n) break;
      std::uint8_t b = p[at++];
      if (shift < 64) v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
    ok = false;
    return 0;
  }
  std::string_view bytes(std::uint64_t len) {
    if (!ok || n - at < len) {
      ok = false;
      return {};
    }
    std::string_view s(reinterpret_cast<const char*>(p + at), static_cast<std::size_t>(len));
    at += static_cast<std::size_t>(len);
    return s;
  }
};

// stat follows links, so a link to a regular file counts, while a directory or a failed stat does
// not.
bool is_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct VolumeEnd {
  bool next_announced = false;
  // Only the RAR4 main header changes this, so RAR5 volumes are looked up by number.
  bool new_numbering = true;
};

// Adds an entry or, for the continuation of a split one, grows the entry before it.
Status add_entry(RarScan& scan, RarScannedEntry e, std::size_t volume) {
  e.last_volume = volume;
  // A piece packed to 100 bytes and marked as split after, followed by one of 50 marked as split
  // before, becomes a single entry of 150. The first piece's name and unpacked size stay. A
  // continuation with no open entry before it, as when the set is opened at a later volume, is
  // listed as an entry of its own.
  if ((e.flags & unrar::kFlagSplitBefore) && !scan.entries.empty() &&
      (scan.entries.back().flags & unrar::kFlagSplitAfter)) {
    RarScannedEntry& first = scan.entries.back();
    first.packed += e.packed;
    first.last_volume = volume;
    // The split-after mark is taken from the newest piece, so it clears once the last piece
    // arrives; scan_rar reads it to see whether the file is still open.
    first.flags = (first.flags & ~unrar::kFlagSplitAfter) | (e.flags & unrar::kFlagSplitAfter);
    return {};
  }
  if (scan.entries.size() >= kMaxEntries) return fail("too many entries");
  scan.entries.push_back(std::move(e));
  return {};
}

Result<VolumeEnd> scan_rar4(int fd, std::uint64_t size, RarScan& scan, std::size_t volume) {
  VolumeEnd end;
  FileReader file(fd, 8192);
  // The first block starts right after the 7-byte signature.
  std::uint64_t pos = 7;
  std::vector<std::uint8_t> head;
  for (;;) {
    if (auto s = file.seek(pos); !s) return s.take_error();
    std::uint8_t base[7];
    auto got = read_until_full(file, base);
    if (!got) return got.take_error();
    if (*got < 7) return end;  // no end block: the volume simply ends
    Cursor b{base, 7};
    const auto crc = static_cast<std::uint16_t>(b.le(2));
    const auto type = static_cast<std::uint8_t>(b.le(1));
    const auto flags = static_cast<std::uint16_t>(b.le(2));
    const auto head_size = static_cast<std::uint16_t>(b.le(2));
    // The 7 bytes already read are part of head_size; a smaller value would break the subspan
    // below and the checksum length.
    if (head_size < 7) return fail("bad RAR header");
    head.assign(base, base + 7);
    head.resize(head_size);
    got = read_until_full(file, std::span(head).subspan(7));
    if (!got) return got.take_error();
    if (*got < head_size - 7u) return fail("truncated RAR header");
    // RAR4 stores the low 16 bits of a CRC-32 that starts after the checksum field itself, hence
    // the offset of 2.
    if ((crc32(0, head.data() + 2, head_size - 2) & 0xFFFF) != crc) return fail("bad RAR header checksum");
    Cursor h{head.data(), head.size(), 7};
    // Blocks that carry data give its length here, so even block types not handled below can be
    // stepped over.
    std::uint64_t add_size = (flags & 0x8000) ? h.le(4) : 0;
    if (type == 0x73) {  // main header
      end.new_numbering = (flags & 0x0010) != 0;
      // With encrypted headers nothing after this block can be parsed, so the scan of this volume
      // stops.
      if (flags & 0x0080) {
        scan.headers_encrypted = true;
        return end;
      }
    } else if (type == 0x74) {  // file
      // Starts again at offset 7, because the packed size's low half occupies the same four bytes
      // that add_size was read from.
      Cursor f{head.data(), head.size(), 7};
      std::uint64_t pack = f.le(4), unp = f.le(4);
      RarScannedEntry e;
      e.host_os = static_cast<unsigned>(f.le(1));
      // Results of these reads are dropped, but the reads must stay, as they move the cursor to
      // the next field.
      f.le(4);  // data CRC
      e.dos_time = static_cast<std::uint32_t>(f.le(4));
      f.le(2);  // version and method
      const auto name_size = static_cast<std::size_t>(f.le(2));
      e.attributes = static_cast<std::uint32_t>(f.le(4));
      // Large files add the high halves: low 0 with high 1 means 4 GiB. These fields sit before
      // the name, so they must be consumed even if zero.
      if (flags & 0x0100) {
        pack |= f.le(4) << 32;
        unp |= f.le(4) << 32;
      }
      std::string_view name = f.bytes(name_size);
      if (!f.ok) return fail("bad RAR file header");
      // A name with this flag and a zero byte holds a plain name, the zero, then a packed Unicode
      // form. Without the zero the field is read as plain bytes.
      if ((flags & 0x0200) && name.find('\0') != std::string_view::npos) e.name = utf16_to_utf8(decode_rar4_unicode_name(name));
      else e.name = lossy_utf8(name);
      e.packed = pack;
      e.unpacked = unp;
      if (flags & 0x01) e.flags |= unrar::kFlagSplitBefore;
      if (flags & 0x02) e.flags |= unrar::kFlagSplitAfter;
      if (flags & 0x04) e.flags |= unrar::kFlagEncrypted;
      // All three bits must be set together; one or two of them do not make a folder.
      if ((flags & 0xE0) == 0xE0) e.flags |= unrar::kFlagFolder;
      if (auto s = add_entry(scan, std::move(e), volume); !s) return s.take_error();
      // Replaces the 32-bit add_size with the full packed size, so that the jump to the next block
      // is right for large files.
      add_size = pack;
    } else if (type == 0x7B) {  // end of archive
      end.next_announced = (flags & 0x0001) != 0;
      return end;
    }
    pos += head_size + add_size;
    // Data said to run past the end of the file leaves no further header to read; the entries
    // found so far are kept.
    if (pos > size) return end;
  }
}

Result<VolumeEnd> scan_rar5(int fd, std::uint64_t size, RarScan& scan, std::size_t volume) {
  VolumeEnd end;
  FileReader file(fd, 8192);
  std::uint64_t pos = 8;
  std::vector<std::uint8_t> head;
  for (;;) {
    if (auto s = file.seek(pos); !s) return s.take_error();
    // Four checksum bytes and up to three of the size field. Three such bytes reach 2,097,151,
    // just under kMaxRar5Header, and a longer size field fails as a bad header.
    std::uint8_t start[7];
    auto got = read_until_full(file, start);
    if (!got) return got.take_error();
    if (*got < 5) return end;
    Cursor c{start, *got, 4};
    const std::uint64_t header_size = c.vint();
    if (!c.ok || header_size == 0 || header_size > kMaxRar5Header) return fail("bad RAR header");
    const std::size_t size_len = c.at - 4;
    head.assign(start, start + *got);
    // The stored size counts from after the size field, so the checksum and that field are added.
    // For a header size of 1 this is 4 + 1 + 1 = 6, and the resize drops the extra byte already
    // read.
    head.resize(4 + size_len + header_size);
    if (head.size() > *got) {
      auto more = read_until_full(file, std::span(head).subspan(*got));
      if (!more) return more.take_error();
      if (*more < head.size() - *got) return fail("truncated RAR header");
    }
    // The last byte is widened to unsigned first, since shifting it by 24 as an int could reach
    // the sign bit.
    std::uint32_t want = head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::uint32_t>(head[3]) << 24;
    if (crc32(0, head.data() + 4, static_cast<uInt>(head.size() - 4)) != want) return fail("bad RAR header checksum");
    Cursor h{head.data(), head.size(), 4 + size_len};
    const std::uint64_t type = h.vint(), flags = h.vint();
    const std::uint64_t extra_size = (flags & 0x0001) ? h.vint() : 0;
    const std::uint64_t data_size = (flags & 0x0002) ? h.vint() : 0;
    // Keeps extra_at from falling before the header's own fields, or wrapping below zero.
    if (!h.ok || extra_size > header_size) return fail("bad RAR header");
    // The extra area is the tail of the header: a 35-byte head with 10 extra bytes puts it at 25.
    const std::size_t extra_at = head.size() - static_cast<std::size_t>(extra_size);
    if (type == 4) {
      scan.headers_encrypted = true;
      return end;
    }
    if (type == 2) {
      RarScannedEntry e;
      const std::uint64_t file_flags = h.vint();
      e.unpacked = h.vint();
      e.attributes = static_cast<std::uint32_t>(h.vint());
      if (file_flags & 0x0002) {
        std::uint64_t unix_time = h.le(4);
        // Turns Unix seconds into Windows file time by adding the seconds from 1601 to 1970 and
        // counting in 100 ns steps, so 0 becomes 116444736000000000. A time record in the extra
        // area may replace this value.
        e.mtime = (unix_time + 11644473600ull) * 10000000ull;
      }
      if (file_flags & 0x0004) h.le(4);
      h.vint();  // compression
      const std::uint64_t host = h.vint();
      // Maps RAR5's host numbers to those of RarHeaderData, 2 for Windows and 3 for Unix; other
      // hosts get 100, which is outside that list.
      e.host_os = host == 0 ? 2 : host == 1 ? 3 : 100;
      const std::uint64_t name_len = h.vint();
      if (!h.ok || name_len > 65536) return fail("bad RAR file header");
      e.name = lossy_utf8(h.bytes(name_len));
      // The name must end before the extra area begins, or its bytes would be read twice with two
      // meanings.
      if (!h.ok || h.at > extra_at) return fail("bad RAR file header");
      Cursor x{head.data(), head.size(), extra_at};
      while (x.ok && x.at < head.size()) {
        const std::uint64_t rec_size = x.vint();
        const std::size_t rec_at = x.at;
        // A damaged record ends the search for extras but not the scan, so the entry is kept with
        // what was learned before it.
        if (!x.ok || rec_size == 0 || rec_size > head.size() - rec_at) break;
        // The view ends where the record does, so a short record cannot take its fields from the
        // next one.
        Cursor r{head.data(), rec_at + static_cast<std::size_t>(rec_size), rec_at};
        const std::uint64_t rec_type = r.vint();
        if (rec_type == 1) {
          e.flags |= unrar::kFlagEncrypted;
        } else if (rec_type == 3) {
          const std::uint64_t tflags = r.vint();
          if (tflags & 0x0002) {
            if (tflags & 0x0001) e.mtime = (r.le(4) + 11644473600ull) * 10000000ull;
            else e.mtime = r.le(8);
            // A failed read gives 0, which the Unix branch would turn into the year 1970;
            // resetting marks the time as absent.
            if (!r.ok) e.mtime = 0;
          }
        } else if (rec_type == 5) {
          e.redir_type = static_cast<unsigned>(r.vint());
        }
        // Moves on by the stated size, whatever was read, so unknown record types and unread
        // fields are passed over.
        x.at = rec_at + static_cast<std::size_t>(rec_size);
      }
      e.packed = data_size;
      if (file_flags & 0x0001) e.flags |= unrar::kFlagFolder;
      if (flags & 0x0008) e.flags |= unrar::kFlagSplitBefore;
      if (flags & 0x0010) e.flags |= unrar::kFlagSplitAfter;
      if (auto s = add_entry(scan, std::move(e), volume); !s) return s.take_error();
    } else if (type == 5) {
      end.next_announced = (h.vint() & 0x0001) != 0;
      return end;
    }
    pos += head.size() + data_size;
    if (pos > size) return end;
  }
}

}  // namespace

// Rebuilds the name from 2-bit codes, four to a flag byte, taken from the top bits down. Codes 0
// to 2 give a character as one byte, as one byte with the shared high byte, or as two bytes; code
// 3 copies a run from the plain name. With a high byte of 0x04, code 1 and byte 0x10 give U+0410.
// Input that ends early returns the characters decoded so far.
std::u16string decode_rar4_unicode_name(std::string_view field) {
  const auto* enc = reinterpret_cast<const std::uint8_t*>(field.data());
  const std::size_t enc_size = field.size();
  const std::size_t ascii_len = field.find('\0');
  std::u16string out;
  if (ascii_len == std::string_view::npos) return out;
  std::size_t pos = ascii_len + 1;
  if (pos >= enc_size) return out;
  const std::uint8_t high = enc[pos++];
  std::uint8_t flags = 0;
  int flag_bits = 0;
  constexpr std::size_t kMax = 1024;
  // Runs copy from the position equal to the output length, so both names stay aligned; past the
  // plain name's end it gives 0.
  auto ascii = [&](std::size_t i) -> std::uint8_t { return i < ascii_len ? enc[i] : 0; };
  while (pos < enc_size && out.size() < kMax) {
    if (flag_bits == 0) {
      flags = enc[pos++];
      flag_bits = 8;
      if (pos >= enc_size && (flags >> 6) != 3) break;
    }
    switch (flags >> 6) {
      case 0:
        if (pos >= enc_size) return out;
        out.push_back(enc[pos++]);
        break;
      case 1:
        if (pos >= enc_size) return out;
        out.push_back(static_cast<char16_t>(enc[pos++] | high << 8));
        break;
      case 2:
        if (pos + 1 >= enc_size) return out;
        out.push_back(static_cast<char16_t>(enc[pos] | enc[pos + 1] << 8));
        pos += 2;
        break;
      case 3: {
        if (pos >= enc_size) return out;
        int length = enc[pos++];
        // The low seven bits plus 2 are the run length, and the top bit says a correction byte
        // follows. 0x03 copies 5 characters unchanged; 0x83 also copies 5, adding the correction
        // to each low byte and setting the high byte.
        if (length & 0x80) {
          if (pos >= enc_size) return out;
          const std::uint8_t correction = enc[pos++];
          for (length = (length & 0x7F) + 2; length > 0 && out.size() < kMax; --length)
            out.push_back(static_cast<char16_t>(((ascii(out.size()) + correction) & 0xFF) | high << 8));
        } else {
          for (length += 2; length > 0 && out.size() < kMax; --length) out.push_back(ascii(out.size()));
        }
        break;
      }
    }
    flags = static_cast<std::uint8_t>(flags << 2);
    flag_bits -= 2;
  }
  return out;
}

std::filesystem::path next_rar_volume(const std::filesystem::path& volume, bool new_numbering) {
  std::string name = volume.filename().native();
  std::string lower = name;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (new_numbering) {
    // The last run of digits before the extension grows by one, keeping its width.
    std::size_t end = lower.ends_with(".rar") ? name.size() - 4 : name.size();
    std::size_t last = name.find_last_of("0123456789", end == 0 ? 0 : end - 1);
    if (last != std::string::npos && last < end) {
      std::size_t i = last + 1;
      for (;;) {
        // Carries as on paper: "part09" becomes "part10", and "part9" turns to "part0" before a 1
        // is inserted to give "part10". A name without digits falls through to the older scheme.
        if (name[i - 1] != '9') {
          ++name[i - 1];
          break;
        }
        name[i - 1] = '0';
        --i;
        if (i == 0 || name[i - 1] < '0' || name[i - 1] > '9') {
          name.insert(i, "1");
          break;
        }
      }
      return volume.parent_path() / name;
    }
  }
  // The older scheme starts at the .rar file: "a.rar" is followed by "a.r00".
  if (lower.ends_with(".rar")) return volume.parent_path() / (name.substr(0, name.size() - 3) + "r00");
  // .r00 -> .r01 ... .r99 -> .s00
  if (name.size() >= 4 && name[name.size() - 4] == '.') {
    std::string ext = name.substr(name.size() - 3);
    if (ext[1] >= '0' && ext[1] <= '9' && ext[2] >= '0' && ext[2] <= '9') {
      int n = (ext[1] - '0') * 10 + (ext[2] - '0') + 1;
      char letter = ext[0];
      if (n == 100) {
        n = 0;
        ++letter;
      }
      return volume.parent_path() / fmt::format("{}{}{:02}", name.substr(0, name.size() - 3), letter, n);
    }
  }
  return volume.parent_path() / (name + ".next");
}

Result<RarScan> scan_rar(const std::filesystem::path& path) {
  RarScan scan;
  std::filesystem::path volume = path;
  for (int index = 0; index < kMaxVolumes; ++index) {
    auto f = open_for_reading(volume);
    if (!f) return fail(f.error());
    struct stat st {};
    if (::fstat(f->get(), &st) != 0) return fail("cannot read the archive's size");
    std::uint8_t sig[8] = {};
    FileReader head(f->get(), 8);
    auto got = read_until_full(head, sig);
    if (!got) return got.take_error();
    static const std::uint8_t k4[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    static const std::uint8_t k5[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
    // Starts as a failure, so a volume with neither signature ends the whole scan with this
    // message, later volumes included.
    Result<VolumeEnd> end = fail("not a RAR archive");
    // Passes volumes.size() as this volume's index, which holds because the volume is pushed only
    // after its scan succeeds.
    if (*got >= 8 && std::memcmp(sig, k5, 8) == 0) end = scan_rar5(f->get(), static_cast<std::uint64_t>(st.st_size), scan, scan.volumes.size());
    else if (*got >= 7 && std::memcmp(sig, k4, 7) == 0) end = scan_rar4(f->get(), static_cast<std::uint64_t>(st.st_size), scan, scan.volumes.size());
    if (!end) return end.take_error();
    scan.volumes.push_back(volume);
    if (scan.headers_encrypted) return scan;
    // The last entry must be unfinished and have a piece in the volume just scanned; an unfinished
    // entry from an earlier volume does not count.
    const bool split = !scan.entries.empty() && (scan.entries.back().flags & unrar::kFlagSplitAfter) &&
                       scan.entries.back().last_volume == scan.volumes.size() - 1;
    // Either sign is enough to go on, since a volume may lack an end block yet stop in the middle
    // of a file.
    if (!end->next_announced && !split) return scan;
    std::filesystem::path next = next_rar_volume(volume, end->new_numbering);
    // A missing volume is not an error here. The entries found stay usable, and the flags let the
    // backend report it on reaching the cut entry or the end of the list.
    if (!is_file(next)) {
      scan.next_volume_missing = true;
      scan.missing_volume = next;
      if (split) scan.entries.back().continues_past_set = true;
      return scan;
    }
    volume = next;
  }
  return fail("too many volumes");
}

}  // namespace quorla

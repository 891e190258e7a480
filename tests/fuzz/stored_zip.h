// Fuzz support: a zip of stored entries built in memory, so a target's bytes reach the part
// readers past the zip's CRC checks.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quorla_fuzz {

inline void put16(std::string& s, unsigned v) { s += char(v & 0xFF), s += char((v >> 8) & 0xFF); }
inline void put32(std::string& s, unsigned long v) { put16(s, v & 0xFFFF), put16(s, (v >> 16) & 0xFFFF); }

// A zip of stored entries.
inline std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, directory;
  for (const auto& [name, data] : entries) {
    const unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    const std::size_t offset = out.size();
    std::string fields;
    put16(fields, 0), put16(fields, 0), put16(fields, 0), put16(fields, 0), put32(fields, crc);
    put32(fields, data.size()), put32(fields, data.size()), put16(fields, name.size()), put16(fields, 0);
    out += "PK\x03\x04";
    put16(out, 20);
    out += fields + name + data;
    directory += "PK\x01\x02";
    put16(directory, 20), put16(directory, 20);
    directory += fields;
    put16(directory, 0), put16(directory, 0), put16(directory, 0), put32(directory, 0), put32(directory, offset);
    directory += name;
  }
  const std::size_t start = out.size();
  out += directory + "PK\x05\x06";
  put16(out, 0), put16(out, 0), put16(out, entries.size()), put16(out, entries.size());
  put32(out, directory.size()), put32(out, start), put16(out, 0);
  return out;
}

}  // namespace quorla_fuzz

// Test support: a zip written by python3's zipfile from named parts, for packages (DOCX, EPUB) whose
// exact content a test spells out. A value "file:PATH" stands for that file's bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/test_env.h"

namespace quorla::testing {

// Writes `out` with the parts deflated, in the map's order; `work` holds the scratch files.
inline void write_zip_parts(const std::filesystem::path& work, const std::filesystem::path& out,
                            const std::map<std::string, std::string>& parts) {
  write_text(work / "parts.json", nlohmann::json(parts).dump());
  write_text(work / "zip_parts.py",
             "import json, sys, zipfile\nparts = json.load(open('parts.json'))\n"
             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
             "    for name, text in parts.items():\n"
             "        z.writestr(name, open(text[5:], 'rb').read() if text.startswith('file:') else text)\n");
  auto r = shell("cd " + q(work) + " && /usr/bin/python3 zip_parts.py " + q(out));
  ASSERT_EQ(r.status, 0) << r.out;
}

// Overwrites 8 bytes half-way through the packed data of the entry `name` of a zip written above
// (sizes in its local header), so that the entry is listed but cannot be unpacked.
inline void damage_zip_entry(const std::filesystem::path& zip_file, const std::string& name) {
  auto zip = read_bytes(zip_file);
  const auto found = std::search(zip.begin(), zip.end(), name.begin(), name.end());
  ASSERT_NE(found, zip.end()) << name;
  const std::size_t at = found - zip.begin();  // the name in the local header, 30 bytes in
  ASSERT_GE(at, 30u);
  const std::size_t data = at + name.size() + (zip[at - 2] | (zip[at - 1] << 8));  // after the extra field
  const std::size_t packed = zip[at - 12] | (zip[at - 11] << 8);                 // compressed size, low bytes
  ASSERT_GT(packed, 20u) << name;
  std::fill_n(zip.begin() + data + packed / 2, 8, 0xA5);
  write_bytes(zip_file, zip);
}

}  // namespace quorla::testing

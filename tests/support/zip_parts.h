// Test support: a zip written by python3's zipfile from named parts, for packages (DOCX, EPUB) whose
// exact content a test spells out. A value "file:PATH" stands for that file's bytes.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace quorla::testing

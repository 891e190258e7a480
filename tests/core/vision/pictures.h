// Pictures for the decoding, face and text tests, made by real tools: skimage's astronaut (the one
// picture Debian ships with a face in it), pango-view text, vips resizes and format changes,
// exiftool orientations and heif-enc copies. Pictures that take a while are made once into a folder
// of the build shared by the test processes (written under a private name, then renamed).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/command.h"

namespace quorla::testing {

namespace fs = std::filesystem;

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

inline CommandRun sh(const std::string& command) { return run_command_line(command + " 2>&1"); }

inline fs::path shared_pictures() {
  fs::path dir = fs::path(QUORLA_BINARY_DIR) / "test-fixtures" / "vision";
  fs::create_directories(dir);
  return dir;
}

// `name` in the shared folder, made by `command` (which writes %o) when it is not there yet.
inline fs::path shared_picture(const std::string& name, std::string command) {
  const fs::path out = shared_pictures() / name;
  if (fs::exists(out)) return out;
  const fs::path part = shared_pictures() / fmt::format(".{}-{}{}", out.stem().string(), ::getpid(), out.extension().string());
  for (auto at = command.find("%o"); at != std::string::npos; at = command.find("%o")) command.replace(at, 2, quoted(part));
  auto r = sh(command);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.out;
  std::error_code ec;
  fs::rename(part, out, ec);
  return out;
}

// skimage's astronaut, 512 x 512, one face.
inline fs::path astronaut() {
  return shared_picture("astronaut.png",
                        "/usr/bin/python3 -c \"import os, shutil, sys, skimage; "
                        "shutil.copyfile(os.path.join(os.path.dirname(skimage.__file__), 'data', 'astronaut.png'), "
                        "sys.argv[1])\" %o");
}

// A bigger copy of a picture (vips resize by `factor`), in PNG unless `name` says otherwise.
inline fs::path enlarged(const fs::path& from, double factor, const std::string& name) {
  return shared_picture(name, fmt::format("vips resize {} %o {}", quoted(from), factor));
}

// Black text on white by pango-view; `\n` in `text` starts a new line.
inline fs::path text_picture(const fs::path& dir, const std::string& name, const std::string& text,
                             const std::string& extra = "") {
  const fs::path out = dir / name;
  auto r = sh(fmt::format("pango-view -q --font 'DejaVu Sans 28' --margin 20 {} --text \"$(printf '{}')\" -o {}", extra,
                          text, quoted(out)));
  EXPECT_EQ(r.status, 0) << r.out;
  return out;
}

// A vipsheader field as a number.
inline long header_number(const fs::path& file, const char* field) {
  auto r = run_command_line(fmt::format("vipsheader -f {} {} 2>/dev/null", field, quoted(file)));
  return r.status == 0 && !r.out.empty() ? std::stol(r.out) : -1;
}

}  // namespace quorla::testing

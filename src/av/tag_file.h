// Audio tags read and written with the tag library, behind plain records: the library's headers stay
// in tag_file.cpp. A file holds an ordered list of tags (an MP3 may carry ID3v2, APE and ID3v1 at
// once); each tag holds items under property names and pictures. Runs on the calling thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quorla {

struct AudioTagItem {
  std::string name;   // as shown and edited: the generic key, else the library's property name
  std::string value;  // the first value under that name
};

struct AudioTag {
  std::vector<AudioTagItem> items;  // in the library's order
  std::size_t pictures = 0;
};

struct AudioTagReport {
  std::vector<AudioTag> tags;          // in the library's order
  std::optional<int> bitrate_kbps;     // of the sound, not the whole file
  std::optional<int> bits_per_sample;
};

// The file's tags and sound properties. The error is a detail line ("not a valid FLAC file").
Result<AudioTagReport> read_audio_tags(const std::filesystem::path& path);

// Whether the tag library reads the file without error (its tags are not kept).
bool audio_tags_readable(const std::filesystem::path& path);

// What the tag editor changes in a copy of an audio file.
struct AudioTagEdit {
  bool remove_all = false;                                  // every tag is stripped first
  std::vector<std::string> remove;                          // property names, in order
  bool remove_pictures = false;                             // every picture of every tag
  std::vector<std::pair<std::string, std::string>> set;     // (generic key, value); an empty value removes
};

// Applies the edit to `copy` in place. Messages: "The tags in this file could not be changed.\n<detail>",
// "This file cannot hold the field \"<label>\".".
Status apply_audio_tag_edit(const std::filesystem::path& copy, const AudioTagEdit& edit);

}  // namespace quorla

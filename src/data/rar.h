// RAR reading (read only) through an UnRAR-shaped layer: the five calls of that library's
// interface (open, read header, process file in skip or test mode, set callback, close), its codes
// and callback messages. rar_walk drives it under the walk's contract; the backend here is our own
// RAR4/RAR5 header scanner (encryption, links, volumes) with libarchive for the data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "data/archive_guard.h"
#include "data/archive_walk.h"

namespace quorla {

namespace unrar {
inline constexpr int kEndArchive = 10;
inline constexpr int kBadData = 12;
inline constexpr int kBadArchive = 13;
inline constexpr int kUnknownFormat = 14;
inline constexpr int kOpenFailed = 15;
inline constexpr int kMissingPassword = 22;
inline constexpr int kBadPassword = 24;
inline constexpr int kSkip = 0;
inline constexpr int kTest = 1;
inline constexpr unsigned kChangeVolume = 0;
inline constexpr unsigned kProcessData = 1;
inline constexpr unsigned kNeedPassword = 2;
inline constexpr unsigned kChangeVolumeW = 3;
inline constexpr unsigned kNeedPasswordW = 4;
inline constexpr std::intptr_t kVolumeAsk = 0;
inline constexpr std::intptr_t kVolumeNotify = 1;
inline constexpr unsigned kFlagSplitBefore = 0x01, kFlagSplitAfter = 0x02, kFlagEncrypted = 0x04, kFlagFolder = 0x20;
}  // namespace unrar

struct RarOpenData {
  std::u16string archive_name_w;  // the path as UTF-16
  unsigned open_mode = 1;         // open for extraction
  unsigned open_result = 0;
};

struct RarHeaderData {
  char16_t file_name_w[1024] = {};
  unsigned flags = 0;
  unsigned pack_size = 0, pack_size_high = 0;
  unsigned unp_size = 0, unp_size_high = 0;
  unsigned host_os = 0;    // 0 MS-DOS, 1 OS/2, 2 Windows, 3 Unix
  unsigned file_time = 0;  // DOS date (high half) and time (low half)
  unsigned file_attr = 0;
  unsigned redir_type = 0;  // non-zero for any link or redirection
  unsigned mtime_low = 0, mtime_high = 0;  // Windows file time, 0 when absent
};

using RarCallback = int (*)(unsigned message, std::intptr_t user, std::intptr_t p1, std::intptr_t p2);

class RarBackend {
 public:
  virtual ~RarBackend() = default;
  // A handle, or null; `data.open_result` holds the code either way.
  virtual void* open_archive(RarOpenData& data) = 0;
  virtual int read_header(void* handle, RarHeaderData& header) = 0;
  virtual int process_file(void* handle, int operation) = 0;
  virtual void set_callback(void* handle, RarCallback callback, std::intptr_t user) = 0;
  virtual int close_archive(void* handle) = 0;
};

// The scanner-and-libarchive backend.
RarBackend& default_rar_backend();

// What the callback holds during one library call.
struct RarCallbackContext {
  std::optional<std::string> message;
  ArchiveGuard* guard = nullptr;
  ByteWriter* writer = nullptr;
};

int rar_callback(unsigned message, std::intptr_t context, std::intptr_t p1, std::intptr_t p2);
std::string rar_code_message(int code, const RarCallbackContext* context);

// A RAR file entry's data, written into a writer by the library's test mode.
class RarEntryData {
 public:
  RarEntryData(RarBackend& backend, void* handle, ArchiveGuard& guard) : backend_(backend), handle_(handle), guard_(guard) {}
  Status write_to(ByteWriter& writer);
  bool used() const { return used_; }

 private:
  RarBackend& backend_;
  void* handle_;
  ArchiveGuard& guard_;
  bool used_ = false;
};

Status rar_walk_with(RarBackend& backend, const std::filesystem::path& path, ArchiveGuard& guard,
                     ArchiveVisitor& visitor, SkippedEntries& skipped);

}  // namespace quorla

// The UnRAR-shaped backend: headers, encryption, links and volumes from our scanner; entry data
// from libarchive over the found volumes, paired with our entries by order and checked by name
// (a mismatch is bad data, never a silent pairing).
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <vector>

#include "base/path_text.h"
#include "data/rar.h"
#include "data/rar_scan.h"
#include "data/text.h"

namespace quorla {
namespace {

// Presents a RAR archive as a sequence of headers and data blocks, with all state for one open
// archive in a heap-allocated Handle. open_archive scans the headers up front; read_header then
// steps through that list, and process_file fetches data from libarchive, opened when an entry
// first needs it. Both positions only move forward, so a caller reads a header, processes that
// entry at most once for data, then goes on. The callback must be set before data is processed,
// because without one the call helper answers -1, which stops the transfer.
struct Handle {
  RarScan scan;
  std::size_t next_header = 0;   // the entry read_header gives next
  std::ptrdiff_t current = -1;   // the entry of the last read_header
  RarCallback callback = nullptr;
  std::intptr_t user = 0;
  struct archive* la = nullptr;  // opened on first use
  std::ptrdiff_t la_index = -1;  // the entry libarchive's last header belongs to
  std::vector<std::string> volume_names;
  std::vector<const char*> volume_ptrs;

  ~Handle() {
    if (la) archive_read_free(la);
  }
  int call(unsigned message, std::intptr_t p1, std::intptr_t p2) { return callback ? callback(message, user, p1, p2) : -1; }
};

// Brings both sides of the name check to one form: "a\b\" and "a/b" both become "a/b". A lone "/"
// is kept.
std::string slashed(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

class ScannerBackend : public RarBackend {
 public:
  void* open_archive(RarOpenData& data) override {
    std::string path;
    for (char16_t u : data.archive_name_w) {
      if (u == 0) break;
      append_char_utf8(path, u);  // paths here are UTF-8 or close enough to it for a local file
    }
    auto scan = scan_rar(path);
    if (!scan) {
      data.open_result = unrar::kBadArchive;
      return nullptr;
    }
    // Encrypted headers give no entry list to walk, so the open fails here, before a Handle exists
    // that would need closing.
    if (scan->headers_encrypted) {
      data.open_result = unrar::kMissingPassword;
      return nullptr;
    }
    // The caller owns this Handle through the returned pointer until close_archive deletes it.
    auto* h = new Handle;
    h->scan = std::move(*scan);
    data.open_result = 0;
    return h;
  }

  int read_header(void* handle, RarHeaderData& out) override {
    auto* h = static_cast<Handle*>(handle);
    if (h->next_header >= h->scan.entries.size()) {
      if (h->scan.next_volume_missing) {
        std::u16string name = utf8_to_utf16(lossy_utf8(h->scan.missing_volume.native()));
        // The volume set was fixed at open, so the callback is told the missing name but either
        // answer ends in kOpenFailed.
        if (h->call(unrar::kChangeVolumeW, reinterpret_cast<std::intptr_t>(name.c_str()), unrar::kVolumeAsk) == -1)
          return unrar::kOpenFailed;
        return unrar::kOpenFailed;
      }
      return unrar::kEndArchive;
    }
    const RarScannedEntry& e = h->scan.entries[h->next_header];
    // After this line current is the entry being given out and next_header the one after it;
    // process_file works on current.
    h->current = static_cast<std::ptrdiff_t>(h->next_header++);
    std::u16string name = utf8_to_utf16(e.name);
    std::size_t n = std::min<std::size_t>(name.size(), 1024);
    std::copy_n(name.begin(), n, out.file_name_w);
    out.flags = e.flags;
    // Sizes travel as two 32-bit halves: 5 GiB gives low 0x40000000 and high 1.
    out.pack_size = static_cast<unsigned>(e.packed), out.pack_size_high = static_cast<unsigned>(e.packed >> 32);
    out.unp_size = static_cast<unsigned>(e.unpacked), out.unp_size_high = static_cast<unsigned>(e.unpacked >> 32);
    out.host_os = e.host_os;
    out.file_time = e.dos_time;
    out.file_attr = e.attributes;
    out.redir_type = e.redir_type;
    out.mtime_low = static_cast<unsigned>(e.mtime), out.mtime_high = static_cast<unsigned>(e.mtime >> 32);
    return 0;
  }

  int process_file(void* handle, int operation) override {
    auto* h = static_cast<Handle*>(handle);
    if (h->current < 0) return unrar::kBadData;
    const RarScannedEntry& e = h->scan.entries[static_cast<std::size_t>(h->current)];
    // Tested before the skip case, so an entry that runs into a missing volume fails even when it
    // is only being skipped.
    if (e.continues_past_set) {
      std::u16string name = utf8_to_utf16(lossy_utf8(h->scan.missing_volume.native()));
      h->call(unrar::kChangeVolumeW, reinterpret_cast<std::intptr_t>(name.c_str()), unrar::kVolumeAsk);
      return unrar::kOpenFailed;
    }
    // This comes before the encryption test, so an encrypted entry can be skipped without a
    // password.
    if (operation == unrar::kSkip || (e.flags & unrar::kFlagFolder)) return 0;
    if (e.flags & unrar::kFlagEncrypted) {
      h->call(unrar::kNeedPasswordW, 0, 0);
      return unrar::kMissingPassword;
    }
    if (int rc = advance_to(*h, h->current); rc != 0) return rc;
    std::vector<std::uint8_t> block(65536);
    for (;;) {
      la_ssize_t n = archive_read_data(h->la, block.data(), block.size());
      if (n < 0) return unrar::kBadData;
      if (n == 0) return 0;
      if (h->call(unrar::kProcessData, reinterpret_cast<std::intptr_t>(block.data()), n) == -1) return 21;
    }
  }

  void set_callback(void* handle, RarCallback callback, std::intptr_t user) override {
    auto* h = static_cast<Handle*>(handle);
    h->callback = callback;
    h->user = user;
  }

  int close_archive(void* handle) override {
    delete static_cast<Handle*>(handle);
    return 0;
  }

 private:
  // Moves libarchive to the header of entry `index`, checking that it is the same entry.
  static int advance_to(Handle& h, std::ptrdiff_t index) {
    if (!h.la) {
      h.la = archive_read_new();
      archive_read_support_format_rar(h.la);
      archive_read_support_format_rar5(h.la);
      for (const auto& v : h.scan.volumes) h.volume_names.push_back(v.native());
      // Pointers are taken only after volume_names is complete, since growing that vector could
      // move the strings they point into.
      for (const auto& v : h.volume_names) h.volume_ptrs.push_back(v.c_str());
      h.volume_ptrs.push_back(nullptr);
      if (archive_read_open_filenames(h.la, h.volume_ptrs.data(), 65536) != ARCHIVE_OK) return unrar::kBadArchive;
    }
    // libarchive reads forward only, so an entry already passed cannot be reached again.
    if (h.la_index > index) return unrar::kBadData;
    struct archive_entry* entry = nullptr;
    // la_index starts at -1, so reaching entry 2 first takes three headers. Entries that were
    // skipped are passed over here.
    while (h.la_index < index) {
      int rc = archive_read_next_header(h.la, &entry);
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return unrar::kBadData;
      ++h.la_index;
    }
    // entry stays null when la_index already equalled index, so a second data request for the same
    // entry ends as bad data.
    if (!entry) return unrar::kBadData;
    const RarScannedEntry& ours = h.scan.entries[static_cast<std::size_t>(index)];
    const char* theirs = archive_entry_pathname_utf8(entry);
    if (!theirs) theirs = archive_entry_pathname(entry);
    const bool same_name = theirs && slashed(theirs) == slashed(ours.name);
    const bool same_size = archive_entry_size_is_set(entry) &&
                           static_cast<std::uint64_t>(archive_entry_size(entry)) == ours.unpacked;
    // Names must agree; only when libarchive can give no name at all does an equal unpacked size
    // stand in for it.
    if (!same_name && !(theirs == nullptr && same_size)) return unrar::kBadData;
    return 0;
  }
};

}  // namespace

// The one shared instance holds no data of its own, as everything about an archive is in its
// Handle.
RarBackend& default_rar_backend() {
  static ScannerBackend backend;
  return backend;
}

}  // namespace quorla

// quorla-archive: detects one archive's format and walks it through the unpacking guard, as the
// archive tools do, printing one JSON line per entry handed on (path, folder, size, modified and the
// SHA-256 of the bytes read), then {"ok":true,"format":..,"skipped":n} or {"ok":false,"message":..}.
//
//   quorla-archive FILE
//
// Exit code 0 when the walk succeeded, 1 when not, 2 for bad usage.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "data/archive_walk.h"
#include "data/rar.h"

namespace {

using namespace quorla;

// Reads one archive in full without unpacking it to disk: the walk hands entries to Printer, which
// sends their bytes into a digest instead of a file and prints a line for each. Every entry with
// data gets a fresh digest object, since hex() finishes the calculation and nothing may be written
// after it. A read error goes back through the walk to main, which turns it into the closing line.
// Entry lines printed before a failure stay in the output, so only the last line tells whether the
// archive was good.
class Sha256 : public ByteWriter {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() override { EVP_MD_CTX_free(ctx_); }
  Status write(std::span<const std::uint8_t> bytes) override {
    EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
    return {};
  }
  std::string hex() {
    unsigned char md[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, md, &n);
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The high four bits come first, so the byte 0xAF becomes "af".
    for (unsigned i = 0; i < n; ++i) out += {digits[md[i] >> 4], digits[md[i] & 15]};
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

void print(const nlohmann::json& j) {
  // Names in an archive need not be valid UTF-8. The replace handler puts U+FFFD in place of bad
  // bytes, where the default handler would throw. An indent of -1 keeps the object on one line.
  std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

class Printer : public ArchiveVisitor {
 public:
  Status visit_entry(const ArchiveEntry& entry, ByteReader* reader) override {
    nlohmann::json j = describe(entry);
    // An entry without a reader is printed without sha256 and read.
    if (reader) {
      Sha256 hash;
      auto copied = copy_entry_data(*reader, hash, buffer_, kArchivePrefix);
      // Returning before print means that an entry that could not be read in full gets no line.
      if (!copied) return copied.take_error();
      j["sha256"] = hash.hex();
      // This is the count of bytes really read, next to the size the entry states.
      j["read"] = *copied;
    }
    print(j);
    return {};
  }
  Status visit_rar_entry(const ArchiveEntry& entry, RarEntryData& data) override {
    nlohmann::json j = describe(entry);
    Sha256 hash;
    // Here the entry pushes its data into the digest itself, so there is no byte count to report.
    if (auto s = data.write_to(hash); !s) return s;
    j["sha256"] = hash.hex();
    print(j);
    return {};
  }

 private:
  static nlohmann::json describe(const ArchiveEntry& entry) {
    std::string path;
    // The components a and b give "a/b", with no slash in front.
    for (const auto& c : entry.components) path += (path.empty() ? "" : "/") + c;
    nlohmann::json j = {{"path", path}, {"folder", entry.folder}};
    // An unknown size or time is printed as null, so the key is present in every line.
    j["size"] = entry.size ? nlohmann::json(*entry.size) : nlohmann::json();
    j["modified"] = entry.modified ? nlohmann::json(*entry.modified) : nlohmann::json();
    return j;
  }
  // Kept as a member so that one 256 KiB buffer serves all entries.
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(262144);
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: quorla-archive FILE\n", stderr);
    return 2;
  }
  std::filesystem::path path = argv[1];
  ProgressSink sink = null_progress_sink();
  auto format = detect_archive_format(path);
  if (!format) {
    // An unrecognised format ends the run before any entry line, with the same closing shape as a
    // failed walk.
    print({{"ok", false}, {"message", format.error()}});
    return 1;
  }
  ArchiveGuard guard(sink, archive_size_of(path));
  Printer printer;
  auto skipped = walk_archive(path, *format, guard, printer);
  if (!skipped) {
    print({{"ok", false}, {"message", skipped.error()}});
    return 1;
  }
  // Skipped entries do not make the run fail: they are only counted here, and the exit code stays
  // 0.
  print({{"ok", true},
         {"format", archive_format_name(*format)},
         {"skipped", skipped->total()},
         {"links", skipped->links},
         {"unsafe_names", skipped->unsafe_names},
         {"special", skipped->special}});
  return 0;
}

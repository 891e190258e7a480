// Fuzz target of the archive readers: whatever bytes arrive are written to a file, detected and
// walked with a visitor that reads every entry's data; the RAR header scanner runs on them too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "data/archive_walk.h"
#include "data/rar.h"
#include "data/rar_scan.h"

using namespace quorla;

namespace {

struct ReadAll : ArchiveVisitor {
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(65536);
  Status visit_entry(const ArchiveEntry&, ByteReader* reader) override {
    if (!reader) return {};
    VectorWriter sink;
    for (;;) {
      auto n = reader->read(buffer);
      if (!n) return n.take_error();
      if (*n == 0) return {};
    }
  }
  Status visit_rar_entry(const ArchiveEntry&, RarEntryData& data) override {
    VectorWriter sink;
    return data.write_to(sink);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/quorla-archive-fuzz-" + std::to_string(::getpid()) + ".tar";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  ProgressSink sink = null_progress_sink();
  if (auto format = detect_archive_format(path)) {
    ArchiveGuard guard(sink, size);
    ReadAll visitor;
    (void)walk_archive(path, *format, guard, visitor);
  }
  (void)scan_rar(path);
  std::remove(path.c_str());
  return 0;
}

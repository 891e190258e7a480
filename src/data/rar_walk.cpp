// The RAR walk over the UnRAR-shaped layer.
#include <fmt/format.h>

#include "data/archive_names.h"
#include "data/rar.h"
#include "data/text.h"

namespace quorla {
namespace {

std::string wide_name(const char16_t* w) {
  std::size_t n = 0;
  while (n < 1024 && w[n] != 0) ++n;
  return utf16_to_utf8(std::u16string_view(w, n));
}

// One library call with a fresh context installed, removed afterwards.
template <class Call>
int with_callback(RarBackend& backend, void* handle, RarCallbackContext& context, Call call) {
  backend.set_callback(handle, rar_callback, reinterpret_cast<std::intptr_t>(&context));
  int rc = call();
  backend.set_callback(handle, nullptr, 0);
  return rc;
}

class Closer {
 public:
  Closer(RarBackend& b, void* h) : b_(b), h_(h) {}
  ~Closer() { b_.close_archive(h_); }

 private:
  RarBackend& b_;
  void* h_;
};

}  // namespace

int rar_callback(unsigned message, std::intptr_t user, std::intptr_t p1, std::intptr_t p2) {
  auto* context = reinterpret_cast<RarCallbackContext*>(user);
  if (!context) return -1;
  if (message > unrar::kNeedPasswordW) return 0;
  if (message == unrar::kChangeVolume || message == unrar::kChangeVolumeW) {
    if (p2 != unrar::kVolumeAsk) return 1;
    context->message = "A part of this archive is missing.";
    return -1;
  }
  if (message == unrar::kNeedPassword || message == unrar::kNeedPasswordW) {
    context->message = kPasswordText;
    return -1;
  }
  // A block of unpacked data.
  const auto length = static_cast<std::uint64_t>(p2);
  if (context->guard) {
    if (auto s = archive_progress(*context->guard, length); !s) {
      context->message = s.error();
      return -1;
    }
  }
  if (!context->writer) return 1;
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(p1), static_cast<std::size_t>(length));
  if (auto w = context->writer->write(bytes); !w) {
    context->message = fmt::format("Could not save the file.\n{}", w.error());
    return -1;
  }
  return 1;
}

std::string rar_code_message(int code, const RarCallbackContext* context) {
  if (context && context->message) return *context->message;
  if (code == unrar::kOpenFailed) return "A part of this archive is missing.";
  if (code == unrar::kMissingPassword || code == unrar::kBadPassword) return kPasswordText;
  return fmt::format("{}\nunrar code {}", kArchivePrefix, code);
}

Status RarEntryData::write_to(ByteWriter& writer) {
  used_ = true;
  RarCallbackContext context;
  context.guard = &guard_;
  context.writer = &writer;
  int rc = with_callback(backend_, handle_, context, [&] { return backend_.process_file(handle_, unrar::kTest); });
  if (rc != 0) return fail(rar_code_message(rc, &context));
  if (context.message) return fail(*context.message);
  return {};
}

Status rar_walk_with(RarBackend& backend, const std::filesystem::path& path, ArchiveGuard& guard,
                     ArchiveVisitor& visitor, SkippedEntries& skipped) {
  RarOpenData open;
  open.archive_name_w = utf8_to_utf16(path.native());
  void* handle = backend.open_archive(open);
  if (!handle) return fail(rar_code_message(static_cast<int>(open.open_result), nullptr));
  Closer closer(backend, handle);
  if (open.open_result != 0) return fail(rar_code_message(static_cast<int>(open.open_result), nullptr));

  auto skip_entry = [&]() -> Status {
    RarCallbackContext context;
    int rc = with_callback(backend, handle, context, [&] { return backend.process_file(handle, unrar::kSkip); });
    if (rc != 0) return fail(rar_code_message(rc, &context));
    if (context.message) return fail(*context.message);
    return {};
  };

  std::uint64_t packed_sum = 0;
  for (;;) {
    auto header = std::make_unique<RarHeaderData>();
    RarCallbackContext context;
    context.guard = &guard;
    int rc = with_callback(backend, handle, context, [&] { return backend.read_header(handle, *header); });
    if (rc == unrar::kEndArchive) return {};
    if (rc != 0) return fail(rar_code_message(rc, &context));

    packed_sum += static_cast<std::uint64_t>(header->pack_size_high) << 32 | header->pack_size;
    *guard.consumed = packed_sum;
    std::string name = wide_name(header->file_name_w);

    bool link = false;
    if (header->host_os == 3) link = (header->file_attr & 0xF000) == 0xA000 || header->redir_type != 0;
    else if (header->host_os <= 2) link = header->redir_type != 0 || (header->file_attr & 0x400) != 0;
    else link = header->redir_type != 0;
    if (link) {
      ++skipped.links;
      if (auto s = skip_entry(); !s) return s;
      continue;
    }
    if (header->flags & unrar::kFlagEncrypted) return fail(kPasswordText);

    const bool folder = (header->flags & unrar::kFlagFolder) != 0;
    auto c = entry_components(name, folder);
    if (c.verdict != PathComponents::Verdict::ok) {
      if (c.verdict == PathComponents::Verdict::rejected) ++skipped.unsafe_names;
      if (auto s = skip_entry(); !s) return s;
      continue;
    }
    ArchiveEntry entry;
    entry.components = std::move(c.components);
    entry.name_fix = c.fix;
    entry.folder = folder;
    entry.size = static_cast<std::uint64_t>(header->unp_size_high) << 32 | header->unp_size;
    const std::uint64_t mtime = static_cast<std::uint64_t>(header->mtime_high) << 32 | header->mtime_low;
    if (mtime != 0) {
      entry.modified = static_cast<std::int64_t>(mtime) / 10000000 - 11644473600LL;
    } else {
      const unsigned t = header->file_time;
      entry.modified = dos_time_to_unix(static_cast<int>((t >> 25) + 1980), (t >> 21) & 15, (t >> 16) & 31,
                                        (t >> 11) & 31, (t >> 5) & 63, static_cast<int>(t & 31) * 2);
    }
    if (entry.folder) {
      if (auto s = visitor.visit_entry(entry, nullptr); !s) return s;
      if (auto s = skip_entry(); !s) return s;
      continue;
    }
    RarEntryData data(backend, handle, guard);
    if (auto s = visitor.visit_rar_entry(entry, data); !s) return s;
    if (!data.used()) {
      if (auto s = skip_entry(); !s) return s;
    }
  }
}

Status rar_walk(const std::filesystem::path& path, ArchiveGuard& guard, ArchiveVisitor& visitor, SkippedEntries& skipped) {
  return rar_walk_with(default_rar_backend(), path, guard, visitor, skipped);
}

}  // namespace quorla

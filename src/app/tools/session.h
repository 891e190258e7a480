// The native side's record of each open tool window (its files, cache folder, tool, page and what it
// is doing), the one registry of them keyed by window label, and the lookup every tool-window command
// starts with. The registry's lock is held only for lookups, field changes and copies: never across a
// window call, a file operation, a thread start or a sleep, and it is taken before the settings and
// usage-counter locks, never after them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/file_kinds.h"
#include "core/progress.h"

namespace quorla {

// The text of every tool-window command from a window without an open session.
inline constexpr const char* kEditorClosed = "This editor is closed.";

// The cancel flag of one accepted query: set once, never cleared; held by the session's list and by
// the query itself.
using QueryCancelFlag = CancelFlag;

struct EditorSession {
  std::vector<std::filesystem::path> inputs;    // the dropped files of the tool's kind, in drop order
  std::filesystem::path cache_dir;              // <editor cache>/<id>
  std::string window_label;                     // "tool-<id>", also the registry key
  std::vector<QueryCancelFlag> query_flags;     // queries accepted and not yet ended
  std::optional<std::filesystem::path> last_output;
  std::optional<std::string> closing_reason;    // set: every lookup treats the window as closed
  std::chrono::steady_clock::time_point opened_at;  // the drop; every "ms" of the window counts from it
  std::string tool_label;                       // "Erase", "Trim", ...
  std::string page;                             // "photo-erase", ...
  std::uint64_t id = 0;
  double build_ms = 0;
  std::uint32_t import_count = 0;
  bool shown = false;
  bool saving = false;
  bool resized = false;
  FileKind kind = FileKind::other;
  std::string token;  // 32 hex digits: the window's name on the loopback file server
};

using EditorMap = std::unordered_map<std::string, EditorSession>;

// The registry, locked for as long as the guard lives.
class EditorRegistryLock {
 public:
  EditorRegistryLock();
  EditorMap& sessions() { return *map_; }
  EditorMap* operator->() { return map_; }
  // Sessions taken out of the map whose ending (jobs cancelled, cache folder deleted, "editor_close"
  // written) is still running: a program that quits once its windows are gone waits for these too.
  std::size_t& ending() { return *ending_; }

 private:
  std::unique_lock<std::mutex> lock_;
  EditorMap* map_;
  std::size_t* ending_;
};

inline EditorRegistryLock lock_editor_registry() { return EditorRegistryLock(); }

// The open session of a window, or null for any other label, an unknown one or a closing session
// (the caller answers kEditorClosed). Call with the registry locked.
EditorSession* find_open_editor(EditorMap& sessions, std::string_view label);

// The next window number (1 for the first of a run); numbers are never given twice.
std::uint64_t take_tool_window_id();

// "tool-<id>"
std::string tool_window_label(std::uint64_t id);
// The number after "tool-", 0 when the label has none.
std::uint64_t tool_window_number(std::string_view label);

// A fresh random 128-bit token as 32 lower-case hex digits.
std::string new_session_token();

}  // namespace quorla

// "tool_query": checked, handed to the family of the window's kind on a thread of its own behind a
// gate of three per window, its cache files given addresses, logged and answered.
#include <condition_variable>
#include <unordered_map>

#include "app/tools/page_address.h"
#include "app/tools/tool_windows.h"
#include "base/seam.h"
#include "base/thread.h"
#include "av/query.h"
#include "image/convert.h"
#include "pdf/query.h"

namespace quorla {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxOpBytes = 32;
// Measured on the compact JSON text in check_query_args; exactly 65,536 bytes still pass.
constexpr std::size_t kMaxArgsBytes = 65'536;
constexpr std::uint64_t kQueriesAtOnce = 3;
// The longest a waiting query goes without looking at its cancel flag again. Setting the flag does
// not signal the condition variable, so an untimed wait could miss a cancel.
constexpr auto kAdmissionWait = 200ms;

// The op as the message quotes it: in double quotes, with '"', '\' and control bytes escaped.
std::string escaped_in_quotes(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Gives the refusing lambdas below Result<json> as their deduced return type, as QueryHandler
// expects.
Result<json> refuse_with(std::string message) { return fail(std::move(message)); }

// Kind and label matter only while choosing. The returned lambdas capture nothing, so they can run
// after the session is gone. Kinds that break out of the switch get the documents refusal at the
// end.
QueryHandler default_handler_for(FileKind kind, std::string_view tool_label) {
  switch (kind) {
    case FileKind::image:
    case FileKind::svg:
      return [](std::string_view op, const std::vector<fs::path>& inputs, const json& args, const fs::path& cache,
                const CancelFlag& cancel) { return forward_image_query(op, inputs, args, cache, cancel); };
    case FileKind::audio:
    case FileKind::video:
    case FileKind::gif:
      return [](std::string_view op, const std::vector<fs::path>& inputs, const json& args, const fs::path& cache,
                const CancelFlag& cancel) { return query_media_shim(op, inputs, args, cache, cancel); };
    case FileKind::pdf:
      return [](std::string_view op, const std::vector<fs::path>& inputs, const json& args, const fs::path& cache,
                const CancelFlag& cancel) { return query_pdf(op, inputs, args, cache, cancel); };
    case FileKind::doc:
      break;
    case FileKind::slides:
      return [](std::string_view op, const std::vector<fs::path>&, const json&, const fs::path&, const CancelFlag&) {
        return refuse_with(fmt::format("{} is not available for slides.", op));
      };
    case FileKind::sheet:
      if (tool_label == "PDF") break;
      [[fallthrough]];
    default:
      return [](std::string_view op, const std::vector<fs::path>&, const json&, const fs::path&, const CancelFlag&) {
        return refuse_with(fmt::format("This file has no editor.\nunknown query {} for quorla-data", op));
      };
  }
  return [](std::string_view op, const std::vector<fs::path>&, const json&, const fs::path&, const CancelFlag&) {
    return refuse_with(fmt::format("{} is not available for documents.", op));
  };
}

using HandlerChoice = std::function<QueryHandler(FileKind, std::string_view)>;
Seam<HandlerChoice> g_choice([] { return HandlerChoice(default_handler_for); });

// The number of admitted queries per session id, guarded by mu. One condition variable serves the
// waiters of all sessions, and an id without queries has no entry.
struct Admission {
  std::mutex mu;
  std::condition_variable cv;
  std::unordered_map<std::uint64_t, std::uint64_t> running;
};

Admission& admission() {
  static auto* table = new Admission;  // never destroyed: detached query threads may outlive main
  return *table;
}

// The query thread's body: admitted, run under a guard, released on every way out.
Result<json> guard_query_panic(const std::string& op, const std::vector<fs::path>& inputs, const json& args,
                               const fs::path& cache, const QueryCancelFlag& flag, const QueryHandler& handler,
                               std::uint64_t session_id) {
  // Taken even when the query is already cancelled, so each admission is matched by exactly one
  // release.
  std::uint64_t ticket = admit_query(session_id, flag);
  // Constructed right after admission, so the slot is given back after an answer, a cancel or an
  // exception alike.
  struct Release {
    std::uint64_t ticket;
    ~Release() { release_query_slot(ticket); }
  } release{ticket};
  // admit_query also returns for a cancelled query when no slot is free. Without this test that
  // query would run beyond the limit.
  if (flag->load()) return fail(kCancelledText);
  try {
    return handler(op, inputs, args, cache, flag);
  } catch (...) {
    report_current_panic();
    return fail("Something went wrong.\nquery panicked");
  }
}

}  // namespace

// run_tool_query_command calls this with the registry locked. That lock is a plain std::mutex, so
// a replacement choice must not lock the registry itself.
QueryHandler query_handler_for(FileKind kind, std::string_view tool_label) { return (*g_choice.get())(kind, tool_label); }

void set_query_handler_choice(std::function<QueryHandler(FileKind, std::string_view)> choice) {
  if (choice)
    g_choice.set(std::move(choice));
  else
    g_choice.reset();
}

// Returns none when the query may run. The op comes first, then the type, size and shape of the
// args, so the first failing test decides the message. Null args are accepted as well as an
// object.
std::optional<std::string> check_query_args(std::string_view op, const json& args) {
  bool op_ok = !op.empty() && op.size() <= kMaxOpBytes;
  for (char c : op)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) op_ok = false;
  if (!op_ok) return fmt::format("Unknown query.\nop {}", escaped_in_quotes(op));
  if (!args.is_null() && !args.is_object()) return std::string("The request was not understood.\nargs is not an object");
  // The replace handler keeps dump from throwing on strings that are not valid UTF-8.
  if (std::size_t size = args.dump(-1, ' ', false, json::error_handler_t::replace).size(); size > kMaxArgsBytes)
    return fmt::format("The request is too big.\nargs {} bytes", size);
  return check_params_shape(args, "", 0);
}

// Edits the value in place while walking it depth first. A failure stops the walk with earlier
// entries already changed, so the caller must discard the value then.
std::optional<std::string> add_file_urls(json& value, std::string_view origin, const fs::path& cache) {
  if (value.is_array()) {
    for (auto& item : value)
      if (auto bad = add_file_urls(item, origin, cache)) return bad;
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  if (auto file = value.find("file"); file != value.end()) {
    if (!file->is_string()) return std::string("Something went wrong.\nfile is not a string");
    if (const fs::path whole(file->get_ref<const std::string&>()); !cache.empty() && whole.is_absolute()) {
      // Purely textual, with no look at the disk. With cache "/c/7", "/c/7/a/../x.png" becomes
      // "x.png". "/c/8/x.png" would give "../8/x.png", so it stays absolute and the name test
      // below refuses it for its leading '/'.
      const fs::path inside = whole.lexically_normal().lexically_relative(cache.lexically_normal());
      if (!inside.empty() && *inside.begin() != "..") *file = inside.generic_string();
    }
    // Read only after the possible rewrite above, so both the test and the address use the final
    // name.
    const std::string& name = file->get_ref<const std::string&>();
    if (!is_safe_cache_name(name))
      return fmt::format("Something went wrong.\nengine returned an unsafe file name {}", escaped_in_quotes(name));
    value["url"] = page_url_for_file(origin, name);
  }
  for (auto& [key, member] : value.items()) {
    // "file" was handled above and "url" is never descended into. An object without "file" keeps
    // its own "url" as it was.
    if (key == "file" || key == "url") continue;
    if (auto bad = add_file_urls(member, origin, cache)) return bad;
  }
  return std::nullopt;
}

std::uint64_t admit_query(std::uint64_t session_id, const QueryCancelFlag& flag) {
  Admission& a = admission();
  std::unique_lock lock(a.mu);
  for (;;) {
    // Looked up afresh on each turn, because waiting gives up the lock and other threads may
    // change the map meanwhile.
    auto it = a.running.find(session_id);
    std::uint64_t now = it == a.running.end() ? 0 : it->second;
    if (now < kQueriesAtOnce || (flag && flag->load())) break;
    a.cv.wait_for(lock, kAdmissionWait);
  }
  // A cancelled query is counted too, so the number can briefly pass three. With three running, a
  // fourth waits until a release brings the count to 2, then makes it 3 again.
  ++a.running[session_id];
  // The ticket is the session id itself, so queries of one session hold equal tickets and each
  // must release exactly once.
  return session_id;
}

void release_query_slot(std::uint64_t ticket) {
  Admission& a = admission();
  {
    std::lock_guard lock(a.mu);
    // A ticket without an entry is ignored, so the count cannot drop below zero.
    if (auto it = a.running.find(ticket); it != a.running.end()) {
      if (it->second <= 1)
        a.running.erase(it);
      else
        --it->second;
    }
  }
  // Wakes everyone, since a single wake-up could land on a waiter of another session that is still
  // full.
  a.cv.notify_all();
}

// Works in three stages: check and copy under the registry lock, run and join the query unlocked,
// then lock again to remove the flag. Holding the lock throughout would block every other window's
// commands for the length of the query.
Result<json> run_tool_query_command(const std::string& window, const std::string& op, const json& args) {
  std::uint64_t id = 0;
  std::vector<fs::path> inputs;
  fs::path cache;
  std::string token;
  QueryCancelFlag flag = make_cancel_flag();
  QueryHandler handler;
  {
    auto registry = lock_editor_registry();
    EditorSession* s = find_open_editor(registry.sessions(), window);
    if (!s) return fail(kEditorClosed);
    if (auto bad = check_query_args(op, args)) {
      tool_log("editor_query", {{"id", s->id}, {"op", op}, {"ms", 0}, {"ok", false}, {"error", *bad}});
      return fail(*bad);
    }
    // Listed under the same lock that found the session open, so a later cancel or close can reach
    // this query even while it waits for a slot.
    s->query_flags.push_back(flag);
    handler = query_handler_for(s->kind, s->tool_label);
    // Copied because the session pointer must not be used once the lock is released; the window
    // may close during the query.
    inputs = s->inputs;
    cache = s->cache_dir;
    id = s->id;
    token = s->token;
  }
  std::string origin = file_server_origin(token);

  auto started_at = std::chrono::steady_clock::now();
  // Stays empty if the thread ends without storing an answer, in which case the prepared "query
  // thread panicked" failure is returned.
  std::optional<Result<json>> outcome;
  // Capturing locals by reference works only because the thread is joined before this function
  // goes on.
  auto thread = spawn_thread("quorla-query", kJobStack, [&] {
    outcome = guard_query_panic(op, inputs, args, cache, flag, handler, id);
  });
  Result<json> result = fail("Something went wrong.\nquery thread panicked");
  if (!thread) {
    result = fail(fmt::format("Something went wrong.\n{}", thread.error()));
  } else {
    thread->join();
    if (outcome) result = std::move(*outcome);
  }

  {
    auto registry = lock_editor_registry();
    // Looked up again by label, as the old pointer may be stale. If the session is closing or
    // gone, there is no list to tidy.
    if (EditorSession* s = find_open_editor(registry.sessions(), window)) {
      auto& flags = s->query_flags;
      flags.erase(std::remove(flags.begin(), flags.end(), flag), flags.end());
    }
  }
  if (result) {
    // An unsafe name turns the whole answer into a failure, so a partly rewritten value never
    // reaches the page.
    if (auto bad = add_file_urls(*result, origin, cache)) result = fail(*bad);
  }
  // Includes the wait for a slot and the adding of addresses, not just the handler's own time.
  double ms = duration_ms(std::chrono::steady_clock::now() - started_at);
  if (result)
    tool_log("editor_query", {{"id", id}, {"op", op}, {"ms", ms}, {"ok", true}});
  else
    tool_log("editor_query", {{"id", id}, {"op", op}, {"ms", ms}, {"ok", false}, {"error", result.error()}});
  return result;
}

}  // namespace quorla

// "tool_apply" (checked params to one job, or the "Save to" question first) and "tool_import" (a
// picture kept in the window's cache folder).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "app/tools/base64_picture.h"
#include "app/tools/page_address.h"
#include "app/tools/tool_windows.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "base/text.h"
#include "jobs/save_to.h"
#include "jobs/submit.h"
#include "settings/store.h"

namespace quorla {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxParamsBytes = 2'097'152;
constexpr std::size_t kMaxSceneBytes = 1'048'576;
constexpr int kMaxDepth = 16;
// Holds for each list except those under the key "pages", which may have kMaxPages items.
constexpr std::size_t kMaxListItems = 500;
constexpr std::size_t kMaxPages = 20'000;
constexpr std::size_t kMaxPasswordBytes = 1'024;

// The first line of an error text is what the page gets; the detail added after a line break goes
// only into the log record.
constexpr const char* kNotUnderstood = "The settings were not understood.";

std::string first_line(const std::string& message) {
  std::string line = message.substr(0, message.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The whole order, or none when it is not every input once.
std::optional<std::vector<std::size_t>> read_order(const json& params, std::size_t n) {
  std::vector<std::size_t> order;
  auto it = params.find("order");
  if (it == params.end()) {
    for (std::size_t i = 0; i < n; ++i) order.push_back(i);
    return order;
  }
  // The right length, no index of n or more and no repeats together mean that every input occurs
  // once. With three inputs [2,0,1] passes, [0,1] fails here and [0,0,2] fails at its second 0.
  if (!it->is_array() || it->size() != n) return std::nullopt;
  std::vector<bool> seen(n, false);
  for (const auto& v : *it) {
    // A number written with a fraction or an exponent is a float to the parser: never an index.
    if (!v.is_number_integer()) return std::nullopt;
    // The sign is tested before the value is read as unsigned below, where a negative number would
    // turn into a huge one.
    if (v.is_number_unsigned() ? false : v.get<std::int64_t>() < 0) return std::nullopt;
    auto index = v.get<std::uint64_t>();
    // The range test has to come first, since seen has only n entries.
    if (index >= n || seen[index]) return std::nullopt;
    seen[index] = true;
    order.push_back(static_cast<std::size_t>(index));
  }
  return order;
}

// One entry per input is required because reorder_passwords indexes the list without a check. The
// length limit counts bytes, not characters.
bool passwords_ok(const json& list, std::size_t n) {
  if (!list.is_array() || list.size() != n) return false;
  for (const auto& p : list)
    if (!p.is_null() && !(p.is_string() && p.get_ref<const std::string&>().size() <= kMaxPasswordBytes)) return false;
  return true;
}

}  // namespace

// Walks the value depth first and gives the first problem found, or none. Strings, booleans and
// null pass. The outermost value has depth 0, so depth 16 is still accepted and 17 is refused,
// which also bounds this recursion.
std::optional<std::string> check_params_shape(const json& value, const std::string& key, int depth) {
  if (depth > kMaxDepth) return fmt::format("{}\nnested too deep", kNotUnderstood);
  if (value.is_number()) {
    if (!std::isfinite(value.get<double>())) return fmt::format("{}\n{} is not a finite number", kNotUnderstood, key);
    return std::nullopt;
  }
  if (value.is_array()) {
    std::size_t limit = key == "pages" ? kMaxPages : kMaxListItems;
    if (value.size() > limit)
      return fmt::format("Too many items to save.\n{}: {} (at most {})", key, value.size(), limit);
    // Items keep the list's key, so a list nested inside "pages" gets the larger limit too.
    for (const auto& item : value)
      if (auto bad = check_params_shape(item, key, depth + 1)) return bad;
    return std::nullopt;
  }
  if (value.is_object()) {
    for (const auto& [k, v] : value.items())  // members in ascending key order
      if (auto bad = check_params_shape(v, k, depth + 1)) return bad;
  }
  return std::nullopt;
}

// Each entry of the order names the input that moves to that place: [2,0,1] turns a, b, c into c,
// a, b. The order must have passed read_order, as the indexes are not checked here.
std::vector<fs::path> reorder_inputs(const std::vector<std::size_t>& order, const std::vector<fs::path>& inputs) {
  std::vector<fs::path> out;
  for (auto i : order) out.push_back(inputs[i]);
  return out;
}

// Must be given the same order as reorder_inputs, or a password ends up beside another file.
json reorder_passwords(const std::vector<std::size_t>& order, const json& passwords) {
  json out = json::array();
  for (auto i : order) out.push_back(passwords[i]);
  return out;
}

// Checks the page's params and marks the session as saving under one hold of the registry lock, so
// two calls for one window cannot both start a save. The job or the "Save to" question starts
// after the lock is released, from values copied out of the session.
Result<json> apply_tool_settings(const std::string& window, const json& page_params) {
  ToolWindowRequest request;
  std::vector<fs::path> inputs;
  std::string label;
  FileKind kind = FileKind::other;
  {
    auto registry = lock_editor_registry();
    EditorSession* s = find_open_editor(registry.sessions(), window);
    if (!s) return fail(kEditorClosed);
    const std::size_t n = s->inputs.size();
    json params = page_params;
    std::optional<std::string> bad;
    std::vector<std::size_t> order;
    // The first check that fails decides the error. The order is read before the passwords,
    // because they are rearranged by it.
    if (!params.is_object()) {
      bad = fmt::format("{}\nparams is not an object", kNotUnderstood);
    } else if (std::size_t size = params.dump(-1, ' ', false, json::error_handler_t::replace).size(); size > kMaxParamsBytes) {
      bad = fmt::format("The settings are too big.\nparams {} bytes", size);
    } else if (auto scene = params.find("scene"); scene != params.end() && !scene->is_string()) {
      bad = fmt::format("{}\nscene is not a string", kNotUnderstood);
    } else if (scene != params.end() && scene->get_ref<const std::string&>().size() > kMaxSceneBytes) {
      bad = fmt::format("The picture is too complex to save.\nscene {} bytes", scene->get_ref<const std::string&>().size());
    } else if (auto shape = check_params_shape(params, "", 0)) {
      bad = shape;
    } else if (auto read = read_order(params, n); !read) {
      bad = fmt::format("{}\norder is not a list of every input once", kNotUnderstood);
    } else {
      order = std::move(*read);
      // From here on the order lives in the rearranged inputs and passwords, so the params go on
      // without it.
      params.erase("order");
      if (auto pw = params.find("passwords"); pw != params.end()) {
        if (!passwords_ok(*pw, n))
          bad = fmt::format("{}\npasswords is not one string or null per input", kNotUnderstood);
        else
          *pw = reorder_passwords(order, *pw);
      }
    }
    // A refusal leaves the saving mark as it was, so corrected params can be sent again.
    if (bad) {
      tool_log("editor_apply",
               {{"id", s->id}, {"label", s->tool_label}, {"ok", false}, {"out", nullptr}, {"ms", 0}, {"error", *bad}});
      return fail(first_line(*bad));
    }
    if (s->saving) return fail("Already saving.");
    s->saving = true;
    inputs = reorder_inputs(order, s->inputs);
    request = ToolWindowRequest{s->window_label, s->cache_dir, std::move(params), s->id};
    label = s->tool_label;
    kind = s->kind;
  }

  Settings settings = current_settings();
  // An "Erase" whose first input, in the new order, is a cutout goes straight to the job even when
  // the setting asks for a place.
  bool ask = settings.ask_save_location &&
             !(label == "Erase" && !inputs.empty() && is_cutout(inputs.front()));
  if (!ask) {
    // The answer says only that the work was handed over; the saving mark is still set when this
    // function returns.
    submit_tool_job(label, kind, std::move(inputs), std::move(request), std::nullopt);
    return json{{"started", true}};
  }
  Status started = start_tool_save_to_thread(window, std::move(request), std::move(inputs), label, kind);
  if (!started) {
    auto registry = lock_editor_registry();
    // The lock was free in between, so the window may have closed and the session is looked up
    // again. Without clearing the mark, the next try would be answered with "Already saving."
    if (EditorSession* s = find_open_editor(registry.sessions(), window)) s->saving = false;
    return fail(fmt::format("Something went wrong.\n{}", started.error()));
  }
  return json{{"started", true}};
}

// --- import -----------------------------------------------------------------------------------------

namespace {

// The byte count here is the length of the text received; the success record gives the decoded
// size.
void log_import_failure(std::uint64_t id, std::size_t bytes, const std::string& reason) {
  tool_log("editor_import", {{"id", id}, {"ok", false}, {"error", reason}, {"bytes", bytes}});
}

// Writes the bytes into a new file (never over an existing one), readable by its owner only.
Status write_new_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // An interrupted write stored nothing, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error text is taken before the close, which may change errno.
      std::string error = n < 0 ? os_error_text(errno) : "nothing was written";
      ::close(fd);
      return fail(error);
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at the close, so its result counts as well.
  if (::close(fd) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace

Result<json> import_picture(const std::string& window, const std::string& name, const std::string& data) {
  fs::path cache_dir;
  std::uint64_t id = 0;
  std::string token;
  {
    auto registry = lock_editor_registry();
    EditorSession* s = find_open_editor(registry.sessions(), window);
    if (!s) return fail(kEditorClosed);
    cache_dir = s->cache_dir;
    id = s->id;
    token = s->token;
  }
  // Decoding runs without the registry lock, so a large picture does not hold up other users of
  // the registry.
  auto bytes = decode_import_base64(import_base64_text(data));
  if (!bytes) {
    log_import_failure(id, data.size(), "not base64 or over 30 MB");
    return fail("This picture is too big or could not be read.");
  }
  auto ext = import_picture_extension(*bytes);
  if (!ext) {
    log_import_failure(id, data.size(), "not png, jpeg, webp, gif or bmp");
    return fail("Pick a PNG, JPG, WEBP, GIF or BMP picture.");
  }
  std::uint32_t n = 0;
  {
    auto registry = lock_editor_registry();
    EditorSession* s = find_open_editor(registry.sessions(), window);
    if (!s) return fail(kEditorClosed);
    // Counted only once the picture is accepted, and under the lock, so two imports into one
    // session get different numbers. A write that fails still uses up its number.
    n = ++s->import_count;
  }
  // The name is built from the counter and the extension found in the bytes, as in import-1.png;
  // the page's own name goes only into the log.
  std::string file = fmt::format("import-{}.{}", n, *ext);
  if (Status written = write_new_file(cache_dir / file, *bytes); !written) {
    log_import_failure(id, data.size(), written.error());
    return fail("Could not keep this picture.");
  }
  tool_log("editor_import",
           {{"id", id}, {"ok", true}, {"file", file}, {"bytes", bytes->size()}, {"name", std::string(utf8_prefix(name, 80))}});
  return json{{"file", file}, {"url", page_url_for_file(file_server_origin(token), file)}};
}

}  // namespace quorla

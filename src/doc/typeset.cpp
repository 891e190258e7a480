#include "doc/typeset.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "base/os_error.h"
#include "core/budgets.h"
#include "core/detached.h"
#include "core/process.h"
#include "core/progress.h"
#include "core/vendor.h"
#include "doc/blocks.h"
#include "doc/typeset_fonts.h"

namespace quorla {

namespace {

constexpr std::string_view kNotMade = "The PDF could not be made.";
// The helper's answer is a PDF held in memory; anything larger is refused rather than allocated.
constexpr std::uint32_t kMaxAnswerBytes = 1u << 30;
constexpr std::uint32_t kMaxQueryBytes = 1u << 20;

Error not_made(std::string_view detail) { return fail(fmt::format("{}\n{}", kNotMade, detail)); }

// The helper and everything about it; guarded by the typesetting lock.
struct Helper {
  ResidentProcess process;
  unsigned starts = 0;
};

std::mutex& typesetting_lock() {
  static std::mutex lock;
  return lock;
}

Helper& helper() {
  static Helper h;
  return h;
}

std::atomic<int> g_helper_pid{-1};

void drop_helper(Helper& h) {
  stop_resident_process(h.process);
  g_helper_pid = -1;
}

enum class Io { done, cancelled, broken };

// Waits in 20 ms steps so a cancel is seen while the helper works.
Io wait_for(int fd, short events, const CancelCheck& cancelled) {
  for (;;) {
    if (cancelled && cancelled()) return Io::cancelled;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, 20);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Io::broken;
    if (n > 0) return Io::done;
  }
}

Io send_all(int fd, const void* data, std::size_t size, const CancelCheck& cancelled) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    if (auto w = wait_for(fd, POLLOUT, cancelled); w != Io::done) return w;
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Io::broken;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return Io::done;
}

Io receive_exact(int fd, std::uint8_t* data, std::size_t size, const CancelCheck& cancelled) {
  while (size > 0) {
    if (auto w = wait_for(fd, POLLIN, cancelled); w != Io::done) return w;
    ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Io::broken;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return Io::done;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> frame_of(const nlohmann::json& header) {
  const std::string head = header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::vector<std::uint8_t> frame;
  put_u32(frame, static_cast<std::uint32_t>(head.size()));
  frame.insert(frame.end(), head.begin(), head.end());
  return frame;
}

// Node starts first; the core font set is prepared while it boots and handed over in the set-up
// frame, and the helper loads the `warm` set as soon as that arrives. Without a core set (fontconfig
// or the state folder failed) the helper loads all fonts.
Status start_helper(Helper& h, TypesetFonts warm) {
  // A helper that ended while it waited (killed, or out of memory after its last answer) is
  // reaped and replaced, so the next document does not fail on its broken channel.
  if (h.process.pid > 0 && ::waitpid(h.process.pid, nullptr, WNOHANG) == h.process.pid) {
    h.process.pid = -1;
    h.process.channel.reset();
    g_helper_pid = -1;
  }
  if (h.process.pid > 0) return {};
  auto node = find_program_on_path("node");
  if (!node) return not_made("The program node is not installed.");
  auto script = vendor_tool_path("typst", "helper.js");
  if (!script) return not_made(script.error());
  // The helper opens no connection: a certificate file the environment names for Node would only be
  // read and parsed at every start (about 45 ms).
  static constexpr std::string_view kUnset[] = {"NODE_EXTRA_CA_CERTS"};
  // The script heap stays well below the helper's memory ceiling (core/budgets.h).
  const std::string heap = fmt::format("--max-old-space-size={}", kTypesetHelperHeapMiB);
  auto started = start_resident_process(*node, {heap, script->string()}, kUnset);
  if (!started) return not_made(started.error());
  h.process = std::move(*started);
  ++h.starts;
  g_helper_pid = h.process.pid;
  auto core = core_font_config_file();
  const nlohmann::json setup = {
      {"setup", {{"core", core ? nlohmann::json(*core) : nlohmann::json(nullptr)}, {"warm", warm == TypesetFonts::all ? "all" : "core"}}},
      {"files", nlohmann::json::array()}};
  const auto frame = frame_of(setup);
  // A helper that is already gone shows at the first request, which starts another.
  (void)send_all(h.process.channel.get(), frame.data(), frame.size(), {});
  return {};
}

// One request and its answer. The answer: 'P' and the PDF, or 'E' and the engine's messages.
Result<std::vector<std::uint8_t>> exchange(Helper& h, const std::string& main, const std::vector<MemoryFile>& files,
                                           TypesetFonts fonts, const CancelCheck& cancelled, TemplateQuery* query) {
  nlohmann::json header = {{"main", main}, {"files", nlohmann::json::array()}};
  if (fonts == TypesetFonts::all) header["fonts"] = "all";
  if (query) header["query"] = query->selector;
  for (const auto& [path, bytes] : files) header["files"].push_back({path, bytes.size()});
  const std::vector<std::uint8_t> frame = frame_of(header);

  const int fd = h.process.channel.get();
  auto broken = [&]() -> Error {
    drop_helper(h);
    return not_made("The typesetting helper stopped unexpectedly.");
  };
  auto cancel = [&]() -> Error {
    drop_helper(h);  // the helper may be half-way through a compile: it goes, the next compile starts another
    return fail(kCancelledText);
  };
  auto check = [&](Io io) -> std::optional<Error> {
    if (io == Io::cancelled) return cancel();
    if (io == Io::broken) return broken();
    return std::nullopt;
  };
  if (auto e = check(send_all(fd, frame.data(), frame.size(), cancelled))) return std::move(*e);
  for (const auto& file : files) {
    if (auto e = check(send_all(fd, file.second.data(), file.second.size(), cancelled))) return std::move(*e);
  }
  std::uint8_t top[5];
  if (auto e = check(receive_exact(fd, top, sizeof top, cancelled))) return std::move(*e);
  std::uint32_t length = top[1] | (top[2] << 8) | (top[3] << 16) | (std::uint32_t(top[4]) << 24);
  if (top[0] == 'Q') {
    // The query's answer comes first; it is small (values the template put there).
    if (!query || length > kMaxQueryBytes) return broken();
    std::string found(length, '\0');
    if (auto e = check(receive_exact(fd, reinterpret_cast<std::uint8_t*>(found.data()), length, cancelled)))
      return std::move(*e);
    query->values = nlohmann::json::parse(found, nullptr, false);
    if (query->values.is_discarded()) query->values = nullptr;
    if (auto e = check(receive_exact(fd, top, sizeof top, cancelled))) return std::move(*e);
    length = top[1] | (top[2] << 8) | (top[3] << 16) | (std::uint32_t(top[4]) << 24);
  }
  if ((top[0] != 'P' && top[0] != 'E') || length > kMaxAnswerBytes) return broken();
  // Grown as the bytes arrive, never sized from the count alone.
  std::vector<std::uint8_t> answer;
  std::size_t have = 0;
  while (have < length) {
    const std::size_t step = std::min<std::size_t>(length - have, 1 << 20);
    answer.resize(have + step);
    if (auto e = check(receive_exact(fd, answer.data() + have, step, cancelled))) return std::move(*e);
    have += step;
  }
  if (top[0] == 'E') return not_made(std::string(answer.begin(), answer.end()));
  return answer;
}

std::string with_landscape(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(kPageSetupLine, from)) != std::string_view::npos; from = at + kPageSetupLine.size()) {
    out.append(text.substr(from, at - from));
    out.append(kLandscapePageSetupLine);
  }
  out.append(text.substr(from));
  return out;
}

// The characters of a document's text, by the font list that sets them: code with the template's
// monospace list, headings with theirs, the rest with the body's. Text inside tables counts for the
// body too (a table nested too deep is set as plain paragraphs), and so does a picture's alternative
// text (set in its place when the pictures are left out).
struct DocumentText {
  CharacterSet body, headings, mono;
};

void add_runs(DocumentText& text, const std::vector<DocRun>& runs, CharacterSet& plain, bool in_table) {
  for (const auto& run : runs) {
    const auto* t = std::get_if<TextRun>(&run);
    if (!t) continue;
    (t->code ? text.mono : plain).add(t->text);
    if (in_table && !t->code) text.body.add(t->text);
  }
}

void add_blocks(DocumentText& text, const std::vector<DocBlock>& blocks, bool in_table) {
  const auto numbers = number_list_items(blocks);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const DocBlock& block = blocks[i];
    if (const auto* h = block.get<Heading>()) {
      add_runs(text, h->runs, text.headings, in_table);
    } else if (const auto* p = block.get<Paragraph>()) {
      add_runs(text, p->runs, text.body, in_table);
    } else if (const auto* li = block.get<ListItem>()) {
      text.body.add(format_list_marker(li->level, li->ordered, li->ordered ? numbers[i].number : 1));
      add_runs(text, li->runs, text.body, in_table);
    } else if (const auto* t = block.get<Table>()) {
      for (const auto& row : t->rows)
        for (const auto& cell : row) add_blocks(text, cell.blocks, true);
    } else if (const auto* pic = block.get<Picture>()) {
      text.body.add("[" + pic->alt + "]");
    } else if (const auto* q = block.get<Quote>()) {
      add_blocks(text, q->blocks, in_table);
    } else if (const auto* c = block.get<Code>()) {
      text.mono.add(c->text);
      if (in_table) text.body.add(c->text);
    }
  }
}

TypesetFonts fonts_for(const DocModel& model) {
  DocumentText text;
  add_blocks(text, model.blocks, false);
  const auto lists = document_font_lists(model, FontLists::with_installed_equivalents);
  const auto mono = document_mono_fonts();
  const FontListUse uses[] = {
      {lists.body, text.body.chars()},
      {lists.headings, text.headings.chars()},
      {std::vector<std::string>(mono.begin(), mono.end()), text.mono.chars()},
  };
  return fonts_needed(uses);
}

}  // namespace

Result<std::vector<std::uint8_t>> compile_template_pdf(std::string_view template_text,
                                                       const std::vector<MemoryFile>& files, bool landscape,
                                                       const CancelCheck& cancelled, TypesetFonts fonts,
                                                       TemplateQuery* query) {
  std::lock_guard lock(typesetting_lock());
  if (query) query->values = nullptr;
  const std::string main = landscape ? with_landscape(template_text) : std::string(template_text);
  if (cancelled && cancelled()) return fail(kCancelledText);
  Helper& h = helper();
  if (auto started = start_helper(h, fonts); !started) return started.take_error();
  auto pdf = exchange(h, main, files, fonts, cancelled, query);
  if (!pdf) return pdf.take_error();
  if (cancelled && cancelled()) return fail(kCancelledText);
  return finish_typeset_pdf(*pdf);
}

Result<std::vector<std::uint8_t>> typeset_with_template(const DocModel& model, Paper paper, bool landscape,
                                                        bool pictures, const CancelCheck& cancelled) {
  SerializeState state;
  state.pictures_allowed = pictures;
  std::string data = make_template_data(state, model, paper, landscape, FontLists::with_installed_equivalents);
  std::vector<MemoryFile> files;
  files.reserve(state.pictures.size() + 1);
  files.emplace_back("/data.json", std::vector<std::uint8_t>(data.begin(), data.end()));
  data.clear();
  data.shrink_to_fit();
  for (auto& picture : state.pictures) files.push_back(std::move(picture));
  return compile_template_pdf(document_page_template(), files, landscape, cancelled, fonts_for(model));
}

Result<std::vector<std::uint8_t>> typeset_document_pdf(const DocModel& model, Paper paper, bool landscape,
                                                       const CancelCheck& cancelled) {
  if (auto fits = check_typeset_budget(model); !fits) return fits.take_error();
  auto first = typeset_with_template(model, paper, landscape, true, cancelled);
  if (first) return first;
  bool has_picture = false;
  for (const auto& block : model.blocks) {
    if (block_has_picture(block)) {
      has_picture = true;
      break;
    }
  }
  if (!has_picture || (cancelled && cancelled())) return first;
  auto second = typeset_with_template(model, paper, landscape, false, cancelled);
  if (second) return second;
  return first;
}

void start_typesetting_helper_early(TypesetFonts warm) {
  // A compile holding the lock has its helper running already, or is starting it.
  std::unique_lock lock(typesetting_lock(), std::try_to_lock);
  if (!lock.owns_lock()) return;
  // A failure is not reported here: the compile that needs the helper tries again and says why.
  (void)start_helper(helper(), warm);
}

void recycle_typesetting_helper_above(std::uint64_t bytes) {
  std::lock_guard lock(typesetting_lock());
  Helper& h = helper();
  if (h.process.pid <= 0) return;
  // VmData is what RLIMIT_DATA holds the helper to.
  auto read = read_whole_file(fmt::format("/proc/{}/status", h.process.pid));
  if (!read) return;
  const std::string status(read->begin(), read->end());
  const std::size_t at = status.find("VmData:");
  if (at == std::string::npos) return;
  const std::uint64_t kib = std::strtoull(status.c_str() + at + 7, nullptr, 10);
  if (kib * 1024 > bytes) drop_helper(h);
}

unsigned typesetting_helper_starts() {
  std::lock_guard lock(typesetting_lock());
  return helper().starts;
}

int typesetting_helper_pid() { return g_helper_pid.load(); }

}  // namespace quorla

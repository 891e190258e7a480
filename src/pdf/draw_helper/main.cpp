// quorla-page-drawer: draws the pages of one PDF document for the program that started it, one at
// a time, into memory both share. pdfium draws a shading or decodes a picture in one step it
// cannot be asked to stop in; here the program can end that step by ending the process, which it
// does when the job stops or this process grows past the memory every helper runs within. Started
// by exec alone (posix_spawn, core/process.h) with its channel as descriptor 3; it ends when the
// program closes the channel or dies.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "pdf/draw_helper/page_drawing.h"
#include "pdf/draw_helper/protocol.h"
#include "pdf/pdfium.h"

namespace quorla::draw_helper {
namespace {

// The data this process holds (data and stack, in bytes), as the kernel counts it for RLIMIT_DATA.
std::uint64_t data_bytes() {
  int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[160];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  unsigned long long v[6] = {};
  if (std::sscanf(text, "%llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return 0;
  return v[5] * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

int read_block(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
  const int fd = *static_cast<int*>(param);
  unsigned long done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    done += static_cast<unsigned long>(n);
  }
  return 1;
}

struct Session {
  int file = -1;
  pdfium::FileAccess access;
  pdfium::Document doc = nullptr;
  pdfium::FormHandle form = nullptr;
  pdfium::FormFillInfo form_info;
  void* canvas = MAP_FAILED;
  std::size_t canvas_bytes = 0;
};

template <class T>
bool reply(const T& message) {
  return send_message(kChannelFd, &message, sizeof message);
}

bool open_document(Session& s, Received& m) {
  OpenAsk ask;
  Opened out;
  if (s.doc || m.fd < 0 || m.bytes.size() < sizeof ask) return reply(out);
  std::memcpy(&ask, m.bytes.data(), sizeof ask);
  if (m.bytes.size() - sizeof ask < ask.password_bytes) return reply(out);
  const std::string password(reinterpret_cast<const char*>(m.bytes.data()) + sizeof ask, ask.password_bytes);
  s.file = m.fd;
  m.fd = -1;
  {
    std::lock_guard lock(pdfium_lock());
    if (!init_pdfium()) return reply(out);
  }
  // A backstop past the ceiling the program watches this process for: an allocation refused below
  // it could leave a picture out of the page without a word.
  if (ask.memory_limit != 0) {
    if (const std::uint64_t held = data_bytes(); held != 0) {
      struct rlimit limit {};
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(held + ask.memory_limit);
      ::setrlimit(RLIMIT_DATA, &limit);
    }
  }
  const off_t length = ::lseek(s.file, 0, SEEK_END);
  s.access.file_length = length > 0 ? static_cast<unsigned long>(length) : 0;
  s.access.get_block = read_block;
  s.access.param = &s.file;
  const auto& a = pdfium::api();
  s.doc = pdfium::call(a.LoadCustomDocument, &s.access, password.c_str());
  if (!s.doc) {
    out.error = static_cast<std::uint32_t>(pdfium::call(a.GetLastError));
    return reply(out);
  }
  if (ask.use_form) s.form = pdfium::call(a.InitFormFillEnvironment, s.doc, &s.form_info);
  out.ok = 1;
  out.page_count = pdfium::call(a.GetPageCount, s.doc);
  return reply(out);
}

// The page as the program loads it to draw (pdf/pdfium.h, PageUse::draw): its form fields hooked up
// to the form-fill environment when it has annotations, or its annotations flattened into it when
// the document has none.
pdfium::Page load_page(Session& s, int index, bool& hooked) {
  const auto& a = pdfium::api();
  hooked = false;
  pdfium::Page page = pdfium::call(a.LoadPage, s.doc, index);
  if (!page || pdfium::call(a.GetAnnotCount, page) == 0) return page;
  if (s.form) {
    pdfium::call(a.FormOnAfterLoadPage, page, s.form);
    hooked = true;
    return page;
  }
  if (pdfium::call(a.PageFlatten, page, pdfium::kFlattenForDisplay) != pdfium::kFlattenDone) return page;
  pdfium::call(a.ClosePage, page);
  return pdfium::call(a.LoadPage, s.doc, index);
}

int never_pause(pdfium::Pause*) { return 0; }

bool draw_page(Session& s, Received& m) {
  DrawAsk ask;
  Drawn out;
  if (m.bytes.size() < sizeof ask) return false;
  std::memcpy(&ask, m.bytes.data(), sizeof ask);
  if (ask.new_canvas && m.fd >= 0) {
    if (s.canvas != MAP_FAILED) ::munmap(s.canvas, s.canvas_bytes);
    s.canvas_bytes = static_cast<std::size_t>(ask.canvas_bytes);
    s.canvas = ::mmap(nullptr, s.canvas_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, m.fd, 0);
    ::close(m.fd);
    m.fd = -1;
  }
  const std::uint64_t need = static_cast<std::uint64_t>(ask.width) * static_cast<std::uint64_t>(ask.height) * 4;
  if (!s.doc || s.canvas == MAP_FAILED || ask.width <= 0 || ask.height <= 0 || need > s.canvas_bytes) {
    out.no_canvas = 1;
    return reply(out);
  }
  const auto& a = pdfium::api();
  bool hooked = false;
  pdfium::Page page = load_page(s, ask.index, hooked);
  if (!page) {
    out.error = static_cast<std::uint32_t>(pdfium::call(a.GetLastError));
    return reply(out);
  }
  out.loaded = 1;
  pdfium::Bitmap bitmap =
      pdfium::call(a.BitmapCreateEx, ask.width, ask.height, pdfium::kBitmapBgra, s.canvas, ask.width * 4);
  if (!bitmap) {
    out.no_canvas = 1;
  } else {
    pdfium::Pause go_on{1, never_pause, nullptr};
    out.status = draw_page_into(bitmap, page, hooked ? s.form : nullptr, ask.width, ask.height, &go_on);
    pdfium::call(a.BitmapDestroy, bitmap);
  }
  if (hooked) pdfium::call(a.FormOnBeforeClosePage, page, s.form);
  pdfium::call(a.ClosePage, page);
  return reply(out);
}

void close_session(Session& s) {
  const auto& a = pdfium::api();
  if (s.form) pdfium::call(a.ExitFormFillEnvironment, s.form);
  if (s.doc) pdfium::call(a.CloseDocument, s.doc);
  if (s.canvas != MAP_FAILED) ::munmap(s.canvas, s.canvas_bytes);
  if (s.file >= 0) ::close(s.file);
}

int serve() {
  Session s;
  for (;;) {
    Received m = receive_message(kChannelFd);
    Ask ask{};
    if (m.bytes.size() < sizeof ask) break;  // the program is done with this document
    std::memcpy(&ask, m.bytes.data(), sizeof ask);
    bool answered = false;
    if (ask == Ask::open) {
      answered = open_document(s, m);
    } else if (ask == Ask::draw) {
      answered = draw_page(s, m);
    }
    if (m.fd >= 0) ::close(m.fd);
    if (!answered) break;
  }
  close_session(s);
  return 0;
}

}  // namespace
}  // namespace quorla::draw_helper

int main() {
  using namespace quorla::draw_helper;
  // Dies with the program: its parent is the process that made the channel.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(kChannelFd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid != ::getppid()) return 3;
  return serve();
}

// What the program and its page-drawing helper (quorla-page-drawer) say to each other: one message
// a packet over a SOCK_SEQPACKET pair, descriptors passed beside it. Both ends are built from the
// same sources, so a message is a plain struct and what follows it. Plain C++ over the socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorla::draw_helper {

// The program's name beside the program's own (quorla, the driver, the tests, all in bin/).
inline constexpr const char* kProgramName = "quorla-page-drawer";
// The helper's end of the pair is this descriptor.
inline constexpr int kChannelFd = 3;

enum class Ask : std::uint32_t { open = 1, draw = 2 };

// Program -> helper, first: open the document passed beside it (the program's own open file),
// the password after the struct. Answered with Opened.
struct OpenAsk {
  Ask ask = Ask::open;
  std::uint32_t use_form = 0;       // the document's form fields are drawn by pdfium's form-fill environment
  std::uint64_t memory_limit = 0;   // the helper's data may grow this much past what it holds once started (0: no limit)
  std::uint32_t password_bytes = 0;
  std::uint32_t reserved = 0;
};
struct Opened {
  std::int32_t ok = 0;
  std::uint32_t error = 0;          // pdfium's last error when not ok, or 0 when pdfium did not start
  std::int32_t page_count = 0;
  std::uint32_t reserved = 0;
};

// Program -> helper: draw page `index` at width x height into the canvas, rows of width x 4 bytes
// (blue, green, red, alpha) from its start. A new canvas (a memfd of `canvas_bytes`) comes beside
// the message when `new_canvas` is set; the helper keeps the last one otherwise.
struct DrawAsk {
  Ask ask = Ask::draw;
  std::int32_t index = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint64_t canvas_bytes = 0;
  std::uint32_t new_canvas = 0;
  std::uint32_t reserved = 0;
};
// What the drawing ended with: pdfium's status (render.h), or a page that did not load
// (`loaded` 0, pdfium's error in `error`), or no canvas to draw into.
struct Drawn {
  std::int32_t loaded = 0;
  std::int32_t status = 0;
  std::uint32_t error = 0;
  std::int32_t no_canvas = 0;
};

// One message with `fd` beside it (-1: none). False when the other end is gone.
bool send_message(int channel, const void* message, std::size_t size, const std::string& tail = {}, int fd = -1);
// One message: its bytes (empty when the other end is gone or it was not whole) and the descriptor
// passed beside it, or -1 (close-on-exec).
struct Received {
  std::vector<unsigned char> bytes;
  int fd = -1;
};
Received receive_message(int channel);

}  // namespace quorla::draw_helper

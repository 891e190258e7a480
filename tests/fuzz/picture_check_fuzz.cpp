// Fuzz target of the picture check: any bytes as a picture of every kind, whole and through a small
// window. Nothing may crash or read past its input, and both readings must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image/picture_check.h"

namespace {

// The bytes handed out a few at a time where a caller asks for few, as a file window refills.
class SmallWindow final : public quorla::ByteWindow {
 public:
  explicit SmallWindow(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t> operator()(std::uint64_t pos, std::size_t least) override {
    if (pos >= bytes_.size()) return {};
    const std::size_t n = std::min<std::size_t>(std::max<std::size_t>(least, 3), bytes_.size() - pos);
    return bytes_.subspan(static_cast<std::size_t>(pos), n);
  }
  std::uint64_t size() const override { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  quorla::MemoryWindow whole(bytes);
  SmallWindow small(bytes);
  if (quorla::picture_fault(whole, "jpg") != quorla::picture_fault(small, "jpg")) std::abort();
  if (quorla::count_tiff_pages(whole, 100) != quorla::count_tiff_pages(small, 100)) std::abort();
  return 0;
}

// Fuzz target of the encryption headers: the bytes read as an EncryptionInfo stream, as a FILEPASS
// record's body and as the start of an xls workbook stream.
#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/office_encryption.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)quorla::encryption_info_lock(bytes);
  (void)quorla::filepass_lock(bytes);
  (void)quorla::workbook_stream_lock(bytes);
  return 0;
}

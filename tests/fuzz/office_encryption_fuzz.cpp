// Fuzz target of the encryption headers: the bytes read as an EncryptionInfo stream, as a FILEPASS
// record's body and as the start of an xls workbook stream, which is then decrypted in place when
// the default password opens it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/office_encryption.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)quorla::encryption_info_lock(bytes);
  (void)quorla::filepass_lock(bytes);
  (void)quorla::workbook_stream_lock(bytes);
  std::vector<std::uint8_t> stream(bytes.begin(), bytes.end());
  (void)quorla::decrypt_default_password_stream(stream);
  return 0;
}

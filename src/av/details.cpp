// The file details of the metadata window. The rows and tag fields come with the tag editor; until
// then the query answers that it has none.
#include "av/query.h"

namespace quorla {

Result<nlohmann::json> read_media_details(const std::filesystem::path&) {
  return fail("The details of this file cannot be shown yet.");
}

}  // namespace quorla

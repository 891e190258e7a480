// Fuzz target of what the typesetting helper is handed: the bytes read as an HTML document (its
// pictures found) and as a CSV sheet, held to the typesetting budgets and made into "/data.json",
// which must come out as JSON the templates can read. The helper itself is never asked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "doc/blocks.h"
#include "doc/html_reader.h"
#include "doc/pdf_data.h"
#include "doc/picture_budget.h"
#include "doc/sheet_pdf.h"
#include "doc/sheet_reading.h"
#include "formats/text_decode.h"
#include "tiny_png.h"

using namespace quorla;

namespace quorla {
// The sheet road's compile is the helper's work, which this target never reaches.
Result<std::vector<std::uint8_t>> compile_template_pdf(std::string_view, const std::vector<MemoryFile>&, bool,
                                                       const CancelCheck&, TypesetFonts, TemplateQuery*) {
  return fail("not here");
}
void recycle_typesetting_helper_above(std::uint64_t) {}
Result<std::vector<std::uint8_t>> join_typeset_pdfs(const std::vector<TypesetPiece>&) {
  return fail("not here");
}
}  // namespace quorla

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const PictureLoader loader = quorla_fuzz::tiny_png_loader(2);
  reset_picture_budget();
  DocModel model = read_html_document(decode_html_bytes(bytes), loader);
  model.blocks = normalize_blocks(std::move(model.blocks));
  if (check_typeset_budget(model)) {
    SerializeState state;
    const std::string text = make_template_data(state, model, size % 2 ? Paper::A4 : Paper::Letter, size % 3 == 0);
    const auto json = nlohmann::json::parse(text);  // throws, and so fails, on anything but JSON
    if (!json.at("blocks").is_array()) std::abort();
  }
  reset_picture_budget();

  std::vector<WorkbookSheet> sheets;
  sheets.push_back(read_csv_sheet(bytes, size % 2 == 0, "sheet"));
  if (auto made = make_workbook_data(sheets, size % 2 == 1); made && !made->empty()) {
    const auto json = nlohmann::json::parse(*made);
    if (!json.at("sheets").is_array()) std::abort();
  }
  return 0;
}

// The EPUB reader: the container, the first package document, its title, manifest and spine; every
// HTML chapter of the spine through the HTML reader, one page break between chapters that gave
// text. Chapter pictures come from the package only.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "core/budgets.h"
#include "doc/model.h"

namespace quorla {

// Messages: "This EPUB file could not be read.\n{zip error}", "This EPUB file has no table of
// contents.\nMETA-INF/container.xml missing", "This EPUB file is damaged.\n{detail}" (an XML error,
// "no rootfile", "OPF missing", "no manifest", "no spine"), "This document is too complex to read.",
// "Cancelled." and "This EPUB file has no readable text.".
Result<DocModel> read_epub(std::string_view bytes, const std::function<bool()>& cancelled);

}  // namespace quorla

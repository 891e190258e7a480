// What a PDF's interactive form asks of pdfium before its form-fill environment is set up. pdfium
// loads the field tree from the form's field list, and again from every widget of each page it
// hooks up, following each field's kids without remembering where it has been (up to 32 levels):
// a few kilobytes whose kids lead back to a shared parent would keep it busy for minutes. The walk
// here follows the same road with libqpdf and counts its steps up to a budget (core/budgets.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorla {

// The steps pdfium's field loading takes through the file's form, the form's field list and every
// page's widgets counted, stopping at `budget` + 1. A file libqpdf cannot open gives none.
std::optional<std::uint64_t> form_field_steps(const std::filesystem::path& path,
                                              const std::optional<std::string>& password, std::uint64_t budget);

}  // namespace quorla

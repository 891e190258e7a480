// The DOCX writer: a WordprocessingML package (ten kinds of part, every XML part one line after its
// declaration) written through the shared zip writer. The body, the styles and numbering, and the
// runs with their hyperlinks are built as text into one DocxBuilder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "doc/model.h"

namespace quorla {

struct DocxRelationship {
  std::string id;
  std::string type;    // the last segment of the relationship type: "styles", "image", "hyperlink", ...
  std::string target;  // unescaped
  bool external = false;
};

struct DocxMediaFile {
  std::string name;                       // "image1.png"
  std::span<const std::uint8_t> bytes;    // the model's bytes, not copied
};

struct DocxNumInstance {
  std::uint32_t num_id = 0;  // 2 and up
  std::uint32_t start = 1;
  std::uint8_t level = 0;    // 0..8
};

struct DocxLevelNum {
  bool active = false;
  std::uint32_t num_id = 0;
};

struct DocxBuilder {
  std::string body;
  std::vector<DocxRelationship> relationships;
  std::vector<DocxMediaFile> media;
  std::vector<DocxNumInstance> num_instances;
  std::array<DocxLevelNum, 9> level_nums{};
  std::map<std::string, std::string> link_ids;
  std::uint32_t picture_count = 0;
  float content_width = 451.0f;  // points: 468 on Letter, 451 on A4
};

// A builder with the three fixed relationships (styles, numbering, settings).
DocxBuilder make_docx_builder(bool letter);

// The package at `output_path` (created or truncated); "Could not save the Word file.\n{}".
Status write_docx(const DocModel& model, const std::filesystem::path& output_path, bool letter);

std::string write_docx_styles();
std::string write_docx_numbering(const std::vector<DocxNumInstance>& instances);
std::string write_content_type_defaults(const std::vector<std::string>& extensions);
std::string write_docx_relationships(const std::vector<DocxRelationship>& relationships);

void write_docx_body(DocxBuilder& builder, std::span<const DocBlock> blocks);
void write_docx_paragraph(DocxBuilder& builder, std::string_view properties, const std::vector<DocRun>& runs,
                          bool code_block);
std::string write_docx_run(DocxBuilder& builder, const std::vector<DocRun>& runs, bool code_block, bool force_bold);
std::string write_docx_run_properties(const TextRun& run, bool code_block, bool force_bold, bool in_link);

}  // namespace quorla

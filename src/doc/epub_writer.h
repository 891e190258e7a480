// The EPUB 3 writer: the package (mimetype stored first, container, OPF, navigation, NCX, one
// stylesheet, chapters cut at level-1 headings, the pictures they show) written through the shared
// zip writer once every text of it exists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "doc/model.h"

namespace quorla {

struct EpubChapter {
  std::string file_name;  // "ch001.xhtml"
  std::string title;      // not escaped
  std::string text;       // the whole XHTML file
};

struct EpubPicture {
  std::string file_name;  // "img1.png"
  std::string media_type;
  std::vector<std::uint8_t> bytes;
};

// The file at `output_path` (created or truncated); "Could not save the EPUB file.\n{}".
Status write_epub(const DocModel& model, const std::filesystem::path& output_path);

// The top-level blocks cut at level-1 headings; page breaks trimmed at chapter ends; never empty.
std::vector<std::vector<DocBlock>> split_into_chapters(const std::vector<DocBlock>& blocks);
std::vector<EpubChapter> build_epub_chapters(const std::vector<DocBlock>& blocks, const std::string& document_title,
                                             const std::string& language, std::vector<EpubPicture>& pictures);
// Records the picture and answers its reference from a chapter ("../images/img1.png").
std::string collect_epub_picture(std::vector<EpubPicture>& pictures, const Picture& picture);
std::string write_epub_stylesheet();
std::string epub_nav_entries(const std::vector<EpubChapter>& chapters);
std::string epub_ncx_points(const std::vector<EpubChapter>& chapters);
// "urn:uuid:" and 36 characters shaped like a version-4 identifier, variant digit "a".
std::string new_package_identifier();

}  // namespace quorla

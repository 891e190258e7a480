// Output dispatch: scratch file, writer, placement; the Markdown picture-folder road.
#include "doc/write.h"

#include <fmt/format.h>

#include "core/file_kinds.h"
#include "core/output.h"
#include "base/path_text.h"
#include "doc/blocks.h"
#include "doc/docx_writer.h"
#include "doc/epub_writer.h"
#include "doc/files.h"
#include "doc/locale.h"
#include "doc/writers.h"

namespace quorla {

namespace {

Status write_text_output(const std::filesystem::path& path, std::string_view text) {
  if (auto r = write_output_file(path, text); !r) return fail(fmt::format("Could not save the file.\n{}", r.error()));
  return {};
}

// The text of a text-like target, or nothing for a target whose writer is not here.
std::optional<std::string> write_text_target(const DocModel& model, std::string_view target) {
  // write_document sends a model with a picture in any of its blocks to the folder road before it
  // gets here, so this branch serves Markdown for which that test found none.
  if (target == "MD") return write_markdown_document(model, make_data_uri_link);
  if (target == "TXT") return write_text_document(model);
  if (target == "HTML") return write_html_document(model);
  return std::nullopt;
}

// The links need the folder's name, yet that name is known only once the folder is placed. So the
// text is first written with the expected name, the Markdown is placed, the folder is placed to
// match it, and the text is written again if the guess was wrong.
ConverterResult write_markdown_with_folder(const DocModel& model, const std::filesystem::path& source,
                                           const JobContext& job) {
  const std::string stem = lossy_utf8(source.stem().native());
  // A source with an empty stem still needs a name for the folder and its links.
  const std::string name = stem.empty() ? "document" : stem;
  const std::string folder_label = name + " files";
  auto first = write_markdown_with_pictures(model, folder_label);

  auto scratch = make_temp_output_path(source, "md", job);
  if (!scratch) return scratch.take_error();
  if (auto r = write_text_output(*scratch, first.text); !r) {
    remove_file_quietly(*scratch);
    return r.take_error();
  }
  auto placed = place_output_file(*scratch, source, "", "md", job);
  if (!placed) return placed;
  const std::filesystem::path markdown = *placed;
  // From here on the Markdown already stands in its final place, so a failure with the pictures
  // must take it away again, or it would be left with links that lead nowhere.
  const auto give_up = [&](Error e) -> ConverterResult {
    remove_file_quietly(markdown);
    return e;
  };

  // Taken from the placed file, not the source, so that the folder pairs with the Markdown even if
  // placement chose another name: a file placed as "trip 2.md" asks for "trip 2" plus " files".
  const std::string md_stem = lossy_utf8(markdown.stem().native());
  auto folder = make_temp_output_folder(source, job);
  if (!folder) return give_up(folder.take_error());
  for (const auto& file : first.files) {
    if (auto r = write_output_file(*folder / file.file_name, file.bytes); !r) {
      remove_folder_quietly(*folder);
      return give_up(fail(fmt::format("Could not save the pictures.\n{}", r.error())));
    }
  }
  auto placed_folder = place_output_folder(*folder, source, md_stem.empty() ? name : md_stem, " files", job);
  if (!placed_folder) return give_up(placed_folder.take_error());

  const std::string placed_name = lossy_utf8(placed_folder->filename().native());
  // For "trip.docx" the first text links into "trip files". If the folder was placed under just
  // that name, those links already hold and the second writing is spared.
  if (placed_name == folder_label) return markdown;
  // The folder got another name: the links must point into it.
  auto again = write_markdown_with_pictures(model, placed_name);
  if (auto r = write_text_output(markdown, again.text); !r) return r.take_error();
  return markdown;
}

}  // namespace

ConverterResult write_document(const DocModel& model, const std::filesystem::path& source, std::string_view target,
                               const JobContext& job) {
  if (target == "MD") {
    for (const auto& block : model.blocks)
      if (block_has_picture(block)) return write_markdown_with_folder(model, source, job);
  }
  const auto extension = extension_of_format(target);
  if (!extension) return fail("Unknown target.");
  // These two writers fill a file by path, so the scratch file comes first, and it is removed if
  // the writer fails partway.
  if (target == "DOCX" || target == "EPUB") {
    auto scratch = make_temp_output_path(source, *extension, job);
    if (!scratch) return scratch.take_error();
    const Status written =
        target == "DOCX" ? write_docx(model, *scratch, prefers_letter_paper()) : write_epub(model, *scratch);
    if (!written) {
      remove_file_quietly(*scratch);
      return written.take_error();
    }
    return place_output_file(*scratch, source, "", *extension, job);
  }
  // The text is built before any scratch file exists, so a target with a known extension but no
  // writer here is refused with nothing to clean up.
  std::optional<std::string> text = write_text_target(model, target);
  if (!text) return fail(fmt::format("Documents cannot be converted to {}.", target));
  auto scratch = make_temp_output_path(source, *extension, job);
  if (!scratch) return scratch.take_error();
  if (auto r = write_text_output(*scratch, *text); !r) {
    remove_file_quietly(*scratch);
    return r.take_error();
  }
  return place_output_file(*scratch, source, "", *extension, job);
}

}  // namespace quorla

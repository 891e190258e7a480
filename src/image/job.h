// The working record of one image job: the file it reads, the scratch files it makes (all removed
// when the job ends, on every way out), and the checks that refuse a source before any helper runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/job_context.h"

namespace quorla {

// Owned by one job's thread; moved, never shared. Destroying it ends the job (drop_image_job).
class ImageJob {
 public:
  ImageJob() = default;
  ImageJob(ImageJob&& other) noexcept;
  ImageJob& operator=(ImageJob&& other) noexcept;
  ImageJob(const ImageJob&) = delete;
  ImageJob& operator=(const ImageJob&) = delete;
  ~ImageJob();

  std::filesystem::path source;  // absolute; outputs are placed relative to it; never deleted
  std::filesystem::path input;   // what the decoders read: source, or its link/copy in long-path mode
  std::vector<std::filesystem::path> scratch_files;  // in order of registration
  bool via_temp = false;  // long-path mode: scratch outputs go to the temp folder
  JobContext context;     // the job system's: progress, cancel and the output folder
  std::string failure;    // the first line of a failed step: "Could not make the PNG file."
};

// Reports progress 0, then refuses what cannot be converted: a path that cannot be made absolute,
// a kind other than image or svg, a missing file, a picture that cannot be read whole (the picture
// check), a folder that cannot take the output.
Result<ImageJob> open_image_job(const std::filesystem::path& path, const JobContext& context);
// No checks; links or copies a very long path into the temp folder.
Result<ImageJob> new_image_job(std::filesystem::path absolute_source, JobContext context = null_job_context());

// A fresh registered path in the private temp folder (intermediates that never leave the job).
Result<std::filesystem::path> new_job_temp_path(ImageJob& job, std::string_view extension);
// A fresh registered hidden path in the output folder (files that become the result).
Result<std::filesystem::path> new_output_temp_path(ImageJob& job, std::string_view extension);
// Moves a finished scratch output to its final free name; gives that name.
Result<std::filesystem::path> place_image_output(ImageJob& job, const std::filesystem::path& scratch,
                                                 std::string_view suffix, std::string_view extension);
// Deletes every registered scratch file, ignoring errors; the job can be dropped again safely.
void drop_image_job(ImageJob& job);

// "JPG" for jpg/jpeg, "TIFF" for tif/tiff, else the extension in capitals; empty without one.
std::string format_display_name(const std::filesystem::path& path);
std::string make_unreadable_file_message(const std::filesystem::path& path);
std::string make_unreadable_file_error(const std::filesystem::path& path, std::string_view detail);
Result<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path);
Status write_file_or_error(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The length of a path in UTF-16 code units, as another system would store it.
std::size_t utf16_length(std::string_view text);

}  // namespace quorla

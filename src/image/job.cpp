// Image jobs: opening checks, scratch registration, long-path mode and placement.
#include "image/job.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "core/after_result.h"
#include "core/file_kinds.h"
#include "core/output.h"
#include "image/picture_check.h"

namespace quorla {

namespace fs = std::filesystem;

// Emptying the scratch list of `other` leaves its destructor nothing to delete, so the new owner
// alone removes the files.
ImageJob::ImageJob(ImageJob&& other) noexcept
    : source(std::move(other.source)),
      input(std::move(other.input)),
      scratch_files(std::exchange(other.scratch_files, {})),
      via_temp(other.via_temp),
      context(std::move(other.context)),
      failure(std::move(other.failure)) {}

ImageJob& ImageJob::operator=(ImageJob&& other) noexcept {
  if (this != &other) {
    // The job being replaced must end first, while its own list and context are still here, or its
    // scratch files would stay on disk.
    drop_image_job(*this);
    source = std::move(other.source);
    input = std::move(other.input);
    scratch_files = std::exchange(other.scratch_files, {});
    via_temp = other.via_temp;
    context = std::move(other.context);
    failure = std::move(other.failure);
  }
  return *this;
}

ImageJob::~ImageJob() { drop_image_job(*this); }

// Judges each UTF-8 sequence by its lead byte: up to three bytes make one unit, four bytes make a
// surrogate pair. An ASCII letter, a two-byte letter and a four-byte emoji are 7 bytes but 1 + 1 +
// 2 = 4 units. A stray continuation byte counts as one unit.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is counted byte by byte, so `i` ends exactly at
    // the size.
    if (i + len > text.size()) len = 1;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

std::string format_display_name(const fs::path& path) {
  const std::string ext = lowercase_extension(path);
  if (ext == "jpg" || ext == "jpeg") return "JPG";
  if (ext == "tif" || ext == "tiff") return "TIFF";
  std::string upper = ext;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

std::string make_unreadable_file_message(const fs::path& path) {
  return fmt::format("This {} file could not be read.", format_display_name(path));
}

std::string make_unreadable_file_error(const fs::path& path, std::string_view detail) {
  return fmt::format("{}\n{}", make_unreadable_file_message(path), detail);
}

Result<std::vector<std::uint8_t>> read_image_file(const fs::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return fail(make_unreadable_file_error(path, bytes.error()));
  return std::move(*bytes);
}

Status write_file_or_error(const fs::path& path, std::span<const std::uint8_t> bytes) {
  auto fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!fd) return fail(fmt::format("Could not save the file.\n{}: {}", path_text(path), fd.error()));
  if (auto st = write_all(fd->get(), bytes.data(), bytes.size()); !st)
    return fail(fmt::format("Could not save the file.\n{}: {}", path_text(path), st.error()));
  return {};
}

Result<fs::path> new_job_temp_path(ImageJob& job, std::string_view extension) {
  auto path = make_temp_path(extension);
  if (!path) return path.take_error();
  // Registered before the caller writes anything there, so a step that fails halfway still has its
  // file removed with the job.
  job.scratch_files.push_back(*path);
  return std::move(*path);
}

Result<fs::path> new_output_temp_path(ImageJob& job, std::string_view extension) {
  if (job.via_temp) return new_job_temp_path(job, extension);
  auto path = make_temp_output_path(job.source, extension, job.context);
  if (!path) return path.take_error();
  job.scratch_files.push_back(*path);
  return std::move(*path);
}

namespace {

Status copy_file_data(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

}  // namespace

Result<ImageJob> new_image_job(fs::path source, JobContext context) {
  ImageJob job;
  job.context = std::move(context);
  job.source = std::move(source);
  job.input = job.source;
  const std::size_t folder_units = job.source.has_parent_path() ? utf16_length(job.source.parent_path().native()) : 0;
  const std::size_t path_units = utf16_length(job.source.native());
  // Either limit alone switches the mode: a folder of 220 units takes the detour even when the
  // whole path has only 230, while a folder of 219 with a path of 259 is read in place.
  if (folder_units < 220 && path_units < 260) return job;

  auto temp = new_job_temp_path(job, lowercase_extension(job.source));
  if (!temp) return temp.take_error();
  // A hard link costs no copy when the temp folder is on the source's volume.
  if (::link(job.source.c_str(), temp->c_str()) != 0) {
    // link() fails across volumes, for one, and then the data is copied. The error names the
    // source, the path the user knows; the temp path is already registered and goes with the job
    // on this return.
    if (auto st = copy_file_data(job.source, *temp); !st) return fail(make_unreadable_file_error(job.source, st.error()));
  }
  // `input` may now be a second name for the source's own data, so writing into it in place would
  // change the user's file.
  job.input = *temp;
  job.via_temp = true;
  return job;
}

Result<ImageJob> open_image_job(const fs::path& path, const JobContext& context) {
  context.report(0.0f);
  if (path.empty()) return fail(make_unreadable_file_error(path, "cannot make an empty path absolute"));
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return fail(make_unreadable_file_error(path, os_error_text(ec.value())));

  const FileKind kind = kind_of_path(absolute);
  if (kind != FileKind::image && kind != FileKind::svg)
    return fail(fmt::format("Quorla does not convert this kind of file.\n{}", path_text(absolute)));
  struct stat st {};
  // stat() follows symbolic links, so a link to a regular file passes; folders and pipes get the
  // same "not found" as a missing file.
  if (::stat(absolute.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(make_unreadable_file_error(absolute, fmt::format("not found: {}", path_text(absolute))));
  // A picture that cannot be read whole is refused here, for every tool as for conversion.
  if (auto st2 = check_picture_file(absolute); !st2) return st2.take_error();

  // The write probe: refuse a folder that cannot take the output before any helper runs.
  auto probe = make_temp_output_path(absolute, "probe", context);
  if (!probe) return probe.take_error();
  // O_EXCL fails when the name is taken, so the probe can neither empty nor later delete a file
  // that was there before.
  auto created = open_fd(*probe, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!created) {
    auto folder = output_folder_for(absolute, context);
    return fail(fmt::format("Quorla cannot save into this folder.\n{}: {}", path_text(folder ? *folder : absolute),
                            created.error()));
  }
  created = UniqueFd();
  // No job exists yet to register the probe with, so it is removed by hand.
  remove_file_quietly(*probe);
  return new_image_job(std::move(absolute), context);
}

// In long-path mode the scratch lies in the temp folder and moves in two steps: to a path in the
// output folder, then to its final name. A slow copy between volumes therefore happens under the
// temporary name.
Result<fs::path> place_image_output(ImageJob& job, const fs::path& scratch, std::string_view suffix,
                                    std::string_view extension) {
  if (!job.via_temp) return place_output_file(scratch, job.source, suffix, extension, job.context);
  auto beside = make_temp_output_path(job.source, extension, job.context);
  if (!beside) return beside.take_error();
  job.scratch_files.push_back(*beside);
  // rename() cannot cross volumes, so a copy follows when it fails. `beside` is registered by
  // then, which covers a copy that breaks off partway.
  if (::rename(scratch.c_str(), beside->c_str()) != 0) {
    if (auto st = copy_file_data(scratch, *beside); !st)
      return fail(fmt::format("Could not save the file.\n{}: {}", path_text(*beside), st.error()));
  }
  return place_output_file(*beside, job.source, suffix, extension, job.context);
}

void drop_image_job(ImageJob& job) {
  // Moved-from jobs and repeated drops end here, before the context is used.
  if (job.scratch_files.empty()) return;
  // A 72 MB intermediate takes a while to delete: the job's result need not wait for it.
  after_result_shown(job.context, [paths = std::exchange(job.scratch_files, {})] {
    // The closure owns the paths and refers to nothing in the job, which may be gone when this
    // runs.
    for (const auto& path : paths) remove_file_quietly(path);
  });
}

}  // namespace quorla

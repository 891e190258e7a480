// The picture output of our own renderer: the producer on the job thread, the workers beside it.
#include "slides/picture_output.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/file_kinds.h"
#include "core/log.h"
#include "core/output.h"
#include "base/thread.h"
#include "slides/file_bytes.h"
#include "slides/picture_encode.h"
#include "slides/picture_work.h"
#include "slides/pictures.h"
#include "slides/presentation.h"
#include "slides/shared_pictures.h"
#include "slides/svg_render.h"

namespace quorla {

namespace {

// The processor time of the calling thread.
double thread_seconds() {
  timespec t{};
  // The clock counts the calling thread alone, so the difference of two readings means something
  // only when both were taken on the same thread.
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One slide on its way from the producer to a worker. `position` counts from 0, while
// `slide_count` sets the padding of the file name and the share of progress reported.
struct SlidePictureJob {
  std::uint64_t position = 0;
  std::uint64_t slide_count = 0;
  std::string svg_text;
};

// A bounded queue of slides between the producer and the workers. The producer waits while it is
// full; it learns that no worker is left to take an item (a closed receiving side).
class SlideQueue {
 public:
  // The run passes its worker count as the capacity: with 4 workers at most 4 SVG texts wait here
  // while up to 4 more are being drawn.
  explicit SlideQueue(std::size_t capacity) : capacity_(capacity) {}

  // False when no worker is left.
  bool send(SlidePictureJob job) {
    std::unique_lock lock(mutex_);
    // The second condition keeps the producer from sleeping forever on a full queue that no worker
    // will empty; `worker_ended` wakes it to look again.
    space_.wait(lock, [&] { return items_.size() < capacity_ || live_workers_ == 0; });
    if (live_workers_ == 0) return false;
    items_.push_back(std::move(job));
    ready_.notify_one();
    return true;
  }
  // Nothing once the sending side is closed and every item taken.
  std::optional<SlidePictureJob> receive() {
    std::unique_lock lock(mutex_);
    // Closing does not cut off what is queued: a worker gets nothing only once the deque is empty,
    // so slides sent before the close are still handed out.
    ready_.wait(lock, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    SlidePictureJob job = std::move(items_.front());
    items_.pop_front();
    space_.notify_one();
    return job;
  }
  void close_sending() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Every idle worker has to see the close, so waking one would leave the others waiting and the
    // join would never return.
    ready_.notify_all();
  }
  // Called by the spawning thread before the worker exists, so `send` cannot mistake workers that
  // are still starting for workers that are gone.
  void worker_started() {
    std::lock_guard lock(mutex_);
    ++live_workers_;
  }
  void worker_ended() {
    std::lock_guard lock(mutex_);
    --live_workers_;
    space_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_, space_;
  std::deque<SlidePictureJob> items_;
  std::size_t capacity_;
  std::size_t live_workers_ = 0;
  bool closed_ = false;
};

// Where the workers write. The path stays empty until the producer has its first slide, is then
// set once under `target_lock`, and is the picture itself when `single_file` holds, otherwise the
// folder.
struct PictureTarget {
  std::optional<std::filesystem::path> scratch_path;
  bool single_file = false;
  std::uint64_t slide_count = 0;
};

// State shared by the job thread and the workers. The queue locks itself, the target and the first
// error have a mutex each, and no code here holds both of these at once. `job` is a reference, so
// the context must outlive the run.
struct PictureRun {
  SlideQueue job_queue;
  std::mutex target_lock;
  PictureTarget output_target;
  std::mutex error_lock;
  std::optional<std::string> first_error;
  std::atomic<std::uint64_t> written{0};
  std::atomic<bool> worker_panicked{false};
  const JobContext& job;
  std::string extension;
  std::string stem;
  unsigned workers;
  SharedSlidePictures pictures;
  std::uint64_t pictures_not_shown = 0;  // by the slides' drawing (the store counts its own)
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  double started_thread = thread_seconds();  // of the job thread, which makes the run

  // `capacity` serves twice, as the queue's bound and as the number of workers.
  PictureRun(unsigned capacity, const JobContext& j, std::string_view ext, std::string st)
      : job_queue(capacity), job(j), extension(ext), stem(std::move(st)), workers(capacity) {}

  // The processors this job may run on (its thread's affinity, which the workers inherit); the
  // worker count when it cannot be had.
  unsigned processors() const {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return workers;
    return std::max(1u, unsigned(CPU_COUNT(&set)));
  }

  std::optional<std::string> error() {
    std::lock_guard lock(error_lock);
    return first_error;
  }
  // The first failure is kept and later ones are dropped, so the user sees a single message even
  // when several workers fail together.
  void record_error(std::string message) {
    std::lock_guard lock(error_lock);
    if (!first_error) first_error = std::move(message);
  }
};

// One slide: parse, draw, encode, write. The message on failure.
Status write_one_picture(PictureRun& run, const SlidePictureJob& job) {
  auto slide = parse_slide_svg(job.svg_text, &run.pictures);
  if (!slide) return slide.take_error();
  auto size = slide_pixel_size(*slide, kSlidePictureWidth);
  if (!size) return size.take_error();
  // Any extension other than "jpg" takes the PNG branch. Both encoders get rows of three bytes a
  // pixel, without alpha.
  auto encoder = run.extension == "jpg" ? start_jpeg_encoder(size->width, size->height, 90)
                                        : start_png_encoder(size->width, size->height, false, PngEffort::fast);
  if (!encoder) return fail(fmt::format("Could not save the image.\n{}", encoder.error()));
  std::optional<std::string> encode_error;
  auto drawn = draw_slide_rows(*slide, *size, [&](std::span<const std::uint8_t> rgb, std::uint32_t rows) -> Status {
    if (auto done = (*encoder)->write_rows(rgb, rows); !done) {
      return fail(fmt::format("Could not save the image.\n{}", done.error()));
    }
    return {};
  });
  // A failure of the encoder inside the callback already carries the user's first line, so nothing
  // is added here.
  if (!drawn) return drawn;
  auto bytes = (*encoder)->finish();
  if (!bytes) return fail(fmt::format("Could not save the image.\n{}", bytes.error()));

  PictureTarget target;
  {
    // The target is copied under the lock and the lock let go, so writing one picture does not
    // hold up the other workers or the producer.
    std::lock_guard lock(run.target_lock);
    target = run.output_target;
  }
  if (!target.scratch_path) return fail("no target");
  auto file = target.single_file
                  ? *target.scratch_path
                  : *target.scratch_path / slide_picture_name(run.stem, job.position, job.slide_count, run.extension);
  if (auto written = write_file_bytes(file, *bytes); !written) {
    return fail(fmt::format("Could not save the image.\n{}", written.error()));
  }
  // The increment returns this worker's own count, so progress follows the number of pictures
  // finished and not their position: the third of 12 to finish reports 0.25, whichever slide it
  // is.
  const std::uint64_t done = ++run.written;
  run.job.report(static_cast<float>(done) / static_cast<float>(job.slide_count));
  return {};
}

void rasterize_slides_worker(PictureRun& run) {
  load_system_fonts();
  while (auto job = run.job_queue.receive()) {
    // Going on instead of leaving keeps the queue moving: a producer waiting in `send` gets room,
    // and finds the error or the cancel on its own side.
    if (run.error() || run.job.cancelled()) continue;  // drained without work after a failure or a cancel
    if (auto done = write_one_picture(run, *job); !done) run.record_error(done.error());
  }
}

// The producer's side. The renderer is given a cancel test, a sink that queues a drawn slide, and
// a check that can refuse the deck by its estimated work; a failure from either of the last two is
// a Status.
Status render_slides_to_workers(std::vector<std::uint8_t> file, const std::filesystem::path& source, PictureRun& run) {
  auto drawn = render_presentation_slides(
      std::move(file), [&] { return run.job.cancelled(); },
      [&](std::string svg, std::uint64_t index, std::uint64_t count) -> Status {
        {
          std::lock_guard lock(run.target_lock);
          auto& target = run.output_target;
          // The scratch place is made with the first slide, when the count that decides between
          // file and folder is known. It must be set before `send`, because a worker reads it as
          // soon as it has encoded.
          if (!target.scratch_path) {
            auto made = count == 1 ? make_temp_output_path(source, run.extension, run.job)
                                  : make_temp_output_folder(source, run.job);
            if (!made) return made.take_error();
            target.scratch_path = *made;
            target.single_file = count == 1;
            target.slide_count = count;
          }
        }
        // A worker's failure reaches the producer here, at the next slide, so the rest of the deck
        // is not drawn for nothing.
        if (auto failed = run.error()) return fail(*failed);
        // The renderer's index counts from 1 and the job's position from 0.
        if (!run.job_queue.send({index - 1, count, std::move(svg)})) return fail("The image workers stopped.");
        return {};
      },
      kSlidePictureWidth, nullptr, &run.pictures,
      [&](const PresentationInfo& info, const std::vector<SlideRef>& slides) -> Status {
        // The height follows the slide's proportions: a slide of 960 by 540 gives 540 * (1920 /
        // 960) = 1080 rows.
        const float rows = std::round(info.slide_size.height * (float(kSlidePictureWidth) / info.slide_size.width));
        // A slide width of 0 makes the quotient infinite or not a number, which has no defined
        // conversion to an integer; one row stands in for it.
        const auto height = std::uint32_t(std::clamp(std::isfinite(rows) ? rows : 1.0f, 1.0f, float(kSlideMaxPictureRows)));
        const bool png = run.extension == "png";
        // The time the job has spent loading the deck is the run's no longer, and a machine busy with
        // other work runs it slower.
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - run.started).count();
        const unsigned cores = run.processors();
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        // The last argument holds only when the job may run on all online processors; it is false
        // when their number cannot be had.
        const double contention =
            processor_contention(spent, thread_seconds() - run.started_thread, online > 0 && cores >= unsigned(online));
        // The time left is divided by the contention: 20 seconds left at a contention of 2 count
        // as 10 seconds of work.
        const double limit = (kSlidePictureRunSeconds - spent) / contention;
        const PictureRunWork work = estimate_picture_run(info, slides, png, height, cores, run.workers, limit);
        write_log_record("slide_picture_work", json{{"slides", slides.size()}, {"cores", cores}, {"seconds", work.seconds},
                                                    {"contention", contention}, {"limit", limit}, {"fitting", work.fitting},
                                                    {"job_thread", work.job_thread}, {"workers", work.workers},
                                                    {"decodes", work.decodes}});
        return check_picture_run(work, slides.size(), png, limit);
      },
      run.job.cancel_flag);
  if (!drawn) return drawn.take_error();
  run.pictures_not_shown = drawn->pictures_not_shown;
  return {};
}

void remove_scratch(const PictureTarget& target) {
  if (!target.scratch_path) return;
  if (target.single_file) remove_file_quietly(*target.scratch_path);
  else remove_folder_quietly(*target.scratch_path);
}

}  // namespace

std::string slide_picture_name(std::string_view stem, std::uint64_t position, std::uint64_t count,
                               std::string_view extension) {
  // The padding is as wide as the count: of 9 slides the first is " 1", of 12 it is " 01", of 100
  // it is " 001".
  const std::size_t digits = std::to_string(count).size();
  return numbered_file_name(stem, fmt::format(" {:0{}}", position + 1, digits), 1, fmt::format(".{}", extension));
}

unsigned slide_picture_worker_count(unsigned logical_processors) {
  return logical_processors == 0 ? 2 : std::min(logical_processors, 4u);
}

ConverterResult convert_slides_to_pictures(std::vector<std::uint8_t> file, const std::filesystem::path& source,
                                           std::string_view extension, const JobContext& job) {
  const unsigned workers = slide_picture_worker_count(std::thread::hardware_concurrency());
  PictureRun run(workers, job, extension, file_stem_without_tar_gz(source));

  std::vector<Thread> threads;
  for (unsigned i = 0; i < workers; ++i) {
    // Counted before the spawn and taken back below if the thread does not start. If none starts,
    // the count is 0 and the first `send` fails instead of waiting.
    run.job_queue.worker_started();
    auto started = spawn_thread(fmt::format("quorla-slides-{}", i + 1), kDefaultStack, [&run] {
      // An exception leaving a thread's function would end the whole process. Catching it also
      // makes sure that `worker_ended` is reached.
      try {
        rasterize_slides_worker(run);
      } catch (...) {
        run.worker_panicked = true;
      }
      run.job_queue.worker_ended();
    });
    if (started) threads.push_back(std::move(*started));
    else run.job_queue.worker_ended();
  }
  Status produced = render_slides_to_workers(std::move(file), source, run);
  // Needed after a failed production too: without the close the workers would wait in `receive`
  // and the joins would hang. After the joins nothing else touches the run.
  run.job_queue.close_sending();
  for (auto& thread : threads) thread.join();

  PictureTarget target;
  {
    std::lock_guard lock(run.target_lock);
    target = run.output_target;
  }
  // Looked at first, because a producer's failure may merely follow from workers that ended this
  // way.
  if (run.worker_panicked) {
    remove_scratch(target);
    return fail("Something went wrong.\na scoped thread panicked");
  }
  if (!produced) {
    remove_scratch(target);
    return produced.take_error();
  }
  if (job.cancelled()) {
    remove_scratch(target);
    return fail(kCancelledText);
  }
  // No scratch path after a successful production means the sink was never called, so there is
  // nothing to remove.
  if (!target.scratch_path) return fail(run.error().value_or("This presentation has no slides."));
  // The last slides may fail after the producer has made its final check, so the error is read
  // again once the workers are done.
  if (auto failed = run.error()) {
    remove_scratch(target);
    return fail(*failed);
  }
  job.add_note(pictures_not_shown_text(run.pictures_not_shown + run.pictures.failures()));
  if (target.single_file) return place_output_file(*target.scratch_path, source, "", extension, job);
  return place_output_folder(*target.scratch_path, source, run.stem, "", job);
}

}  // namespace quorla

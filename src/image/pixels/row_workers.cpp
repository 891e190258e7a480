// Row workers: bands, one thread per band, a failure captured per worker and raised after all joined.
#include "image/pixels/row_workers.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

namespace quorla {

namespace {

std::size_t affinity_processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failed call is reported as 0, which row_worker_count turns into its default of 4.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

}  // namespace

Seam<std::function<std::size_t()>>& processor_count_seam() {
  // The function-local static is built on first use, and every caller gets a reference to the same
  // seam.
  static Seam<std::function<std::size_t()>> seam([] { return std::function<std::size_t()>(affinity_processor_count); });
  return seam;
}

std::size_t row_worker_count() {
  const std::size_t count = (*processor_count_seam().get())();
  if (count == 0) return 4;
  return std::min<std::size_t>(count, 32);
}

std::size_t row_band_height(std::size_t rows, std::size_t workers) {
  // Keeps the division below defined when no workers are given.
  if (workers == 0) workers = 1;
  // Rounding up keeps the number of bands at or below the workers: 10 rows on 4 workers give
  // height 3 and bands of 3, 3, 3 and 1. It can also leave workers unused: 5 rows on 4 give height
  // 2 and only three bands.
  return std::max<std::size_t>(1, (rows + workers - 1) / workers);
}

std::vector<RowBand> row_bands(std::size_t rows, std::size_t band_height) {
  std::vector<RowBand> bands;
  // A height of 0 would divide by zero below, and the loop would never advance.
  if (band_height == 0) return bands;
  bands.reserve((rows + band_height - 1) / band_height);
  for (std::size_t start = 0; start < rows; start += band_height)
    bands.push_back({start, std::min(band_height, rows - start)});
  return bands;
}

void run_band_threads(std::size_t band_count, const std::function<void(std::size_t)>& body) {
  // Each worker owns its flag; the caller reads them only after every thread was joined.
  auto failed = std::make_unique<std::atomic<bool>[]>(band_count);
  std::vector<Thread> threads;
  // Reserving up front means push_back does not have to reallocate while threads are already
  // running.
  threads.reserve(band_count);
  bool any_failed = false;
  for (std::size_t k = 0; k < band_count; ++k) {
    failed[k] = false;
    std::atomic<bool>* flag = &failed[k];
    // k and flag are captured by value because they change with each turn of the loop. body is
    // captured by reference, which holds only because every thread is joined before this function
    // returns.
    auto started = spawn_thread("quorla-rows", kDefaultStack, [&body, k, flag] {
      try {
        body(k);
      } catch (...) {
        report_current_panic();
        flag->store(true);
      }
    });
    if (started) threads.push_back(std::move(started.value()));
    else any_failed = true;
  }
  // Joining comes before any throw: leaving earlier would destroy the flags, and the caller's
  // captures, while workers still use them.
  for (auto& t : threads) t.join();
  for (std::size_t k = 0; k < band_count; ++k) any_failed = any_failed || failed[k].load();
  if (any_failed) throw ScopedThreadPanic();
}

void run_rows_range(std::size_t rows, const std::function<void(std::size_t, std::size_t)>& worker) {
  if (rows == 0) return;
  const auto bands = row_bands(rows, row_band_height(rows, row_worker_count()));
  // The bands and the worker are borrowed by reference, which works because run_band_threads waits
  // for all threads.
  run_band_threads(bands.size(), [&](std::size_t k) { worker(bands[k].start, bands[k].start + bands[k].count); });
}

std::size_t region_channels(const PixelImage& source) { return source.bands == 2 || source.bands == 4 ? 4 : 3; }

void resize_region_rows(const RegionResize& job, std::span<std::uint8_t> part, std::size_t start, std::size_t count) {
  const PixelImage& src = *job.source;
  const std::size_t k_out = region_channels(src);
  const std::size_t bands = src.bands;
  // With one or two bands the first sample is the grey value, and it is read for all three
  // colours.
  const bool grey = bands <= 2;
  float scale = 1.0f;
  if (src.sixteen_bit) {
    const std::uint32_t bits = 0x3B7F00FF;  // 1/257 as the nearest float
    std::memcpy(&scale, &bits, sizeof scale);
  }
  auto store = [](float v) -> std::uint8_t {
    float r = std::round(v);  // halves away from zero
    // Catches NaN as well as zero and negatives. Both limits are applied before the cast, as
    // converting an out-of-range float to a byte is undefined.
    if (!(r > 0.0f)) return 0;
    return r >= 255.0f ? 255 : static_cast<std::uint8_t>(r);
  };
  for (std::size_t j = 0; j < count; ++j) {
    // j counts within this band, start places the band in the window and y0 places the window in
    // the resized picture: 100 + 8 + 2 picks row list 110.
    const TapList& row_taps = (*job.rows)[job.y0 + start + j];
    for (std::size_t i = 0; i < job.width; ++i) {
      const TapList& col_taps = (*job.columns)[job.x0 + i];
      float sum[3] = {0, 0, 0};
      float alpha = 0;
      for (const ResampleTap& ty : row_taps) {
        for (const ResampleTap& tx : col_taps) {
          const float w = tx.weight * ty.weight;
          const std::size_t base = (ty.index * src.width + tx.index) * bands;
          float colour[3];
          for (std::size_t c = 0; c < 3; ++c) colour[c] = static_cast<float>(read_sample(src, base + (grey ? 0 : c)));
          if (k_out == 4) {
            const float a = static_cast<float>(read_sample(src, base + bands - 1));
            alpha += a * w;
            // Weighting by alpha keeps transparent pixels from tinting the result. Red 200 at
            // alpha 255 and red 0 at alpha 0, each with weight 0.5, sum to 25500; divided by the
            // alpha sum 127.5 that gives 200, not 100.
            for (std::size_t c = 0; c < 3; ++c) sum[c] += colour[c] * a * w;
          } else {
            for (std::size_t c = 0; c < 3; ++c) sum[c] += colour[c] * w;
          }
        }
      }
      std::uint8_t* out = part.data() + (j * job.width + i) * k_out;
      for (std::size_t c = 0; c < 3; ++c) {
        float v = sum[c];
        // The test avoids 0 / 0 where everything is transparent. The division also removes the
        // alpha factor, so one multiplication by scale is enough for 16-bit sources.
        if (k_out == 4) v = alpha > 0 ? sum[c] / alpha : 0.0f;
        out[c] = store(v * scale);
      }
      if (k_out == 4) out[3] = store(alpha * scale);
    }
  }
}

std::vector<std::uint8_t> resize_region(const RegionResize& job, std::size_t height) {
  const std::size_t k_out = region_channels(*job.source);
  std::vector<std::uint8_t> out(job.width * height * k_out);
  // Each worker writes only its own rows of out, so no locking is needed. The row length is in
  // bytes here, width times channels, and must match the indexing in resize_region_rows.
  run_rows_split<std::uint8_t>(height, out, job.width * k_out,
                               [&](std::span<std::uint8_t> part, std::size_t start, std::size_t count) {
                                 resize_region_rows(job, part, start, count);
                               });
  return out;
}

}  // namespace quorla

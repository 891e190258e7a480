// Pixel work on short-lived threads, one per band of rows. The calling thread (a job worker or a
// query thread) starts them, does no pixel work itself and waits for every one before it goes on;
// nothing survives a call. A worker that throws, or a thread that cannot start, does not end the
// process: the other bands still run to their end, then the call throws `ScopedThreadPanic`, which
// the image tools' edge turns into "Something went wrong.\na scoped thread panicked".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/seam.h"
#include "base/thread.h"
#include "image/pix.h"
#include "image/pixels/kernels.h"

namespace quorla {

inline constexpr const char* kScopedThreadPanicked = "a scoped thread panicked";

class ScopedThreadPanic : public Panic {
 public:
  ScopedThreadPanic() : Panic(kScopedThreadPanicked) {}
};

// The processors the process may run on (sched_getaffinity), 0 when unknown. Tests replace it.
Seam<std::function<std::size_t()>>& processor_count_seam();
// T: 4 when the count is 0, else the count, at most 32.
std::size_t row_worker_count();
// B = ceil(rows / workers), at least 1.
std::size_t row_band_height(std::size_t rows, std::size_t workers);

struct RowBand {
  std::size_t start = 0;
  std::size_t count = 0;
  bool operator==(const RowBand&) const = default;
};
// The bands [0, B), [B, 2B), ... of `rows` rows, the last one shorter.
std::vector<RowBand> row_bands(std::size_t rows, std::size_t band_height);

// Runs body(k) for band k on a thread of its own, waits for all, then throws ScopedThreadPanic when
// one of them threw or could not start.
void run_band_threads(std::size_t band_count, const std::function<void(std::size_t)>& body);

// Split form: the output (`row_length` elements per row) is cut into the bands' rows; each worker
// gets only its own part, its first row and its row count.
template <class T>
void run_rows_split(std::size_t rows, std::span<T> output, std::size_t row_length,
                    const std::function<void(std::span<T> part, std::size_t start, std::size_t count)>& worker) {
  if (rows == 0) return;
  const auto bands = row_bands(rows, row_band_height(rows, row_worker_count()));
  if (output.size() < rows * row_length) throw Panic("row output shorter than its rows");
  run_band_threads(bands.size(), [&](std::size_t k) {
    const RowBand& b = bands[k];
    worker(output.subspan(b.start * row_length, b.count * row_length), b.start, b.count);
  });
}

// Range form: each worker gets [start, end) and writes only what belongs to it.
void run_rows_range(std::size_t rows, const std::function<void(std::size_t start, std::size_t end)>& worker);

// Collecting form: one result per band of `band_height` rows, in band order.
template <class R>
std::vector<R> run_rows_collect(std::size_t rows, std::size_t band_height,
                                const std::function<R(std::size_t start, std::size_t end)>& worker) {
  if (band_height == 0) throw Panic("band height 0");
  const auto bands = row_bands(rows, band_height);
  std::vector<std::optional<R>> slots(bands.size());
  run_band_threads(bands.size(), [&](std::size_t k) { slots[k] = worker(bands[k].start, bands[k].start + bands[k].count); });
  std::vector<R> results;
  results.reserve(slots.size());
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

// The eraser's region resize: a window of W columns from (x0, y0) of the source resized with the
// per-column and per-row tap lists of collect_resize_weights, as 8-bit samples, K = 4 when the
// source has alpha (colour weighted by alpha), else 3. 16-bit sources are scaled by 1/257.
struct RegionResize {
  const PixelImage* source = nullptr;
  const WeightTable* columns = nullptr;  // one tap list per column of the whole resized picture
  const WeightTable* rows = nullptr;     // one per row
  std::uint64_t x0 = 0, y0 = 0, width = 0;
};
std::size_t region_channels(const PixelImage& source);
// The worker: rows [start, start + count) of the window into `part`.
void resize_region_rows(const RegionResize& job, std::span<std::uint8_t> part, std::size_t start, std::size_t count);
// The whole window of `height` rows on the row workers.
std::vector<std::uint8_t> resize_region(const RegionResize& job, std::size_t height);

}  // namespace quorla

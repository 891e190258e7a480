// The two numeric building blocks of the model-driven photo tools: the box mean of a float plane
// (running sums, so its cost does not grow with the radius) and the separable resampler of
// interleaved float pixels (area average when shrinking, two-tap linear when enlarging). Both split
// every pass into bands of lines on the row workers.
//
// `box_means` is the box mean's engine: several planes of one radius at once, a band of rows at a
// time (the row sweep's results kept in a ring of rows, not a plane of their own), each input value
// produced on the fly (a product needs no plane of its own) and each mean handed to the caller as
// soon as its column sum has it (a per-pixel step that follows the box needs no plane for the
// means either). Every mean is computed by the very additions, in the very order, of a plain row
// sweep over the whole plane followed by a plain column sweep, so neither fusing nor banding
// changes a value.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/pixels/row_workers.h"

namespace quorla {

// The mean over the (2r + 1) x (2r + 1) window around each value, the window clipped at the edges
// and divided by the number of values inside it. `plane` holds width x height values, row-major.
std::vector<float> filter_float_plane(std::span<const float> plane, std::uint64_t width, std::uint64_t height,
                                      std::uint64_t radius);

// `pixels` holds source width x source height x channels values (both source sides at least 1);
// the result target width x target height x channels.
std::vector<float> resize_rgb_pixels(std::span<const float> pixels, std::uint64_t source_width,
                                     std::uint64_t source_height, std::uint64_t target_width,
                                     std::uint64_t target_height, std::uint64_t channels);
// The same of bytes, read as the floats 0 to 255 (no float copy of the source is made).
std::vector<float> resize_rgb_bytes(std::span<const std::uint8_t> pixels, std::uint64_t source_width,
                                    std::uint64_t source_height, std::uint64_t target_width,
                                    std::uint64_t target_height, std::uint64_t channels);

namespace box_detail {

// The row pass of one row: out[x] is the mean of value(first + x') over the clipped window of x,
// with a double running sum (the entering value added, then the leaving one subtracted).
template <class Value>
void box_row(const Value& value, std::size_t first, std::size_t w, std::size_t r, float* out) {
  double sum = 0;
  for (std::size_t x = 0; x < std::min(r, w); ++x) sum += value(first + x);
  for (std::size_t x = 0; x < w; ++x) {
    if (x + r < w) sum += value(first + x + r);
    if (x > r) sum -= value(first + x - r - 1);
    const std::size_t lo = x > r ? x - r : 0, hi = std::min(w - 1, x + r);
    out[x] = static_cast<float>(sum / static_cast<double>(hi - lo + 1));
  }
}

#if defined(__SSE2__)
// The same of four rows at once, two rows to a register: each lane does the very additions,
// subtractions and division of box_row, but the four sums no longer wait for one another.
template <class Value>
void box_rows4(const Value& value, const std::size_t* first, std::size_t w, std::size_t r, float* const* out) {
  __m128d s01 = _mm_setzero_pd(), s23 = _mm_setzero_pd();
  const auto at = [&](std::size_t x, std::size_t a, std::size_t b) {
    return _mm_set_pd(static_cast<double>(value(first[b] + x)), static_cast<double>(value(first[a] + x)));
  };
  for (std::size_t x = 0; x < std::min(r, w); ++x) {
    s01 = _mm_add_pd(s01, at(x, 0, 1));
    s23 = _mm_add_pd(s23, at(x, 2, 3));
  }
  for (std::size_t x = 0; x < w; ++x) {
    if (x + r < w) {
      s01 = _mm_add_pd(s01, at(x + r, 0, 1));
      s23 = _mm_add_pd(s23, at(x + r, 2, 3));
    }
    if (x > r) {
      s01 = _mm_sub_pd(s01, at(x - r - 1, 0, 1));
      s23 = _mm_sub_pd(s23, at(x - r - 1, 2, 3));
    }
    const std::size_t lo = x > r ? x - r : 0, hi = std::min(w - 1, x + r);
    const __m128d count = _mm_set1_pd(static_cast<double>(hi - lo + 1));
    const __m128 m01 = _mm_cvtpd_ps(_mm_div_pd(s01, count)), m23 = _mm_cvtpd_ps(_mm_div_pd(s23, count));
    out[0][x] = _mm_cvtss_f32(m01);
    out[1][x] = _mm_cvtss_f32(_mm_shuffle_ps(m01, m01, 1));
    out[2][x] = _mm_cvtss_f32(m23);
    out[3][x] = _mm_cvtss_f32(_mm_shuffle_ps(m23, m23, 1));
  }
}
#endif

// One row of the column pass over n columns: s[i] gains enter[i] (when given), then loses leave[i]
// (when given), and mean[i] = s[i] * reciprocal as a float.
inline void column_step(double* s, const float* enter, const float* leave, double reciprocal, float* mean,
                        std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128d scale = _mm_set1_pd(reciprocal);
  const auto two = [](const float* p) { return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))); };
  for (; i + 2 <= n; i += 2) {
    __m128d v = _mm_loadu_pd(s + i);
    if (enter) v = _mm_add_pd(v, two(enter + i));
    if (leave) v = _mm_sub_pd(v, two(leave + i));
    _mm_storeu_pd(s + i, v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(mean + i), _mm_castps_si128(_mm_cvtpd_ps(_mm_mul_pd(v, scale))));
  }
#endif
  for (; i < n; ++i) {
    if (enter) s[i] += enter[i];
    if (leave) s[i] -= leave[i];
    mean[i] = static_cast<float>(s[i] * reciprocal);
  }
}

}  // namespace box_detail

// The output rows one step of `box_means` makes (at most) over a grid of height h.
// Four steps: each step is two calls on the row workers, whose threads cost far more to start on a
// busy machine than the memory the ring saves over a whole plane of row sums.
inline std::size_t box_step_rows(std::size_t h) { return std::max<std::size_t>(64, (h + 3) / 4); }

// The row pass's rows one input of a box mean of radius r over a grid of height h keeps: the rows
// of one step and the 2r + 1 of a window (all h when fewer).
inline std::size_t box_ring_rows(std::size_t h, std::size_t r) {
  return std::min(h, box_step_rows(h) + 2 * r + 1);
}
// Floats of scratch one input of such a box mean needs.
inline std::size_t box_scratch_size(std::size_t w, std::size_t h, std::size_t r) { return w * box_ring_rows(h, r); }

// K box means of radius r over a w x h grid, made a band of rows at a time: rows are fed to the row
// pass in order (`feed`), and the column pass then gives the means of every output row whose window
// has been fed (`emit`). The row pass's results live in a ring of box_ring_rows(h, r) rows per
// input, so no plane of the whole grid is needed. Every mean is computed by the very additions, in
// the very order, of `filter_float_plane`: the column sums run from the top row down, once.
//
// value(k, i) is input k at index i, k being a std::integral_constant (it may be called more than
// once for one index and must give the same float each time). emit(y, start, n, means) is called on
// the workers, once for every row y and band of columns [start, start + n), with the K means of
// those pixels as means[k * n + j]; it must write only those pixels and nothing that value reads
// for rows not yet fed. With radius 0 the means are the values.
// Throws: a feed would overwrite rows the column pass still needs.
[[noreturn]] void throw_box_overrun();

template <std::size_t K>
class BoxStream {
 public:
  // rows[k]: box_scratch_size(w, h, r) floats for input k.
  BoxStream(std::size_t w, std::size_t h, std::size_t r, const std::array<float*, K>& rows)
      : w_(w), h_(h), r_(r), ring_(box_ring_rows(h, r)), rows_(rows), sums_(K * w, 0.0) {}

  std::size_t fed() const { return fed_; }
  std::size_t done() const { return done_; }
  // The output rows whose windows the rows fed so far complete.
  std::size_t ready() const { return fed_ == h_ ? h_ : (fed_ > r_ ? fed_ - r_ : 0); }

  // The row pass of rows [fed(), last), on the workers. The ring must still hold every row an output
  // row not yet emitted needs: last - (done() - r - 1) rows at most.
  template <class Value>
  void feed(std::size_t last, const Value& value) {
    last = std::min(last, h_);
    if (last <= fed_) return;
    if (last > ring_ && last - ring_ > (done_ > r_ ? done_ - r_ - 1 : 0)) throw_box_overrun();
    const std::size_t base = fed_;
    run_rows_range(last - base, [&](std::size_t start, std::size_t end) {
      const auto one_input = [&](auto k) {
        const auto input = [&](std::size_t i) -> float { return value(k, i); };
        std::size_t y = base + start;
        if (r_ == 0) {
          for (; y < base + end; ++y)
            for (std::size_t x = 0; x < w_; ++x) row(k, y)[x] = input(y * w_ + x);
          return;
        }
#if defined(__SSE2__)
        for (; y + 4 <= base + end; y += 4) {
          const std::size_t first[4] = {y * w_, (y + 1) * w_, (y + 2) * w_, (y + 3) * w_};
          float* const out[4] = {row(k, y), row(k, y + 1), row(k, y + 2), row(k, y + 3)};
          box_detail::box_rows4(input, first, w_, r_, out);
        }
#endif
        for (; y < base + end; ++y) box_detail::box_row(input, y * w_, w_, r_, row(k, y));
      };
      [&]<std::size_t... ks>(std::index_sequence<ks...>) {
        (one_input(std::integral_constant<std::size_t, ks>{}), ...);
      }(std::make_index_sequence<K>{});
    });
    fed_ = last;
  }

  // The column pass of output rows [done(), last), on the workers, each in bands of columns.
  template <class Emit>
  void emit(std::size_t last, const Emit& emit) {
    last = std::min(last, ready());
    if (last <= done_) return;
    const std::size_t from = done_;
    run_rows_range(w_, [&](std::size_t start, std::size_t end) {
      const std::size_t n = end - start;
      std::vector<float> means(K * n);
      if (r_ == 0) {
        for (std::size_t y = from; y < last; ++y) {
          for (std::size_t k = 0; k < K; ++k) std::copy_n(row(k, y) + start, n, means.data() + k * n);
          emit(y, start, n, static_cast<const float*>(means.data()));
        }
        return;
      }
      if (from == 0)
        for (std::size_t y = 0; y < std::min(r_, h_); ++y)
          for (std::size_t k = 0; k < K; ++k) {
            double* s = sums_.data() + k * w_ + start;
            const float* in = row(k, y) + start;
            for (std::size_t i = 0; i < n; ++i) s[i] += in[i];
          }
      for (std::size_t y = from; y < last; ++y) {
        const std::size_t lo = y > r_ ? y - r_ : 0, hi = std::min(h_ - 1, y + r_);
        const double reciprocal = 1.0 / static_cast<double>(hi - lo + 1);
        for (std::size_t k = 0; k < K; ++k)
          box_detail::column_step(sums_.data() + k * w_ + start, y + r_ < h_ ? row(k, y + r_) + start : nullptr,
                                  y > r_ ? row(k, y - r_ - 1) + start : nullptr, reciprocal, means.data() + k * n, n);
        emit(y, start, n, static_cast<const float*>(means.data()));
      }
    });
    done_ = last;
  }

 private:
  float* row(std::size_t k, std::size_t y) const { return rows_[k] + (y % ring_) * w_; }

  std::size_t w_, h_, r_, ring_;
  std::array<float*, K> rows_;
  std::vector<double> sums_;  // the column sums, sums_[k * w + x]
  std::size_t fed_ = 0, done_ = 0;
};

// K box means of the whole grid, step by step; rows[k] as for BoxStream.
template <std::size_t K, class Value, class Emit>
void box_means(std::size_t w, std::size_t h, std::size_t r, const Value& value, const std::array<float*, K>& rows,
               const Emit& emit) {
  if (w == 0 || h == 0) return;
  BoxStream<K> stream(w, h, r, rows);
  const std::size_t step = box_step_rows(h);
  while (stream.done() < h) {
    const std::size_t next = std::min(h, stream.done() + step);
    stream.feed(next + r, value);
    stream.emit(next, emit);
  }
}

// One box mean of `plane` into `out`, with `rows` as the row pass's scratch (box_scratch_size floats).
void filter_float_plane_into(std::span<const float> plane, std::uint64_t width, std::uint64_t height,
                             std::uint64_t radius, float* rows, float* out);

}  // namespace quorla

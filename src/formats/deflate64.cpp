// Deflate64 decoding: the block structure of deflate (stored, fixed and dynamic Huffman blocks)
// with the three Deflate64 changes. Codes are decoded through one lookup table per tree, indexed by
// the next bits of the stream; input that ends inside a symbol is an error, never a read past the end.
#include "formats/deflate64.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace quorla {

namespace {

// Turns a compressed stream, fetched piece by piece from an input callback, into output of
// whatever size the caller asks for. read() drives a state machine: the block header selects
// stored or coded mode, and each coded step decodes one symbol and parks its result as a pending
// literal or match. read() delivers what is parked before it takes another step, so output can
// stop in the middle of a match and resume in the next call. Each output byte also enters a
// circular window, from which later matches copy.
constexpr std::size_t kWindowSize = 65536;
// Works as a remainder because the window size is a power of two: position 65537 falls in slot 1.
constexpr std::size_t kWindowMask = kWindowSize - 1;
constexpr int kMaxCodeBits = 15;

// Indexed by literal/length symbol minus 257. Symbol 266 is index 9: base 13 and one extra bit, so
// length 13 or 14. In Deflate64 the last entry is overridden in codes_step().
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by distance symbol. Symbol 29 reaches 24577 + 8191 = 32768, the limit of plain deflate;
// symbols 30 and 31 are for Deflate64, and 31 reaches 49153 + 16383 = 65536, the full window.
constexpr std::array<std::uint32_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,    49,    65,    97,    129,   193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193,  12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2, 3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends the lengths of its code length code. A block may stop
// early, and the lengths it leaves out stay 0.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code. Codes of up to kFastBits bits decode through a table indexed by the
// next bits of the stream (first bit in the lowest place); longer ones are found bit by bit from
// the count of codes of each length and the symbols in code order.
constexpr int kFastBits = 10;

// `entries` answers short codes in one lookup; `count` and `symbols` both fill that table and
// decode the longer codes.
struct CodeTable {
  struct Entry {
    std::uint16_t symbol = 0;
    std::uint8_t length = 0;  // 0: no code of up to kFastBits bits starts with these bits
  };
  std::vector<Entry> entries;
  int bits = 1;  // index width of `entries`
  std::array<std::uint16_t, kMaxCodeBits + 1> count{};
  std::vector<std::uint16_t> symbols;  // by code length, then by symbol
  int max_length = 0;
};

// Canonical codes are numbered with their first bit highest, while the bit buffer holds the first
// bit lowest. The table index is therefore the mirrored code: 110 of length 3 becomes 011.
std::uint32_t reverse_bits(std::uint32_t code, int length) {
  std::uint32_t r = 0;
  for (int i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// False for an over-subscribed set of lengths. Incomplete codes are accepted: bits that no code
// reaches decode as an error.
bool build_table(std::span<const std::uint8_t> lengths, CodeTable& table) {
  table.count.fill(0);
  table.max_length = 0;
  for (auto l : lengths) {
    ++table.count[l];
    if (l > table.max_length) table.max_length = l;
  }
  table.count[0] = 0;
  // `left` is the number of codes still free at the current length; it doubles with each added
  // bit. Lengths 1, 1, 2 leave 0 after the first bit and -1 after the second, so they are refused.
  int left = 1;
  for (int len = 1; len <= kMaxCodeBits; ++len) {
    left <<= 1;
    left -= table.count[len];
    if (left < 0) return false;
  }
  // `offset[len]` is where the symbols of that length begin, and it moves on as they are placed.
  // Lengths 2, 1, 2 for symbols 0, 1, 2 give the order 1, 0, 2.
  std::array<std::uint16_t, kMaxCodeBits + 2> offset{};
  for (int len = 1; len <= kMaxCodeBits; ++len) offset[len + 1] = offset[len] + table.count[len];
  table.symbols.assign(offset[kMaxCodeBits + 1], 0);
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol)
    if (lengths[symbol] != 0) table.symbols[offset[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);

  // At least one bit, so that a set with no codes still gets a table, whose empty entries make
  // decode() fail.
  table.bits = std::clamp(table.max_length, 1, kFastBits);
  table.entries.assign(std::size_t(1) << table.bits, CodeTable::Entry{});
  std::uint32_t code = 0, index = 0;
  for (int len = 1; len <= table.bits; ++len) {
    for (int k = 0; k < table.count[len]; ++k, ++code, ++index) {
      const std::uint32_t reversed = reverse_bits(code, len);
      // Every index whose low `len` bits are the code gets the entry, whatever bits follow: in a
      // 10-bit table a 2-bit code fills 256 entries, 4 apart.
      for (std::uint32_t i = reversed; i < table.entries.size(); i += 1u << len)
        table.entries[i] = {table.symbols[index], static_cast<std::uint8_t>(len)};
    }
    code <<= 1;
  }
  return true;
}

}  // namespace

// Everything that must survive between two read() calls: the input position, unread bits, block
// mode, tables, window and any match only partly delivered.
struct Deflate64Decoder::State {
  enum class Mode { Header, Stored, Codes, Done, Failed };

  InputSource more;
  bool deflate64 = true;
  std::span<const std::uint8_t> input;
  std::size_t input_pos = 0;
  bool input_ended = false;

  std::uint64_t bit_buffer = 0;
  int bit_count = 0;
  int padding_bits = 0;  // zero bits added past the end of the input, the top of the buffer

  Mode mode = Mode::Header;
  bool final_block = false;
  std::uint32_t stored_left = 0;
  CodeTable dynamic_literals;
  CodeTable dynamic_distances;
  // These point either into this object or at the shared fixed tables, so a State must not change
  // its address. The decoder holds it by pointer, which lets the decoder itself be moved.
  const CodeTable* literals = &dynamic_literals;
  const CodeTable* distances = &dynamic_distances;

  std::array<std::uint8_t, kWindowSize> window{};
  std::uint64_t produced = 0;
  std::uint32_t copy_length = 0;
  std::uint32_t copy_distance = 0;
  std::string error;

  // Keeps the message as well as returning it, so that each later read() reports the same error
  // instead of decoding on from a broken position.
  Status fail(const char* what) {
    mode = Mode::Failed;
    error = std::string(deflate64 ? "invalid Deflate64 data: " : "invalid deflate data: ") + what;
    return quorla::fail(error);
  }

  // At least `n` bits (n <= 32) in the buffer, real or padding.
  Status refill(int n) {
    while (bit_count < n) {
      std::uint8_t byte = 0;
      if (input_pos < input.size()) {
        byte = input[input_pos++];
      } else if (!input_ended) {
        // A missing callback counts as input that has ended. An empty piece also means the end,
        // and the callback is not asked again.
        auto piece = more ? more() : Result<std::span<const std::uint8_t>>(std::span<const std::uint8_t>());
        if (!piece) {
          mode = Mode::Failed;
          error = piece.error();
          return piece.take_error();
        }
        input = *piece;
        input_pos = 0;
        if (input.empty()) input_ended = true;
        continue;
      } else {
        padding_bits += 8;
      }
      bit_buffer |= std::uint64_t(byte) << bit_count;
      bit_count += 8;
    }
    return {};
  }

  // Padding may be looked at but not taken. With 16 bits buffered, 8 of them padding, taking 9
  // fails; this check is what detects truncated input.
  Status consume(int n) {
    if (n > bit_count - padding_bits) return fail("the data ends too early");
    bit_buffer >>= n;
    bit_count -= n;
    return {};
  }

  // The first bit of the stream becomes the lowest bit of the value.
  Result<std::uint32_t> bits(int n) {
    if (n == 0) return std::uint32_t(0);
    if (auto r = refill(n); !r) return r.take_error();
    const auto value = static_cast<std::uint32_t>(bit_buffer & ((std::uint64_t(1) << n) - 1));
    if (auto r = consume(n); !r) return r.take_error();
    return value;
  }

  // Looks ahead by as many bits as the lookup or the longest code needs, then consumes only the
  // length of the code found. Near the end of the input the look-ahead may include padding.
  Result<std::uint16_t> decode(const CodeTable& table) {
    if (auto r = refill(table.max_length > table.bits ? table.max_length : table.bits); !r) return r.take_error();
    const auto& entry = table.entries[bit_buffer & ((std::uint64_t(1) << table.bits) - 1)];
    if (entry.length != 0) {
      if (auto r = consume(entry.length); !r) return r.take_error();
      return entry.symbol;
    }
    // A longer code: walk the lengths, one bit at a time from the buffer.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= table.max_length; ++len) {
      code |= static_cast<int>((bit_buffer >> (len - 1)) & 1);
      const int count = table.count[len];
      // `first` is the lowest code of this length and `index` the place of its symbol. With one
      // 1-bit and two 2-bit codes, the bits 1, 1 miss at length 1; at length 2 the code is 3,
      // `first` 2 and `index` 1, which selects symbols[2].
      if (code - first < count) {
        if (auto r = consume(len); !r) return r.take_error();
        return table.symbols[index + code - first];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return fail("a code that the block's table does not hold").take_error();
  }

  // All output passes through here, which keeps the window and `produced` in step; match copies
  // and the distance check rely on both.
  void put(std::uint8_t byte, std::uint8_t* out) {
    window[produced & kWindowMask] = byte;
    ++produced;
    *out = byte;
  }

  // The fixed codes are the same for every block that uses them: built once for the process.
  Status fixed_tables() {
    static const std::pair<CodeTable, CodeTable> fixed = [] {
      std::array<std::uint8_t, 288> lit{};
      // Symbols 286 and 287 get codes although they stand for no length, because the canonical
      // numbering needs them; codes_step() refuses them when they occur.
      for (int i = 0; i < 144; ++i) lit[i] = 8;
      for (int i = 144; i < 256; ++i) lit[i] = 9;
      for (int i = 256; i < 280; ++i) lit[i] = 7;
      for (int i = 280; i < 288; ++i) lit[i] = 8;
      std::array<std::uint8_t, 32> dist{};
      dist.fill(5);
      std::pair<CodeTable, CodeTable> t;
      build_table(lit, t.first);
      build_table(dist, t.second);
      return t;
    }();
    literals = &fixed.first;
    distances = &fixed.second;
    return {};
  }

  Status dynamic_tables() {
    auto hlit = bits(5);
    if (!hlit) return hlit.take_error();
    auto hdist = bits(5);
    if (!hdist) return hdist.take_error();
    auto hclen = bits(4);
    if (!hclen) return hclen.take_error();
    const std::uint32_t nlit = *hlit + 257, ndist = *hdist + 1, ncode = *hclen + 4;
    // Five bits allow up to 257 + 31 = 288 codes. Plain deflate stops at 286, while Deflate64
    // takes them all, which is the room `lengths` has.
    if (nlit > 286 && !deflate64) return fail("too many length codes");
    std::array<std::uint8_t, 19> code_lengths{};
    for (std::uint32_t i = 0; i < ncode; ++i) {
      auto v = bits(3);
      if (!v) return v.take_error();
      code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(*v);
    }
    CodeTable code_table;
    if (!build_table(code_lengths, code_table)) return fail("an over-subscribed code length code");
    // Literal and distance lengths are read as one run, since a repeat may cross from the first
    // set into the second; they are split at `nlit` afterwards.
    std::array<std::uint8_t, 288 + 32> lengths{};
    std::uint32_t i = 0;
    while (i < nlit + ndist) {
      auto symbol = decode(code_table);
      if (!symbol) return symbol.take_error();
      if (*symbol < 16) {
        lengths[i++] = static_cast<std::uint8_t>(*symbol);
        continue;
      }
      std::uint8_t value = 0;
      std::uint32_t repeat = 0;
      if (*symbol == 16) {
        if (i == 0) return fail("a repeat with no length before it");
        value = lengths[i - 1];
        auto r = bits(2);
        if (!r) return r.take_error();
        repeat = 3 + *r;
      } else if (*symbol == 17) {
        auto r = bits(3);
        if (!r) return r.take_error();
        repeat = 3 + *r;
      } else {
        auto r = bits(7);
        if (!r) return r.take_error();
        repeat = 11 + *r;
      }
      // Checked before writing, which keeps the repeat inside `lengths`.
      if (i + repeat > nlit + ndist) return fail("code lengths that run past their count");
      while (repeat--) lengths[i++] = value;
    }
    // Symbol 256 is the only way out of a coded block.
    if (lengths[256] == 0) return fail("a block without an end code");
    if (!build_table(std::span<const std::uint8_t>(lengths.data(), nlit), dynamic_literals))
      return fail("an over-subscribed literal code");
    if (!build_table(std::span<const std::uint8_t>(lengths.data() + nlit, ndist), dynamic_distances))
      return fail("an over-subscribed distance code");
    literals = &dynamic_literals;
    distances = &dynamic_distances;
    return {};
  }

  Status header() {
    auto h = bits(3);
    if (!h) return h.take_error();
    // The lowest bit marks the last block and the two above it give the type: 5 is a final block
    // with dynamic tables.
    final_block = (*h & 1) != 0;
    switch (*h >> 1) {
      case 0: {
        // Stored: skip to the byte boundary, then LEN and its complement.
        if (auto r = consume((bit_count - padding_bits) % 8); !r) return r;
        auto len = bits(16);
        if (!len) return len.take_error();
        auto nlen = bits(16);
        if (!nlen) return nlen.take_error();
        // The second field must be the bitwise complement of the first: a length of 5 comes with
        // 0xFFFA.
        if ((*len ^ 0xFFFF) != *nlen) return fail("a stored block whose length check does not match");
        stored_left = *len;
        mode = Mode::Stored;
        return {};
      }
      case 1:
        mode = Mode::Codes;
        return fixed_tables();
      case 2:
        mode = Mode::Codes;
        return dynamic_tables();
      default:
        return fail("a block of an unknown type");
    }
  }

  void end_block() { mode = final_block ? Mode::Done : Mode::Header; }

  // One literal or one match into `out`; a match that does not fit is left in copy_length.
  Status codes_step() {
    auto symbol = decode(*literals);
    if (!symbol) return symbol.take_error();
    if (*symbol < 256) {
      copy_length = 0;
      // Parked rather than written, because this step has no access to the output; read() delivers
      // it on its next turn.
      pending_literal = static_cast<std::uint8_t>(*symbol);
      has_literal = true;
      return {};
    }
    if (*symbol == 256) {
      end_block();
      return {};
    }
    const std::uint32_t index = *symbol - 257;
    if (index >= kLengthBase.size()) return fail("a length code out of range");
    std::uint32_t base = kLengthBase[index];
    int extra = kLengthExtra[index];
    // In Deflate64 symbol 285 means 3 plus 16 extra bits, so 3 to 65538, instead of the fixed
    // length 258.
    if (deflate64 && index == 28) {
      base = 3;
      extra = 16;
    }
    // The stream holds the length's extra bits, then the distance symbol, then its extra bits, so
    // these reads cannot be reordered.
    auto more_length = bits(extra);
    if (!more_length) return more_length.take_error();
    auto dsym = decode(*distances);
    if (!dsym) return dsym.take_error();
    if (*dsym >= (deflate64 ? 32 : 30)) return fail("a distance code out of range");
    auto more_distance = bits(kDistanceExtra[*dsym]);
    if (!more_distance) return more_distance.take_error();
    const std::uint32_t distance = kDistanceBase[*dsym] + *more_distance;
    // The window starts as zeros, so without the first test a match could copy bytes that were
    // never produced: after 3 bytes, distance 4 is refused.
    if (distance > produced || distance > (deflate64 ? kWindowSize : 32768))
      return fail("a distance back past the start of the data");
    copy_length = base + *more_length;
    copy_distance = distance;
    return {};
  }

  std::uint8_t pending_literal = 0;
  bool has_literal = false;
};

Deflate64Decoder::Deflate64Decoder(InputSource more, bool deflate64) : s_(std::make_unique<State>()) {
  s_->more = std::move(more);
  s_->deflate64 = deflate64;
}
Deflate64Decoder::~Deflate64Decoder() = default;
Deflate64Decoder::Deflate64Decoder(Deflate64Decoder&&) noexcept = default;
Deflate64Decoder& Deflate64Decoder::operator=(Deflate64Decoder&&) noexcept = default;

// Becomes true only when a read() gets past the final block's end. If the last byte exactly fills
// the caller's buffer, one more read() with a non-empty span is needed, and it returns 0.
bool Deflate64Decoder::finished() const { return s_->mode == State::Mode::Done; }

// Whole bytes still in the bit buffer plus the rest of the current piece. Leftover bits of a
// partly used byte are dropped: 19 real bits count as 2 bytes.
std::size_t Deflate64Decoder::unused_input() const {
  const int real_bits = s_->bit_count - s_->padding_bits;
  return static_cast<std::size_t>(real_bits / 8) + (s_->input.size() - s_->input_pos);
}

// Fills `out` completely unless the stream ends. If a step fails after some bytes were written,
// the error is returned instead of their count.
Result<std::size_t> Deflate64Decoder::read(std::span<std::uint8_t> out) {
  State& s = *s_;
  std::size_t n = 0;
  while (n < out.size()) {
    if (s.mode == State::Mode::Failed) return fail(s.error);
    if (s.has_literal) {
      s.put(s.pending_literal, &out[n++]);
      s.has_literal = false;
      continue;
    }
    if (s.copy_length > 0) {
      while (s.copy_length > 0 && n < out.size()) {
        // One byte at a time because source and target may overlap: distance 1 with length 5
        // repeats the last byte five times, each copy reading the one just written.
        s.put(s.window[(s.produced - s.copy_distance) & kWindowMask], &out[n++]);
        --s.copy_length;
      }
      continue;
    }
    Status step;
    switch (s.mode) {
      case State::Mode::Done:
        return n;
      case State::Mode::Header:
        step = s.header();
        break;
      case State::Mode::Stored:
        // Also handles a stored block of length 0, which ends without taking a byte.
        if (s.stored_left == 0) {
          s.end_block();
          break;
        }
        // Goes through the bit buffer rather than straight to the input, since bytes after the
        // length fields may already be buffered.
        if (auto b = s.bits(8); !b) {
          step = b.take_error();
        } else {
          s.put(static_cast<std::uint8_t>(*b), &out[n++]);
          --s.stored_left;
        }
        break;
      case State::Mode::Codes:
        step = s.codes_step();
        break;
      case State::Mode::Failed:
        break;
    }
    if (!step) return step.take_error();
  }
  return n;
}

}  // namespace quorla

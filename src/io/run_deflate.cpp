// Deflate with literals and distance-1 runs only, in dynamic Huffman blocks.
#include "run_deflate.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "per_thread.h"

namespace skinmark::io::detail {
namespace {

// Tokens (literals and runs) per block: each block's codes follow its own
// counts. Measured on photos and marked photos: shorter blocks lose more
// to their headers (about 80 bytes each) than they gain from codes fitted
// to a smaller part; longer ones fit a flat area and a busy one alike.
constexpr std::size_t kBlockTokens = std::size_t{1} << 16;
constexpr std::size_t kMinRun = 3;
constexpr std::size_t kMaxRun = 258;
constexpr int kEndOfBlock = 256;
constexpr int kLiteralLengthSymbols = 286;
constexpr int kCodeLengthSymbols = 19;
constexpr int kMaxCodeBits = 15;
constexpr int kMaxCodeLengthBits = 7;
// Length symbols 257..285: the first length of each and its extra bits.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The order in which the code-length code's lengths are stored.
constexpr std::array<std::uint8_t, kCodeLengthSymbols> kCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// For each run length, its length symbol's index (0 for 257).
struct LengthTable {
  std::array<std::uint8_t, kMaxRun + 1> index{};
  LengthTable() {
    for (std::size_t length = kMinRun; length <= kMaxRun; ++length) {
      std::size_t i = 0;
      while (i + 1 < kLengthBase.size() && kLengthBase[i + 1] <= length) ++i;
      index[length] = static_cast<std::uint8_t>(i);
    }
  }
};
const LengthTable kLengths;

// Bits are packed from the least significant bit up, as deflate stores
// them; at most 32 are added at once. Every put stores eight bytes and
// moves on by the whole bytes held, without a branch, so the output needs
// kWriteSlack bytes of room past its end.
constexpr std::size_t kWriteSlack = 8;

class BitWriter {
 public:
  explicit BitWriter(unsigned char* out) : out_(out) {}

  void put(std::uint64_t bits, unsigned count) {
    buffer_ |= bits << filled_;
    filled_ += count;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out_, &buffer_, 8);
#else
    for (int i = 0; i < 8; ++i) out_[i] = static_cast<unsigned char>(buffer_ >> (8 * i));
#endif
    const unsigned whole = filled_ / 8;
    out_ += whole;
    buffer_ >>= 8 * whole;
    filled_ -= 8 * whole;
  }

  // Raw bytes; only on a byte boundary.
  void copy(const unsigned char* data, std::size_t size) {
    if (size == 0) return;  // `data` may then be null, which memcpy must not get
    std::memcpy(out_, data, size);
    out_ += size;
  }

  // Pads to a byte boundary with zero bits; the end of the output.
  unsigned char* align() {
    if (filled_ > 0) put(0, 8 - filled_);
    return out_;
  }

 private:
  unsigned char* out_;
  std::uint64_t buffer_ = 0;
  unsigned filled_ = 0;  // below 8 between calls
};

std::uint64_t load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct Run {
  std::size_t start;   // offset in the data
  std::size_t length;  // kMinRun..kMaxRun
};

// The first position in [i, searchEnd) at which a run starts: where
// data[i], data[i + 1] and data[i + 2] all repeat data[i - 1], read no
// further than data[size - 1]; searchEnd if there is none. A byte-wise test
// would mispredict on every chance repeat in a photo's noise; sixteen
// positions are tested at once, and most sixteen hold no run at all.
std::size_t nextRunStart(const unsigned char* data, std::size_t i, std::size_t searchEnd,
                         std::size_t size) {
#if defined(__SSE2__)
  for (; i + 16 <= searchEnd && i + 16 + kMinRun <= size; i += 16) {
    const auto load = [&](std::size_t at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    };
    const __m128i before = load(i - 1);
    const __m128i first = load(i);
    const __m128i repeats = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(before, first), _mm_cmpeq_epi8(first, load(i + 1))),
        _mm_cmpeq_epi8(first, load(i + 2)));
    if (const int mask = _mm_movemask_epi8(repeats); mask != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#endif
  for (; i < searchEnd && i + kMinRun <= size; ++i) {
    if (data[i] == data[i - 1] && data[i + 1] == data[i - 1] && data[i + 2] == data[i - 1]) {
      return i;
    }
  }
  return searchEnd;
}

// The next block, from `begin`: its runs (every byte that repeats the one
// before it at least kMinRun times, up to kMaxRun at a time; all else is
// literals) until kBlockTokens tokens are taken or the data ends. Returns
// where the block ends; a block never ends inside a run. Never looks
// before data[0].
std::size_t findBlock(const unsigned char* data, std::size_t begin, std::size_t size,
                      std::vector<Run>& runs) {
  runs.clear();
  std::size_t budget = kBlockTokens;
  std::size_t i = begin;
  if (i == 0 && size > 0) {
    i = 1;  // data[0] has nothing before it to repeat
    --budget;
  }
  constexpr std::uint64_t kEveryByte = 0x0101010101010101u;
  while (budget > 0 && i < size) {
    const std::size_t searchEnd = std::min(size, i + budget);
    const std::size_t start = nextRunStart(data, i, searchEnd, size);
    if (start == searchEnd) return searchEnd;
    budget -= start - i;
    const unsigned char value = data[start - 1];
    const std::size_t limit = std::min(size, start + kMaxRun);
    std::size_t j = start + kMinRun;
    while (j + 8 <= limit && load64(data + j) == kEveryByte * value) j += 8;
    while (j < limit && data[j] == value) ++j;
    runs.push_back({start, j - start});
    i = j;
    --budget;
  }
  return i;
}

// Adds each byte of data[begin, end) to `counts`. Four tables, so that a
// value that comes again and again (a photo's filtered rows are mostly
// small numbers) does not wait on its own last increment.
void countBytes(const unsigned char* data, std::size_t begin, std::size_t end,
                std::uint32_t* counts) {
  std::uint32_t part[4][256] = {};
  std::size_t i = begin;
  for (; i + 4 <= end; i += 4) {
    ++part[0][data[i]];
    ++part[1][data[i + 1]];
    ++part[2][data[i + 2]];
    ++part[3][data[i + 3]];
  }
  for (; i < end; ++i) ++part[0][data[i]];
  for (int v = 0; v < 256; ++v) counts[v] += part[0][v] + part[1][v] + part[2][v] + part[3][v];
}

// Code lengths of at most `maxBits` for `counts`, by Huffman's algorithm;
// while the longest code is too long, the counts are halved (none below
// one) and the codes built again. At least two symbols get a code, so that
// every code is complete, as zlib's inflate requires.
void buildCodeLengths(const std::uint32_t* counts, int symbols, int maxBits,
                      std::uint8_t* lengths) {
  std::fill(lengths, lengths + symbols, 0);
  std::vector<std::pair<std::uint64_t, int>> leaves;
  for (int s = 0; s < symbols; ++s) {
    if (counts[s] > 0) leaves.emplace_back(counts[s], s);
  }
  for (int s = 0; leaves.size() < 2; ++s) {
    if (counts[s] == 0) leaves.emplace_back(1, s);
  }
  const int m = static_cast<int>(leaves.size());
  std::vector<std::uint64_t> weight(static_cast<std::size_t>(2 * m - 1));
  std::vector<int> parent(weight.size());
  std::vector<int> depth(weight.size());
  for (;;) {
    std::sort(leaves.begin(), leaves.end());
    for (int k = 0; k < m; ++k) weight[k] = leaves[k].first;
    // Two queues: the sorted leaves, and the inner nodes, which are made
    // in order of weight.
    int leaf = 0;
    int inner = m;
    for (int k = m; k < 2 * m - 1; ++k) {
      const auto take = [&] {
        if (leaf < m && (inner >= k || weight[leaf] <= weight[inner])) return leaf++;
        return inner++;
      };
      const int a = take();
      const int b = take();
      weight[k] = weight[a] + weight[b];
      parent[a] = k;
      parent[b] = k;
    }
    depth[2 * m - 2] = 0;
    int longest = 0;
    for (int k = 2 * m - 3; k >= 0; --k) {
      depth[k] = depth[parent[k]] + 1;
      if (k < m) longest = std::max(longest, depth[k]);
    }
    if (longest <= maxBits) break;
    for (auto& leafCount : leaves) leafCount.first = (leafCount.first + 1) / 2;
  }
  for (int k = 0; k < m; ++k) lengths[leaves[k].second] = static_cast<std::uint8_t>(depth[k]);
}

// The canonical codes of `lengths`, bit-reversed as deflate stores them.
void buildCodes(const std::uint8_t* lengths, int symbols, std::uint16_t* codes) {
  int countOfLength[kMaxCodeBits + 1] = {};
  for (int s = 0; s < symbols; ++s) ++countOfLength[lengths[s]];
  countOfLength[0] = 0;
  int next[kMaxCodeBits + 2] = {};
  int code = 0;
  for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
    code = (code + countOfLength[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int s = 0; s < symbols; ++s) {
    const int length = lengths[s];
    if (length == 0) continue;
    const int value = next[length]++;
    int reversed = 0;
    for (int b = 0; b < length; ++b) reversed |= ((value >> b) & 1) << (length - 1 - b);
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
}

// Stored blocks hold at most this many bytes each.
constexpr std::size_t kMaxStored = 65535;

// The most bits stored blocks of `size` bytes take: per block its three
// header bits, up to seven of padding, and the length and its complement.
std::uint64_t storedBits(std::size_t size) {
  const std::uint64_t blocks = std::max<std::uint64_t>(1, (size + kMaxStored - 1) / kMaxStored);
  return blocks * (3 + 7 + 32) + std::uint64_t{8} * size;
}

// `size` bytes as stored blocks, the last one final when `final`; no bytes
// make one empty block, which ends on a byte boundary.
void writeStored(const unsigned char* data, std::size_t size, bool final, BitWriter& bits) {
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(size - at, kMaxStored);
    bits.put(final && at + n == size ? 1 : 0, 1);
    bits.put(0, 2);  // stored
    bits.align();
    bits.put(n, 16);
    bits.put(~n & 0xFFFF, 16);
    bits.copy(data + at, n);
    at += n;
  } while (at < size);
}

struct CodeLengthSymbol {
  std::uint8_t symbol;
  std::uint8_t extra;
};

// The code lengths of both codes as code-length symbols: 16 repeats the
// previous length 3-6 times, 17 and 18 give 3-10 and 11-138 zeros.
std::vector<CodeLengthSymbol> codeLengthSymbols(const std::uint8_t* lengths, int count) {
  std::vector<CodeLengthSymbol> out;
  for (int i = 0; i < count;) {
    const std::uint8_t value = lengths[i];
    int run = 1;
    while (i + run < count && lengths[i + run] == value) ++run;
    i += run;
    if (value == 0) {
      while (run >= 11) {
        const int n = std::min(run, 138);
        out.push_back({18, static_cast<std::uint8_t>(n - 11)});
        run -= n;
      }
      if (run >= 3) {
        out.push_back({17, static_cast<std::uint8_t>(run - 3)});
        run = 0;
      }
    } else {
      out.push_back({value, 0});
      --run;
      while (run >= 3) {
        const int n = std::min(run, 6);
        out.push_back({16, static_cast<std::uint8_t>(n - 3)});
        run -= n;
      }
    }
    for (; run > 0; --run) out.push_back({value, 0});
  }
  return out;
}

unsigned extraBitsOf(std::uint8_t codeLengthSymbol) {
  return codeLengthSymbol == 16 ? 2 : codeLengthSymbol == 17 ? 3 : codeLengthSymbol == 18 ? 7 : 0;
}

// One dynamic block of data[begin, end). The writer is worked on as a copy
// of its own: the compiler must assume that the bytes stored through a
// caller's writer might change the writer itself, and would reload its
// state after every store.
void writeBlock(const unsigned char* data, std::size_t begin, std::size_t end,
                const std::vector<Run>& runs, bool final, BitWriter& writer) {
  BitWriter bits = writer;
  std::uint32_t counts[kLiteralLengthSymbols] = {};
  counts[kEndOfBlock] = 1;
  countBytes(data, begin, end, counts);
  for (const Run& run : runs) {
    counts[data[run.start]] -= static_cast<std::uint32_t>(run.length);
    ++counts[257 + kLengths.index[run.length]];
  }

  // Two distance codes of one bit each, so that the code is complete; only
  // distance 1 (code 0) is used.
  constexpr int kDistanceCodes = 2;
  std::uint8_t lengths[kLiteralLengthSymbols];
  buildCodeLengths(counts, kLiteralLengthSymbols, kMaxCodeBits, lengths);
  std::uint16_t codes[kLiteralLengthSymbols] = {};
  buildCodes(lengths, kLiteralLengthSymbols, codes);
  int literalLengthCodes = kLiteralLengthSymbols;
  while (literalLengthCodes > 257 && lengths[literalLengthCodes - 1] == 0) --literalLengthCodes;
  // The header stores both codes' lengths as one sequence.
  std::uint8_t bothLengths[kLiteralLengthSymbols + kDistanceCodes];
  std::copy(lengths, lengths + literalLengthCodes, bothLengths);
  bothLengths[literalLengthCodes] = 1;
  bothLengths[literalLengthCodes + 1] = 1;

  const std::vector<CodeLengthSymbol> header =
      codeLengthSymbols(bothLengths, literalLengthCodes + kDistanceCodes);
  std::uint32_t headerCounts[kCodeLengthSymbols] = {};
  for (const CodeLengthSymbol& s : header) ++headerCounts[s.symbol];
  std::uint8_t headerLengths[kCodeLengthSymbols];
  buildCodeLengths(headerCounts, kCodeLengthSymbols, kMaxCodeLengthBits, headerLengths);
  std::uint16_t headerCodes[kCodeLengthSymbols] = {};
  buildCodes(headerLengths, kCodeLengthSymbols, headerCodes);
  int storedHeaderLengths = kCodeLengthSymbols;
  while (storedHeaderLengths > 4 && headerLengths[kCodeLengthOrder[storedHeaderLengths - 1]] == 0) {
    --storedHeaderLengths;
  }

  // What the block takes with these codes, against storing it as it is
  // (noise, or a picture already at its entropy): a stored block is never
  // more than a few bytes over its data, which bounds the output.
  std::uint64_t codedBits = 3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(storedHeaderLengths);
  for (const CodeLengthSymbol& s : header) {
    codedBits += headerLengths[s.symbol] + extraBitsOf(s.symbol);
  }
  for (int symbol = 0; symbol < kLiteralLengthSymbols; ++symbol) {
    codedBits += std::uint64_t{counts[symbol]} * lengths[symbol];
  }
  for (const Run& run : runs) codedBits += kLengthExtraBits[kLengths.index[run.length]] + 1u;
  if (codedBits > storedBits(end - begin)) {
    writeStored(data + begin, end - begin, final, bits);
    writer = bits;
    return;
  }

  bits.put(final ? 1 : 0, 1);
  bits.put(2, 2);  // dynamic Huffman codes
  bits.put(static_cast<unsigned>(literalLengthCodes - 257), 5);
  bits.put(kDistanceCodes - 1, 5);
  bits.put(static_cast<unsigned>(storedHeaderLengths - 4), 4);
  for (int i = 0; i < storedHeaderLengths; ++i) bits.put(headerLengths[kCodeLengthOrder[i]], 3);
  for (const CodeLengthSymbol& s : header) {
    bits.put(headerCodes[s.symbol], headerLengths[s.symbol]);
    if (const unsigned extra = extraBitsOf(s.symbol); extra > 0) bits.put(s.extra, extra);
  }

  // Each run length's whole token (length code, extra bits, distance code
  // 0 of one zero bit) at once.
  std::uint32_t runBits[kMaxRun + 1] = {};
  std::uint8_t runBitCount[kMaxRun + 1] = {};
  for (std::size_t length = kMinRun; length <= kMaxRun; ++length) {
    const int index = kLengths.index[length];
    const int symbol = 257 + index;
    if (lengths[symbol] == 0) continue;
    runBits[length] = codes[symbol] | static_cast<std::uint32_t>(length - kLengthBase[index])
                                          << lengths[symbol];
    runBitCount[length] = static_cast<std::uint8_t>(lengths[symbol] + kLengthExtraBits[index] + 1);
  }
  // Literals go out two at a time (at most 30 bits), halving the writer's
  // chain of dependent steps.
  const auto literals = [&](std::size_t from, std::size_t to) {
    for (; from + 2 <= to; from += 2) {
      const unsigned char a = data[from];
      const unsigned char b = data[from + 1];
      bits.put(codes[a] | static_cast<std::uint32_t>(codes[b]) << lengths[a],
               static_cast<unsigned>(lengths[a] + lengths[b]));
    }
    if (from < to) bits.put(codes[data[from]], lengths[data[from]]);
  };
  std::size_t at = begin;
  for (const Run& run : runs) {
    literals(at, run.start);
    bits.put(runBits[run.length], runBitCount[run.length]);
    at = run.start + run.length;
  }
  literals(at, end);
  bits.put(codes[kEndOfBlock], lengths[kEndOfBlock]);
  writer = bits;
}

}  // namespace

std::size_t deflateRunsBound(std::size_t size) {
  // Every block is coded only when that is no longer than storing it, and
  // stored blocks take at most 6 bytes more than their data; every token
  // takes at least a byte. Then the closing block and the writer's slack.
  const std::size_t blocks = size / kBlockTokens + 1;
  return size + (size / kMaxStored + 2 * blocks) * 6 + 16 + kWriteSlack;
}

std::size_t deflateRuns(const unsigned char* data, std::size_t size, bool final,
                        unsigned char* out) {
  std::vector<Run>& runs = perThread<std::vector<Run>>();
  BitWriter bits(out);
  for (std::size_t begin = 0; begin < size;) {
    const std::size_t end = findBlock(data, begin, size, runs);
    writeBlock(data, begin, end, runs, final && end == size, bits);
    begin = end;
  }
  if (final && size == 0) {
    // An empty final block with the fixed codes: its end-of-block code is
    // seven zero bits.
    bits.put(1, 1);
    bits.put(1, 2);
    bits.put(0, 7);
  } else if (!final) {
    writeStored(data, 0, false, bits);  // empty: brings the output to a byte
  }
  return static_cast<std::size_t>(bits.align() - out);
}

}  // namespace skinmark::io::detail

#pragma once

#include <cstddef>

// A deflate (RFC 1951) encoder that codes only literals and runs: matches
// at distance 1, the scheme of zlib's Z_RLE strategy, which cv::imwrite
// uses for PNG. On filtered rows of marked pictures it compresses as well
// as a general LZ77 search does (flat areas become runs of zeros) at several
// times the speed, since no match is ever searched for. Internal to src/io.
namespace skinmark::io::detail {

// Writes the raw deflate blocks of `data` to `out`, which has room for
// deflateRunsBound(size) bytes, and returns how many it wrote. Each block of the input
// gets Huffman codes built from its own symbol counts. With `final`, the
// last block ends the stream; without, the blocks are followed by an empty
// stored block, so that the output ends on a byte boundary and another
// call's output can follow it to continue the same stream. Runs never
// reach back before `data`, so each call's output stands alone.
std::size_t deflateRuns(const unsigned char* data, std::size_t size, bool final,
                        unsigned char* out);

// The most bytes deflateRuns writes for `size` bytes of input.
std::size_t deflateRunsBound(std::size_t size);

}  // namespace skinmark::io::detail

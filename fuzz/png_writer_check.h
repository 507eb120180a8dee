#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The PNG writer's checks, shared by its libFuzzer target and the suite's
// deflate tests.
namespace skinmark::fuzz {

using Bytes = std::vector<unsigned char>;

// One deflateRuns call's output for each part, the last final, one after
// another, as a PNG's bands are joined. False if a call wrote past
// deflateRunsBound.
bool deflateJoined(const std::vector<Bytes>& parts, Bytes& stream);

// Inflates a raw deflate stream with zlib; false unless it ends exactly at
// its last byte.
bool inflateRaw(const Bytes& stream, Bytes& out);

// Feeds `size` bytes at `data` to the writer twice. As raw deflate input,
// cut in two at a point the first two bytes pick: the joined streams must
// inflate to the same bytes. As the rows of a small picture, with a filter,
// channel count and width the input picks: its PNG must decode to those
// pixels. Returns one line per failed check; empty when all hold.
std::vector<std::string> checkPngWriterBytes(const std::uint8_t* data, std::size_t size);

}  // namespace skinmark::fuzz

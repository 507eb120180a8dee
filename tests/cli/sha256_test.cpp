// The self-test's SHA-256 against coreutils' sha256sum, on every length
// around the 64-byte blocks and their padding.
#include "sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.h"
#include "support/process.h"

namespace skinmark::test {
namespace {

TEST(Sha256, MatchesSha256sumAroundEveryBlockBoundary) {
  const TempDir dir;
  for (const std::size_t size : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 4099}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 37 + size);
    writeFile(dir / "bytes", bytes);
    Process sha({"sha256sum", (dir / "bytes").string()});
    const ProcessResult result = sha.wait(60);
    ASSERT_TRUE(result.exitedWith(0)) << result.err;
    EXPECT_EQ(cli::sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
              result.out.substr(0, 64));
  }
}

}  // namespace
}  // namespace skinmark::test

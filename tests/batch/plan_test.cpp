// Finding the temporary files that atomic writes leave when their process
// is killed, by the names AtomicOutput itself makes.
#include "batch/plan.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <string>
#include <vector>

#include "io/atomic_output.h"
#include "support/fixtures.h"

namespace skinmark::batch {
namespace {

using test::TempDir;
using test::writeFile;

class TemporaryFilesTest : public ::testing::TestWithParam<std::string> {};

TEST_P(TemporaryFilesTest, FindsTheTemporaryFileOfEachOutputAndNothingElse) {
  TempDir dir;
  const std::string output = (dir / GetParam()).string();
  io::AtomicOutput pending;
  ASSERT_TRUE(io::AtomicOutput::create(output, false, pending).ok());
  // Look-alikes that belong to no output of the run.
  writeFile(dir / ".other.AbCdEf.png", "x");
  writeFile(dir / ("." + GetParam()), "x");
  writeFile(dir / GetParam().substr(0, 1), "x");

  EXPECT_EQ(temporaryFilesOf({output}), std::vector<std::string>{pending.tempPath()});
  EXPECT_TRUE(temporaryFilesOf(std::vector<std::string>{(dir / "unrelated.png").string()}).empty());
  pending.discard();
  EXPECT_TRUE(temporaryFilesOf({output}).empty());
}

INSTANTIATE_TEST_SUITE_P(Names, TemporaryFilesTest,
                         ::testing::Values("photo.png", "no-extension", "long.extens",
                                           "two.dots.tiff", ".hidden",
                                           // Cut to fit NAME_MAX in its temporary name.
                                           std::string(NAME_MAX - 4, 'n') + ".png"));

}  // namespace
}  // namespace skinmark::batch

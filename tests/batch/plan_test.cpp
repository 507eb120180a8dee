// The steps of a run for drivers that spread it over other processes:
// running an item planned in another working folder, and finding the
// temporary files that atomic writes leave when their process is killed, by
// the names AtomicOutput itself makes. And the order a run's workers take
// its items in, and the cores it counts on.
#include "batch/plan.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

#include "batch/runner.h"
#include "io/atomic_output.h"
#include "oracle/reference_oracle.h"
#include "support/fixtures.h"

namespace skinmark::batch {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// Where the paths of a planned item are given: relative to the folder it
// was planned in, or absolute.
enum class Given { kRelative, kAbsolute };

struct PlannedInCase {
  const char* name;
  const char* input;   // in the planning folder
  const char* output;  // in the planning folder
  Given given;
  const char* errorPath;  // in the planning folder; empty when the item is done
};

class PlannedInAnotherFolder : public ::testing::TestWithParam<PlannedInCase> {};

// The job opens the item's files in the folder it was planned in, wherever
// it runs (this test's own working folder holds none of them), and the
// result names them, and the paths derived from them, as the plan gave
// them.
TEST_P(PlannedInAnotherFolder, OpensItsFilesThereAndNamesThemAsPlanned) {
  const PlannedInCase& c = GetParam();
  TempDir folder;
  cv::Mat picture(21, 34, CV_8UC3);
  cv::randu(picture, 0, 256);
  fs::create_directories(folder / "in");
  fs::create_directories(folder / "out");
  ASSERT_TRUE(cv::imwrite((folder / "in/a.png").string(), picture));
  writeFile(folder / "in/junk.png", "not a picture");
  writeFile(folder / "out/file", "a file where a folder is wanted");
  const auto given = [&](const std::string& path) {
    return c.given == Given::kRelative ? path : (folder / path).string();
  };

  PlannedItem item;
  item.item.input = given(c.input);
  item.item.relativeOutput = fs::path(c.input).filename().string();
  item.item.kind = MediaKind::kPicture;
  item.output = given(c.output);
  const ItemResult result =
      processPlannedIn(folder.path().string(), item, 3, defaultSettings(), JobSettings(), nullptr);

  EXPECT_EQ(result.index, 3u);
  EXPECT_EQ(result.input, item.item.input);
  EXPECT_EQ(result.output, item.output);
  if (*c.errorPath == '\0') {
    ASSERT_TRUE(result.error.ok()) << result.error.reason();
    EXPECT_EQ(result.width, picture.cols);
    EXPECT_TRUE(test::sameBytes(cv::imread((folder / c.output).string(), cv::IMREAD_UNCHANGED),
                                test::referenceMarked(picture)));
  } else {
    EXPECT_FALSE(result.error.ok());
    EXPECT_EQ(result.errorPath, given(c.errorPath));
    EXPECT_FALSE(fs::exists(folder / c.output));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Items, PlannedInAnotherFolder,
    ::testing::Values(
        PlannedInCase{"Done", "in/a.png", "out/a.png", Given::kRelative, ""},
        PlannedInCase{"DoneGivenAbsolute", "in/a.png", "out/a.png", Given::kAbsolute, ""},
        PlannedInCase{"BadInput", "in/junk.png", "out/junk.png", Given::kRelative, "in/junk.png"},
        PlannedInCase{"BadInputGivenAbsolute", "in/junk.png", "out/junk.png", Given::kAbsolute,
                      "in/junk.png"},
        PlannedInCase{"OutputFolderThatCannotBeMade", "in/a.png", "out/file/a.png",
                      Given::kRelative, "out/file"},
        PlannedInCase{"OutputFolderThatCannotBeMadeGivenAbsolute", "in/a.png", "out/file/a.png",
                      Given::kAbsolute, "out/file"}),
    [](const auto& param) { return std::string(param.param.name); });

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

// One planned item of a work order case: its kind, the size of its file,
// and whether the plan failed it.
struct OrderItem {
  MediaKind kind;
  std::size_t bytes;
  bool failed = false;
};

struct WorkOrderCase {
  const char* name;
  std::vector<OrderItem> items;
  std::size_t workers;
  std::vector<std::size_t> order;
};

class WorkOrderTest : public ::testing::TestWithParam<WorkOrderCase> {};

TEST_P(WorkOrderTest, StartsTheVideosFirstLargestFirstWhenThereAreSeveralWorkers) {
  const WorkOrderCase& c = GetParam();
  TempDir folder;
  std::vector<PlannedItem> planned;
  for (std::size_t i = 0; i < c.items.size(); ++i) {
    PlannedItem item;
    item.item.input = (folder / ("item" + std::to_string(i))).string();
    item.item.kind = c.items[i].kind;
    writeFile(item.item.input, std::string(c.items[i].bytes, 'x'));
    if (c.items[i].failed) item.error = Status::error("planned to fail");
    planned.push_back(item);
  }
  EXPECT_EQ(workOrder(planned, c.workers), c.order);
}

constexpr MediaKind kPicture = MediaKind::kPicture;
constexpr MediaKind kVideo = MediaKind::kVideo;

INSTANTIATE_TEST_SUITE_P(
    Batches, WorkOrderTest,
    ::testing::Values(
        WorkOrderCase{"OneWorkerKeepsThePlan",
                      {{kPicture, 9}, {kVideo, 5}, {kPicture, 1}, {kVideo, 7}},
                      1,
                      {0, 1, 2, 3}},
        WorkOrderCase{"VideosFirstByDescendingSize",
                      {{kPicture, 9}, {kVideo, 5}, {kPicture, 1}, {kVideo, 7}, {kPicture, 3}},
                      4,
                      {3, 1, 0, 2, 4}},
        WorkOrderCase{
            "EqualVideosInPlanOrder", {{kVideo, 4}, {kPicture, 2}, {kVideo, 4}}, 2, {0, 2, 1}},
        // A failed item is only reported: it stays in its place.
        WorkOrderCase{"FailedVideoStaysWithThePictures",
                      {{kPicture, 1}, {kVideo, 8, true}, {kVideo, 2}},
                      3,
                      {2, 0, 1}},
        WorkOrderCase{"PicturesOnly", {{kPicture, 1}, {kPicture, 5}}, 2, {0, 1}},
        WorkOrderCase{"Empty", {}, 2, {}}),
    [](const auto& param) { return std::string(param.param.name); });

// The cores of the CPU affinity (as taskset sets it), not of the machine:
// a thread pinned to its first `count` allowed CPUs counts that many.
TEST(UsableCoresTest, CountsTheCpusTheAffinityAllows) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  for (int count : {1, 2}) {
    if (CPU_COUNT(&allowed) < count) continue;
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &pinned);
        ++taken;
      }
    }
    unsigned counted = 0;
    std::thread thread([&] {
      if (pthread_setaffinity_np(pthread_self(), sizeof pinned, &pinned) == 0) {
        counted = usableCores();
      }
    });
    thread.join();
    EXPECT_EQ(counted, static_cast<unsigned>(count));
  }
}

}  // namespace
}  // namespace skinmark::batch

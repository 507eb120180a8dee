// The serialised forms of a result and of a planned item: what the command
// line prints, and the trip through the JSON object and back that Python and
// the Dask workers make.
#include "batch/result.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "batch/plan.h"

namespace skinmark::batch {
namespace {

using Json = nlohmann::ordered_json;

// A successful result: the error is left at its default, which counts as ok. Kind and frames keep
// their defaults too, until video() sets them.
ItemResult done(const std::string& input, const std::string& output, int width, int height,
                std::uint64_t skin) {
  ItemResult result;
  result.input = input;
  result.output = output;
  result.width = width;
  result.height = height;
  result.skinPixels = skin;
  return result;
}

// The reason is stored bare, with the hint beside it. The advice that belongs to the hint is put
// into the text when the result is serialised, because its wording depends on the surface.
ItemResult failed(const std::string& input, const std::string& output, const std::string& errorPath,
                  const std::string& reason, Hint hint = Hint::kNone) {
  ItemResult result;
  result.input = input;
  result.output = output;
  result.errorPath = errorPath;
  result.error = Status::error(reason);
  result.hint = hint;
  return result;
}

// Takes the result by value and returns it, so these helpers nest in a table row, as in
// warned(video(done(...), 2), ...).
ItemResult video(ItemResult result, std::uint64_t frames) {
  result.kind = MediaKind::kVideo;
  result.frames = frames;
  return result;
}

// Works on successes and failures alike, since warnings can accompany either.
ItemResult warned(ItemResult result, std::vector<std::string> warnings) {
  result.warnings = std::move(warnings);
  return result;
}

ItemResult withRegions(ItemResult result, std::vector<SkinRegion> regions, std::uint64_t count) {
  result.hasRegions = true;
  result.regions = std::move(regions);
  result.regionCount = count;
  return result;
}

ItemResult withRegionsFile(ItemResult result, const std::string& file) {
  result.hasRegions = true;
  result.regionsFile = file;
  return result;
}

ItemResult withCover(ItemResult result, const std::string& mode, std::vector<cv::Rect> boxes) {
  result.cover = mode;
  result.covered = std::move(boxes);
  return result;
}

// Neither a success with counts nor an error: the error stays ok and the sizes are left unset, so
// the skipped flag alone tells it from a finished item.
ItemResult skipped(const std::string& input, const std::string& output) {
  ItemResult result;
  result.input = input;
  result.output = output;
  result.skipped = true;
  return result;
}

// An interruption is an error as well as a flag, and it is about the input, so its printed line
// has no error_path. Setting the flag without the error would make the item look done.
ItemResult interrupted(const std::string& input, const std::string& output) {
  ItemResult result = failed(input, output, input, kNotDoneText);
  result.interrupted = true;
  return result;
}

ItemResult judgedBy(ItemResult result, const Rule& rule) {
  result.rule = rule;
  return result;
}

// A result and the exact text expected for it, so key order, number format and escaping are all
// part of the check.
struct LineCase {
  const char* name;
  ItemResult result;
  // As the command line printed it before the form had an inverse (its
  // lines must not change), or with error_path where the error is about
  // another path than the input.
  std::string line;
};

class CommandLineJson : public ::testing::TestWithParam<LineCase> {};

// Compares whole strings instead of parsed JSON; a reordered key would pass a parsed comparison
// but change the output that scripts read.
TEST_P(CommandLineJson, IsTheLineThatWasPrinted) {
  EXPECT_EQ(jsonLine(GetParam().result, Surface::kCommandLine), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Results, CommandLineJson,
    ::testing::Values(
        LineCase{"Picture", done("a.png", "out/a.png", 3, 2, 1),
                 R"({"input":"a.png","output":"out/a.png","width":3,"height":2,"skin_pixels":1,)"
                 R"("skin_ratio":0.16666666666666666,"rule":{"hue":[0,33],"saturation":[51,255],)"
                 R"("value":[0,255]}})"},
        LineCase{
            "EmptyCounts", done("z.png", "out/z.png", 0, 0, 0),
            R"({"input":"z.png","output":"out/z.png","width":0,"height":0,"skin_pixels":0,)"
            R"("skin_ratio":0.0,"rule":{"hue":[0,33],"saturation":[51,255],"value":[0,255]}})"},
        LineCase{"VideoWithWarning",
                 warned(video(done("v.mkv", "out/v.mkv", 4, 3, 6), 2),
                        {"the video is damaged: x; the 2 frames that decode were written"}),
                 R"({"input":"v.mkv","output":"out/v.mkv","width":4,"height":3,"frames":2,)"
                 R"("skin_pixels":6,"skin_ratio":0.25,"rule":{"hue":[0,33],"saturation":[51,255],)"
                 R"("value":[0,255]},"warnings":["the video is damaged: x; the )"
                 R"(2 frames that decode were written"]})"},
        LineCase{"PictureWithRegions",
                 withRegions(done("a.png", "out/a.png", 4, 2, 5),
                             {{0, 0, 2, 2, 4, 0.5, 0.5}, {3, 1, 1, 1, 1, 3, 1}}, 3),
                 R"({"input":"a.png","output":"out/a.png","width":4,"height":2,"skin_pixels":5,)"
                 R"("skin_ratio":0.625,)"
                 R"("rule":{"hue":[0,33],"saturation":[51,255],"value":[0,255]},)"
                 R"("regions":[{"x":0,"y":0,"width":2,"height":2,"area":4,)"
                 R"("cx":0.5,"cy":0.5},{"x":3,"y":1,"width":1,"height":1,"area":1,"cx":3.0,)"
                 R"("cy":1.0}],"region_count":3})"},
        LineCase{
            "PictureWithNoRegionListed", withRegions(done("a.png", "out/a.png", 1, 1, 1), {}, 1),
            R"({"input":"a.png","output":"out/a.png","width":1,"height":1,"skin_pixels":1,)"
            R"("skin_ratio":1.0,"rule":{"hue":[0,33],"saturation":[51,255],"value":[0,255]},"regions":[],"region_count":1})"},
        LineCase{
            "VideoWithRegionsFile",
            withRegionsFile(video(done("v.mkv", "out/v.mkv", 2, 2, 0), 1),
                            "out/v.mkv.regions.jsonl"),
            R"({"input":"v.mkv","output":"out/v.mkv","width":2,"height":2,"frames":1,)"
            R"("skin_pixels":0,"skin_ratio":0.0,"rule":{"hue":[0,33],"saturation":[51,255],"value":[0,255]},)"
            R"("regions_file":"out/v.mkv.regions.jsonl"})"},
        LineCase{"PictureCovered",
                 withCover(done("a.png", "out/a.png", 4, 2, 5), "pixelate",
                           {{0, 0, 2, 2}, {3, 1, 1, 1}}),
                 R"({"input":"a.png","output":"out/a.png","width":4,"height":2,"skin_pixels":5,)"
                 R"("skin_ratio":0.625,)"
                 R"("rule":{"hue":[0,33],"saturation":[51,255],"value":[0,255]},)"
                 R"("cover":"pixelate","covered":[{"x":0,"y":0,"width":2,)"
                 R"("height":2},{"x":3,"y":1,"width":1,"height":1}]})"},
        LineCase{"VideoCovered",
                 withCover(video(done("v.mkv", "out/v.mkv", 2, 2, 0), 1), "blur", {}),
                 R"({"input":"v.mkv","output":"out/v.mkv","width":2,"height":2,"frames":1,)"
                 R"("skin_pixels":0,"skin_ratio":0.0,)"
                 R"("rule":{"hue":[0,33],"saturation":[51,255],"value":[0,255]},"cover":"blur"})"},
        LineCase{"ErrorAboutTheInputWithWarning",
                 warned(failed("gone.png", "", "gone.png", "no such file or folder"), {"w"}),
                 R"({"input":"gone.png","output":null,"error":"no such file or folder",)"
                 R"("warnings":["w"]})"},
        LineCase{"ErrorAboutTheOutputWithItsHint",
                 failed("b.png", "out/b.png", "out/b.png", "the output exists",
                        Hint::kForceOrSkipExisting),
                 R"j({"input":"b.png","output":"out/b.png","error":"the output exists (use )j"
                 R"j(--force to replace it, or --skip-existing)","error_path":"out/b.png"})j"},
        LineCase{"StandardInputIsTheInput",
                 failed("-", "out/stdin.png", "standard input", "not a picture"),
                 R"({"input":"-","output":"out/stdin.png","error":"not a picture"})"},
        LineCase{"Skipped", skipped("a.png", "out/a.png"),
                 R"({"input":"a.png","output":"out/a.png","skipped":true})"},
        LineCase{"Interrupted", interrupted("a.png", "out/a.png"),
                 R"({"input":"a.png","output":"out/a.png","error":"not done: the run was )"
                 R"(interrupted"})"},
        LineCase{"NonUtf8BytesReplaced",
                 warned(done("caf\xe9.tiff", "out/caf\xe9.png", 1, 1, 0),
                        {"the file holds 2 pages; only the first was read"}),
                 "{\"input\":\"caf\xef\xbf\xbd.tiff\",\"output\":\"out/caf\xef\xbf\xbd.png\","
                 "\"width\":1,\"height\":1,\"skin_pixels\":0,\"skin_ratio\":0.0,\"rule\":{\"hue\":"
                 "[0,33],\"saturation\":[51,255],\"value\":[0,255]},\"warnings\":"
                 "[\"the file holds 2 pages; only the first was read\"]}"}),
    [](const auto& param) { return std::string(param.param.name); });

// No expected text is stored: the result sent is itself the expectation for what comes back.
struct TripCase {
  const char* name;
  ItemResult result;
};

class ResultTrip : public ::testing::TestWithParam<TripCase> {};

// Through the object and back, every field the form carries is as it was;
// the error has its hint's advice for the surface it was written for.
TEST_P(ResultTrip, KeepsEveryField) {
  const ItemResult& sent = GetParam().result;
  for (const Surface surface : {Surface::kCommandLine, Surface::kPython}) {
    const Json object = toJson(sent, surface);
    ItemResult back;
    ASSERT_TRUE(fromJson(object, back).ok()) << object.dump();
    EXPECT_EQ(back.input, sent.input);
    EXPECT_EQ(back.output, sent.output);
    EXPECT_EQ(back.interrupted, sent.interrupted);
    EXPECT_EQ(back.skipped, sent.skipped);
    EXPECT_EQ(back.error.ok(), sent.error.ok());
    EXPECT_EQ(back.error.reason(), withHint(sent.error.reason(), sent.hint, surface));
    EXPECT_EQ(back.hint, Hint::kNone);
    EXPECT_EQ(back.errorPath, sent.errorPath);
    EXPECT_EQ(back.warnings, sent.warnings);
    if (sent.error.ok() && !sent.skipped) {
      EXPECT_EQ(back.kind, sent.kind);
      EXPECT_EQ(back.width, sent.width);
      EXPECT_EQ(back.height, sent.height);
      EXPECT_EQ(back.frames, sent.frames);
      EXPECT_EQ(back.skinPixels, sent.skinPixels);
      EXPECT_EQ(back.hasRegions, sent.hasRegions);
      EXPECT_EQ(back.regionCount, sent.regionCount);
      EXPECT_EQ(back.regionsFile, sent.regionsFile);
      EXPECT_EQ(back.cover, sent.cover);
      EXPECT_EQ(back.covered, sent.covered);
      ASSERT_EQ(back.regions.size(), sent.regions.size());
      for (std::size_t i = 0; i < sent.regions.size(); ++i) {
        EXPECT_EQ(back.regions[i].area, sent.regions[i].area);
        EXPECT_EQ(back.regions[i].cx, sent.regions[i].cx);
        EXPECT_EQ(back.regions[i].cy, sent.regions[i].cy);
      }
      EXPECT_EQ(back.rule, sent.rule);
    }
    // So a result that made the trip is reported as the one that did not.
    EXPECT_EQ(toJson(back, surface), object);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Results, ResultTrip,
    ::testing::Values(
        TripCase{"Picture", done("in/a.png", "out/a.png", 640, 480, 12345)},
        TripCase{"PictureWithWarnings",
                 warned(done("two.tiff", "out/two.png", 8, 8, 0),
                        {"the file holds 2 pages; only the first was read", "second"})},
        TripCase{"Video", video(done("v.mkv", "out/v.mkv", 320, 240, 99), 48)},
        TripCase{"PictureWithRegions",
                 withRegions(done("a.png", "out/a.png", 640, 480, 7),
                             {{1, 2, 3, 4, 5, 1.0 / 3, 2.0 / 7}, {9, 9, 1, 1, 1, 9, 9}}, 12)},
        TripCase{"VideoWithRegionsFile",
                 withRegionsFile(video(done("v.mkv", "out/v.mkv", 32, 24, 9), 3),
                                 "out/v.mkv.regions.jsonl")},
        TripCase{"OtherRule", judgedBy(done("a.png", "out/a.png", 4, 4, 5),
                                       Rule{{340, 20}, {0, 200}, {10, 250}})},
        TripCase{"PictureCoveredWithRegions",
                 withCover(withRegions(done("a.png", "out/a.png", 640, 480, 7),
                                       {{1, 2, 3, 4, 5, 1.0 / 3, 2.0 / 7}}, 2),
                           "fill", {{0, 1, 5, 6}, {9, 9, 1, 1}})},
        TripCase{"VideoCovered",
                 withCover(video(done("v.mkv", "out/v.mkv", 32, 24, 9), 3), "blur", {})},
        TripCase{"LargeCounts",
                 video(done("long.mp4", "out/long.mkv", 7680, 4320, std::uint64_t{1} << 40),
                       std::uint64_t{1} << 20)},
        TripCase{"ErrorAboutTheInput", failed("junk.jpg", "out/junk.png", "junk.jpg",
                                              "not a picture: its bytes are of no known format")},
        TripCase{"ErrorAboutTheOutput", failed("a.png", "out/a.png", "out/a.png",
                                               "the output exists", Hint::kForceOrSkipExisting)},
        TripCase{"ErrorAboutSubtitles",
                 failed("clip.mkv", "out/clip.mp4", "clip.mkv",
                        "subtitle stream 2 (hdmv_pgs_subtitle) cannot be stored in MP4",
                        Hint::kNoSubtitles)},
        TripCase{"ErrorAboutAnOutputFolder",
                 failed("a.png", "out/sub/a.png", "out/sub", "not a folder")},
        TripCase{"ErrorWithNoOutput", failed("gone.png", "", "gone.png", "no such file")},
        TripCase{"ErrorWithWarnings",
                 warned(failed("d.jpg", "out/d.png", "out/d.png", "no space left on the device"),
                        {"the picture is damaged: the data ends early"})},
        TripCase{"StandardInput", failed("-", "out/stdin.png", "standard input", "empty")},
        TripCase{"Skipped", skipped("a.png", "out/a.png")},
        TripCase{"Interrupted", interrupted("big.mkv", "out/big.mkv")},
        TripCase{"NonUtf8Paths",
                 warned(done("in/caf\xe9.png", "out/caf\xe9\xff.png", 2, 2, 3), {"w\x80"})},
        TripCase{"NonUtf8Error",
                 failed("\xc3(.png", "out/\xc3(.png", "out/\xc3(.png",
                        "its output out/\xc3(.png is already taken", Hint::kKeepPaths)}),
    [](const auto& param) { return std::string(param.param.name); });

// The text must be well-formed JSON, since it is parsed before fromJson sees it; what is wrong is
// the shape or a value.
struct RefusedCase {
  const char* name;
  const char* object;
};

class ResultRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ResultRefused, LeavesTheResultAlone) {
  // Filled in beforehand, so that a partial write would show.
  ItemResult result = done("kept.png", "out/kept.png", 1, 1, 1);
  const Status status = fromJson(Json::parse(GetParam().object), result);
  EXPECT_FALSE(status.ok());
  // Looks for a fragment, which leaves the rest of the message free to say what was wrong.
  EXPECT_NE(status.reason().find("not a result object"), std::string::npos) << status.reason();
  // Several objects have a good input, "a", before the bad field. Code that assigned fields as it
  // read them would have replaced the name by then, so fromJson must check everything before it
  // changes the result.
  EXPECT_EQ(result.input, "kept.png");
  EXPECT_EQ(result.width, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, ResultRefused,
    ::testing::Values(
        RefusedCase{"NotAnObject", R"(["a.png"])"},
        RefusedCase{"NoInput", R"({"output":null,"error":"x"})"},
        RefusedCase{"InputNotAString", R"({"input":7,"output":null})"},
        RefusedCase{"OutputNotAString", R"({"input":"a","output":1})"},
        RefusedCase{"ErrorNotAString", R"({"input":"a","output":null,"error":1})"},
        RefusedCase{"NegativeWidth", R"({"input":"a","output":"b","width":-1})"},
        RefusedCase{"WidthOverAnInt", R"({"input":"a","output":"b","width":4294967296})"},
        RefusedCase{"FramesAsText", R"({"input":"a","output":"b","frames":"2"})"},
        RefusedCase{"RegionsNotAList", R"({"input":"a","output":"b","regions":{}})"},
        RefusedCase{"RegionWithoutItsCentroid",
                    R"({"input":"a","output":"b","region_count":1,"regions":)"
                    R"([{"x":0,"y":0,"width":1,"height":1,"area":1,"cx":0}]})"},
        RefusedCase{"RegionWithANegativeBox",
                    R"({"input":"a","output":"b","region_count":1,"regions":)"
                    R"([{"x":-1,"y":0,"width":1,"height":1,"area":1,"cx":0,"cy":0}]})"},
        RefusedCase{"FractionalCount", R"({"input":"a","output":"b","skin_pixels":1.5})"},
        RefusedCase{"SkippedNotAFlag", R"({"input":"a","output":"b","skipped":"yes"})"},
        RefusedCase{"WarningsNotAList", R"({"input":"a","output":"b","warnings":"w"})"},
        RefusedCase{"WarningNotAString", R"({"input":"a","output":"b","warnings":[1]})"},
        RefusedCase{"RuleNotAnObject", R"({"input":"a","output":"b","rule":[0,33]})"},
        RefusedCase{"RuleOutOfRange", R"({"input":"a","output":"b","rule":{"hue":[0,360]}})"},
        RefusedCase{"RuleUnknownKey", R"({"input":"a","output":"b","rule":{"hues":[0,33]}})"}),
    [](const auto& param) { return std::string(param.param.name); });

// Fills both layers: the inner item says what was found and where it goes below the output folder,
// the outer one holds the full output path. Both errors stay ok.
PlannedItem planned(const std::string& input, const std::string& relative, MediaKind kind,
                    const std::string& output) {
  PlannedItem item;
  item.item.input = input;
  item.item.relativeOutput = relative;
  item.item.kind = kind;
  item.output = output;
  return item;
}

// Sets the outer error only. The inner one stays ok, which is how an item that was found properly
// but refused in planning differs from one that failed when found.
PlannedItem refused(PlannedItem item, const std::string& errorPath, const std::string& reason,
                    Hint hint) {
  item.errorPath = errorPath;
  item.error = Status::error(reason);
  item.hint = hint;
  return item;
}

// The same error stands in both layers, with an unknown kind and no output. The outer layer is set
// first, because the inner error is copied from it.
PlannedItem failedWhenFound(const std::string& input, const std::string& reason, Hint hint) {
  PlannedItem item = refused(planned(input, "", MediaKind::kUnknown, ""), input, reason, hint);
  item.item.error = item.error;
  item.item.hint = hint;
  return item;
}

// The flag is set apart from the "-" in input, so it has to make the trip as a field of its own.
PlannedItem fromStandardInput() {
  PlannedItem item = planned("-", "stdin", MediaKind::kPicture, "out/stdin.png");
  item.item.fromStdin = true;
  return item;
}

struct PlannedCase {
  const char* name;
  PlannedItem item;
};

class PlannedTrip : public ::testing::TestWithParam<PlannedCase> {};

// This toJson takes no surface: a plan is passed between processes, not shown to a user, so the
// hint travels as a value and the error text stays bare. Wording it is left to whoever reports the
// result.
TEST_P(PlannedTrip, KeepsEveryField) {
  const PlannedItem& sent = GetParam().item;
  const Json object = toJson(sent);
  PlannedItem back;
  // Stops here on refusal, as the comparisons need a filled item.
  ASSERT_TRUE(fromJson(object, back).ok()) << object.dump();
  EXPECT_EQ(back.item.input, sent.item.input);
  EXPECT_EQ(back.item.relativeOutput, sent.item.relativeOutput);
  EXPECT_EQ(back.item.kind, sent.item.kind);
  EXPECT_EQ(back.item.fromStdin, sent.item.fromStdin);
  // Inner and outer errors are compared separately, each by state, text and hint, so that a form
  // which merged the two layers would fail on OutputRefused, where just the outer one is set.
  EXPECT_EQ(back.item.error.ok(), sent.item.error.ok());
  EXPECT_EQ(back.item.error.reason(), sent.item.error.reason());
  EXPECT_EQ(back.item.hint, sent.item.hint);
  EXPECT_EQ(back.output, sent.output);
  EXPECT_EQ(back.errorPath, sent.errorPath);
  EXPECT_EQ(back.error.ok(), sent.error.ok());
  EXPECT_EQ(back.error.reason(), sent.error.reason());
  EXPECT_EQ(back.hint, sent.hint);
}

// KindToBeSettled checks that an unknown kind is a valid value to send, not an error.
// RefusedWithoutHint checks that an error may come without advice, and FailedWhenFound that empty
// output paths and a doubled error survive. The bytes ff and fe occur nowhere in valid UTF-8, so
// NonUtf8Paths fails if a path is replaced or rejected on the way.
INSTANTIATE_TEST_SUITE_P(
    Items, PlannedTrip,
    ::testing::Values(
        PlannedCase{"Picture", planned("in/a.jpg", "a.jpg", MediaKind::kPicture, "out/a.png")},
        PlannedCase{"Video", planned("clips/v.avi", "v.avi", MediaKind::kVideo, "out/v.mkv")},
        PlannedCase{"KindToBeSettled", planned("noext", "noext", MediaKind::kUnknown, "o/noext")},
        PlannedCase{"StandardInput", fromStandardInput()},
        PlannedCase{
            "OutputRefused",
            refused(planned("b/x.bmp", "x.bmp", MediaKind::kPicture, "out/x.png"), "b/x.bmp",
                    "its output out/x.png is already the output of a/x.png", Hint::kKeepPaths)},
        PlannedCase{"OutputExists",
                    refused(planned("a.png", "a.png", MediaKind::kPicture, "out/a.png"),
                            "out/a.png", "the output exists", Hint::kForceOrSkipExisting)},
        PlannedCase{"RefusedWithoutHint",
                    refused(planned("a.png", "a.png", MediaKind::kPicture, "a.png"), "a.png",
                            "the output would replace the input a.png (refused)", Hint::kNone)},
        PlannedCase{"FailedWhenFound",
                    failedWhenFound("in/sub.png", "a folder, not a file", Hint::kDescend)},
        PlannedCase{"NonUtf8Paths", planned("in/\xff\xfe.png", "\xff\xfe.png", MediaKind::kPicture,
                                            "out/\xff\xfe.png")}),
    [](const auto& param) { return std::string(param.param.name); });

// As with RefusedCase, the text has to parse; the refusal must come from fromJson.
struct PlannedRefusedCase {
  const char* name;
  const char* object;
};

class PlannedRefused : public ::testing::TestWithParam<PlannedRefusedCase> {};

TEST_P(PlannedRefused, LeavesTheItemAlone) {
  // Starts from a valid item, so an overwritten input can be told from an untouched one.
  PlannedItem item = planned("kept.png", "kept.png", MediaKind::kPicture, "out/kept.png");
  const Status status = fromJson(Json::parse(GetParam().object), item);
  EXPECT_FALSE(status.ok());
  // The wording differs from that for results, so a message tells which of the two forms was
  // expected.
  EXPECT_NE(status.reason().find("not a planned item"), std::string::npos) << status.reason();
  EXPECT_EQ(item.item.input, "kept.png");
}

// Names outside the known sets, such as the kind "sound" or the hint "try harder", are refused
// instead of falling back to unknown or none. The number 1 does not pass for true. An error must
// bring its error_path here, whereas a result may leave it out when the error is about the input.
INSTANTIATE_TEST_SUITE_P(
    Objects, PlannedRefused,
    ::testing::Values(
        PlannedRefusedCase{"NotAnObject", R"("a.png")"},
        PlannedRefusedCase{"NoRelativeOutput",
                           R"({"input":"a","kind":"picture","output":"o/a.png"})"},
        PlannedRefusedCase{"UnknownKind",
                           R"({"input":"a","relative_output":"a","kind":"sound","output":"o"})"},
        PlannedRefusedCase{"StdinNotAFlag", R"({"input":"-","relative_output":"stdin",)"
                                            R"("kind":"picture","stdin":1,"output":"o"})"},
        PlannedRefusedCase{"ErrorWithoutItsPath", R"({"input":"a","relative_output":"a",)"
                                                  R"("kind":"picture","output":"o","error":"x"})"},
        PlannedRefusedCase{"UnknownHint",
                           R"({"input":"a","relative_output":"a","kind":"picture","output":"o",)"
                           R"("error":"x","error_path":"a","hint":"try harder"})"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace skinmark::batch

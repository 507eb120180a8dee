// The one reading of option values that both command lines and the keyword
// API go through: what each kind of value takes, how a refusal is worded
// on each surface, and how hints spell an option there.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <string>

#include "batch/options.h"

namespace skinmark::batch {
namespace {

// One option value and its expected fate. Either taken holds the text the setting reads back as,
// or it is null and reason is compared instead.
struct ValueCase {
  const char* name;
  Option option;
  const char* value;
  const char* taken;   // optionValueText afterwards, or nullptr when refused
  std::string reason;  // the refusal's reason, when refused
};

// Inside this unnamed namespace the fixture's name hides the batch type of the same name, which is
// why code further down writes batch::OptionValue for the latter.
class OptionValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(OptionValue, IsTakenOrRefusedWithItsReason) {
  const ValueCase& c = GetParam();
  // Every case starts from fresh defaults, so no case can see a value set by another.
  OptionSettings settings = defaultOptionSettings(Surface::kCommandLine);
  // A single value is applied here, and its refusal does not name the option. The name in front,
  // as in "--webp-quality: Value 0 ...", is expected from applyOptions in the tests below.
  const Status status = applyOption(c.option, c.value, settings);
  if (c.taken != nullptr) {
    ASSERT_TRUE(status.ok()) << status.reason();
    // Reading the setting back as text shows how the value was understood: "08" has to come back
    // as "8" and "+7" as "7".
    EXPECT_EQ(optionValueText(c.option, settings), c.taken);
  } else {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.reason(), c.reason);
  }
}

// The upper end is 2^64 - 1, the largest unsigned 64-bit number. The text begins with a space
// because the refused value is put in front of it; for an empty value the whole reason therefore
// starts with that space.
const std::string kPixelRange = " is not a whole number of pixels from 1 to 18446744073709551615";

INSTANTIATE_TEST_SUITE_P(
    Kinds, OptionValue,
    ::testing::Values(
        // Integers: decimal digits only, whatever a C library would read.
        ValueCase{"LeadingZeroIsDecimal", Option::kJpegQuality, "08", "8", ""},
        ValueCase{"PlusSign", Option::kJpegQuality, "+7", "7", ""},
        ValueCase{"NegativeZero", Option::kJpegQuality, "-0", "0", ""},
        ValueCase{"RangeEnds", Option::kWebpQuality, "101", "101", ""},
        ValueCase{"BelowRange", Option::kWebpQuality, "0", nullptr,
                  "Value 0 not in range 1 to 101"},
        ValueCase{"EffortRangeEnds", Option::kWebpEffort, "9", "9", ""},
        ValueCase{"EffortBelowRange", Option::kWebpEffort, "-1", nullptr,
                  "Value -1 not in range 0 to 9"},
        ValueCase{"Hexadecimal", Option::kJobs, "0x10", nullptr,
                  "Value 0x10 not in range 0 to 1024"},
        ValueCase{"Space", Option::kJobs, " 5", nullptr, "Value  5 not in range 0 to 1024"},
        ValueCase{"Fraction", Option::kVideoQuality, "1.5", nullptr,
                  "Value 1.5 not in range 0 to 51"},
        ValueCase{"Overflow", Option::kJobs, "99999999999999999999999", nullptr,
                  "Value 99999999999999999999999 not in range 0 to 1024"},
        ValueCase{"SignAlone", Option::kJobs, "-", nullptr, "Value - not in range 0 to 1024"},
        // Pixel counts, exactly: exponent forms that are whole numbers.
        ValueCase{"ExponentForm", Option::kMaxPixels, "2.5e8", "250000000", ""},
        ValueCase{"TrailingZerosOfAFraction", Option::kMaxPixels, "1.50e2", "150", ""},
        ValueCase{"FractionWithExponent", Option::kMaxPixels, "0.06e4", "600", ""},
        ValueCase{"Largest", Option::kMaxPixels, "18446744073709551615", "18446744073709551615",
                  ""},
        ValueCase{"OverTheLargest", Option::kMaxPixels, "1.9e19", nullptr, "1.9e19" + kPixelRange},
        ValueCase{"NotWhole", Option::kMaxPixels, "2.5", nullptr, "2.5" + kPixelRange},
        ValueCase{"Zero", Option::kMaxPixels, "0e5", nullptr, "0e5" + kPixelRange},
        ValueCase{"NoDigits", Option::kMaxPixels, "e5", nullptr, "e5" + kPixelRange},
        ValueCase{"NoPixels", Option::kMaxPixels, "", nullptr, kPixelRange},
        // Choices in any case, kept in their own.
        ValueCase{"ChoiceInUpperCase", Option::kFormat, "JPG", "jpg", ""},
        ValueCase{"FormatAliasJpeg", Option::kFormat, "Jpeg", "jpg", ""},
        ValueCase{"FormatAliasTif", Option::kFormat, "tif", "tiff", ""},
        ValueCase{"CodecInMixedCase", Option::kVideoCodec, "Avc1", "avc1", ""},
        ValueCase{"NotAChoice", Option::kFormat, "gif", nullptr,
                  "gif not in {png,bmp,tiff,webp,jpg}"},
        // Text and flags.
        ValueCase{"EmptyFolderName", Option::kOutput, "", nullptr, "the folder name is empty"},
        ValueCase{"FlagGiven", Option::kMask, "", "true", ""},
        ValueCase{"FlagFalse", Option::kMask, "false", "false", ""},
        ValueCase{"FlagWithAValue", Option::kMask, "yes", nullptr,
                  "yes is neither true nor false"}),
    [](const auto& param) { return std::string(param.param.name); });

// -j 0 asks for one file at a time per core, as the default does.
TEST(Jobs, ZeroIsOnePerCore) {
  OptionSettings settings = defaultOptionSettings(Surface::kCommandLine);
  settings.batch.jobs = 1;
  ASSERT_TRUE(applyOption(Option::kJobs, "0", settings).ok());
  // One per core this process may run on: the CPU affinity, which taskset
  // narrows, rather than every core of the machine.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int cores = std::max(1, CPU_COUNT(&allowed));
  EXPECT_EQ(settings.batch.jobs, cores);
  EXPECT_EQ(defaultOptionSettings(Surface::kCommandLine).batch.jobs, cores);
}

// Several options given together on one surface, and the refusal expected in that surface's
// wording.
struct GivenCase {
  const char* name;
  Surface surface;
  // The order is the order of giving. The qualified name is needed because the fixture above hides
  // the plain one.
  std::vector<batch::OptionValue> given;
  const char* reason;  // "" when taken
};

class GivenOptions : public ::testing::TestWithParam<GivenCase> {};

// A refusal names the options as the surface spells them; a flag given as
// false excludes nothing, as Python's force=False (the default) must not.
TEST_P(GivenOptions, AreRefusedInTheSurfacesWords) {
  const GivenCase& c = GetParam();
  OptionSettings settings = defaultOptionSettings(c.surface);
  const Status status = applyOptions(c.given, c.surface, settings);
  // Success is mapped to the empty string, so one comparison covers both outcomes: an unexpected
  // refusal shows its reason, and a missing one shows "".
  EXPECT_EQ(status.ok() ? "" : status.reason(), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Surfaces, GivenOptions,
    ::testing::Values(GivenCase{"CommandLineValue",
                                Surface::kDaskCommandLine,
                                {{Option::kWebpQuality, "0"}},
                                "--webp-quality: Value 0 not in range 1 to 101"},
                      GivenCase{"PythonValue",
                                Surface::kPython,
                                {{Option::kWebpQuality, "0"}},
                                "webp_quality: Value 0 not in range 1 to 101"},
                      GivenCase{"ExclusionNamesTheEarlierFirst",
                                Surface::kDaskCommandLine,
                                {{Option::kSkipExisting, ""}, {Option::kForce, ""}},
                                "--force excludes --skip-existing"},
                      GivenCase{"PythonExclusion",
                                Surface::kPython,
                                {{Option::kForce, "true"}, {Option::kSkipExisting, "true"}},
                                "force excludes skip_existing"},
                      GivenCase{"FalseFlagExcludesNothing",
                                Surface::kPython,
                                {{Option::kForce, "false"}, {Option::kSkipExisting, "true"}},
                                ""},
                      GivenCase{"ClusterChoices",
                                Surface::kDaskCommandLine,
                                {{Option::kWorkers, "2"}, {Option::kScheduler, "tcp://host:8786"}},
                                "--scheduler excludes --workers"},
                      GivenCase{"DaskNeed",
                                Surface::kDaskCommandLine,
                                {{Option::kMaxRegions, "4"}},
                                "--max-regions requires --regions"},
                      GivenCase{"PythonNeedNamesTheFlagAsGiven",
                                Surface::kPython,
                                {{Option::kMinRegionArea, "4"}, {Option::kRegions, "false"}},
                                "min_region_area requires regions=True or cover"},
                      GivenCase{"AnyOneNeedMet",
                                Surface::kDaskCommandLine,
                                {{Option::kMinRegionArea, "4"}, {Option::kCover, "blur"}},
                                ""},
                      GivenCase{"NeedMet",
                                Surface::kPython,
                                {{Option::kMaxRegions, "0"}, {Option::kRegions, "true"}},
                                ""}),
    [](const auto& param) { return std::string(param.param.name); });

// An option and how hints should spell it on one surface; the spelling is empty where the surface
// does not take the option.
struct SpellingCase {
  const char* name;
  Option option;
  Surface surface;
  const char* spelling;
};

class Spelling : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(Spelling, NamesOnlyWhatTheSurfaceTakes) {
  const SpellingCase& c = GetParam();
  EXPECT_EQ(optionSpelling(c.option, c.surface), c.spelling);
}

// In Python a flag is spelled with its value, skip_existing=True, while an option that takes a
// value is spelled by its keyword alone. That keyword can differ from the enumerator's name, as
// output_dir does for kOutput.
INSTANTIATE_TEST_SUITE_P(
    Surfaces, Spelling,
    ::testing::Values(
        SpellingCase{"ShortNameFirst", Option::kRecursive, Surface::kCommandLine, "-r"},
        SpellingCase{"LongName", Option::kForce, Surface::kDaskCommandLine, "--force"},
        SpellingCase{"PythonFlag", Option::kSkipExisting, Surface::kPython, "skip_existing=True"},
        SpellingCase{"PythonValue", Option::kOutput, Surface::kPython, "output_dir"},
        SpellingCase{"NotTakenInPython", Option::kStdout, Surface::kPython, ""},
        SpellingCase{"NotTakenByDask", Option::kJobs, Surface::kDaskCommandLine, ""}),
    [](const auto& param) { return std::string(param.param.name); });

// The two hints cover different mistakes: --skip is a shortened name, and fromat has two letters
// swapped. The wording also depends on the surface, with quotes and "keyword argument" for Python.
TEST(UnknownOption, SuggestsTheSurfacesOwnName) {
  EXPECT_EQ(unknownOptionText("--skip", Surface::kDaskCommandLine),
            "unknown option --skip (did you mean --skip-existing?)");
  EXPECT_EQ(unknownOptionText("fromat", Surface::kPython),
            "unexpected keyword argument 'fromat' (did you mean 'format'?)");
  // jobs is skinmark's; Dask has workers instead.
  EXPECT_EQ(unknownOptionText("jobs", Surface::kPython), "unexpected keyword argument 'jobs'");
}

}  // namespace
}  // namespace skinmark::batch

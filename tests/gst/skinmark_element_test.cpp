#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "oracle/reference_oracle.h"
#include "skinmark/kernels.h"
#include "skinmark/regions.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace {

using skinmark::PixelLayout;
using skinmark::test::inLayout;
using skinmark::test::LayoutPicture;

// The static local makes the set-up run once per process, however many tests call this. The
// environment has to be set before gst_init, which reads it to find the plugins and the registry
// file; set later, it would have no effect on the scan.
void initGstreamer() {
  static const bool initialised = [] {
    // The last argument 1 overwrites a value already in the environment, so the tests load the
    // plugin from the build and not an installed one.
    setenv("GST_PLUGIN_PATH", SKINMARK_GST_PLUGIN_DIR, 1);
    setenv("GST_REGISTRY", SKINMARK_GST_REGISTRY, 1);
#ifdef SKINMARK_GST_SCAN_IN_PROCESS
    // Instrumented builds scan plugins in this process; only the plugins the
    // tests use are loaded, as others leak at start-up, which LeakSanitizer
    // would blame on the test.
    setenv("GST_REGISTRY_FORK", "no", 1);
    setenv("GST_PLUGIN_LOADING_WHITELIST", "gstreamer:gst-plugins-base:skinmark", 1);
#endif
    gst_init(nullptr, nullptr);
    return true;
  }();
  (void)initialised;
}

// Ties a caps format name to the byte layout the picture helpers understand. Several names may
// share one layout.
struct Format {
  const char* name;  // GStreamer's
  PixelLayout layout;
};

// Tests also pick entries by index: 0 is BGR, 3 is RGBx and 5 is xRGB, so new entries belong at
// the end. The alpha formats reuse the layouts with an ignored byte, for example BGRA is bgrx,
// which means alpha is expected to be handled just like padding.
const Format kFormats[] = {{"BGR", PixelLayout::bgr},   {"RGB", PixelLayout::rgb},
                           {"BGRx", PixelLayout::bgrx}, {"RGBx", PixelLayout::rgbx},
                           {"xBGR", PixelLayout::xbgr}, {"xRGB", PixelLayout::xrgb},
                           {"BGRA", PixelLayout::bgrx}, {"RGBA", PixelLayout::rgbx},
                           {"ARGB", PixelLayout::xrgb}, {"ABGR", PixelLayout::xbgr}};

const char* const kModes[] = {"mark", "mask", "count"};

// Members are initialised in the order they are declared, so src has to stay first: the other two
// are computed from it.
struct AllColours {
  cv::Mat src = skinmark::test::allColoursImage();
  cv::Mat marked = skinmark::test::referenceMarked(src);
  cv::Mat mask = skinmark::test::referenceMask(src);
};

// Built on first use and then kept for the whole process, so the reference runs over the full
// picture once and not per format and mode. A region of a cv::Mat shares its pixels, which is why
// tests clone the parts they cut out.
const AllColours& allColours() {
  static const AllColours instance;
  return instance;
}

// Gives fixed caps, with no ranges or lists, as a pad needs to start streaming. videoCaps("BGR",
// 64, 8) yields "video/x-raw,format=BGR,width=64,height=8,framerate=30/1".
std::string videoCaps(const char* format, int width, int height) {
  return std::string("video/x-raw,format=") + format + ",width=" + std::to_string(width) +
         ",height=" + std::to_string(height) + ",framerate=30/1";
}

// The element in a harness, with a bus of its own for its messages.
class ElementHarness {
 public:
  explicit ElementHarness(const std::string& mode) {
    initGstreamer();
    harness_ = gst_harness_new("skinmark");
    bus_ = gst_bus_new();
    // An element outside a pipeline has no bus, and what it posts would be dropped. The element
    // takes its own reference; the one from gst_bus_new stays with this class until the
    // destructor.
    gst_element_set_bus(harness_->element, bus_);
    // Sets the enum property from its text, the same way a pipeline description does, so the mode
    // names are tested too.
    gst_util_set_object_arg(G_OBJECT(harness_->element), "mode", mode.c_str());
  }
  ~ElementHarness() {
    gst_harness_teardown(harness_);
    gst_object_unref(bus_);
  }
  // The harness and bus are owned by raw pointer, so a copy would release both twice.
  ElementHarness(const ElementHarness&) = delete;
  ElementHarness& operator=(const ElementHarness&) = delete;

  GstHarness* get() const { return harness_; }

  // The "skinmark" messages posted so far; warnings are kept for takeWarnings.
  std::vector<GstStructure*> takeCounts() {
    std::vector<GstStructure*> counts;
    while (GstMessage* m = gst_bus_pop(bus_)) {
      const GstStructure* s = gst_message_get_structure(m);
      if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ELEMENT && gst_structure_has_name(s, "skinmark")) {
        counts.push_back(gst_structure_copy(s));
      } else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_WARNING) {
        GError* e = nullptr;
        gst_message_parse_warning(m, &e, nullptr);
        warnings_.push_back(e->message);
        g_error_free(e);
      }
      gst_message_unref(m);
    }
    return counts;
  }

  // The texts of the warnings posted so far.
  std::vector<std::string> takeWarnings() {
    for (GstStructure* s : takeCounts()) gst_structure_free(s);
    std::vector<std::string> warnings;
    warnings.swap(warnings_);
    return warnings;
  }

 private:
  GstHarness* harness_ = nullptr;
  GstBus* bus_ = nullptr;
  std::vector<std::string> warnings_;
};

// Sets the element's six rule properties to `rule`.
void setRule(GstElement* element, const skinmark::Rule& rule) {
  g_object_set(element, "hue-min", rule.hue.min, "hue-max", rule.hue.max, "saturation-min",
               rule.saturation.min, "saturation-max", rule.saturation.max, "value-min",
               rule.value.min, "value-max", rule.value.max, nullptr);
}

int intField(const GstStructure* s, const char* name) {
  gint value = -1;
  EXPECT_TRUE(gst_structure_get_int(s, name, &value)) << name;
  return value;
}

// The rule a count message says it was counted by.
skinmark::Rule ruleOf(const GstStructure* s) {
  return {{intField(s, "hue-min"), intField(s, "hue-max")},
          {intField(s, "saturation-min"), intField(s, "saturation-max")},
          {intField(s, "value-min"), intField(s, "value-max")}};
}

std::string textOf(const skinmark::Rule& r) {
  return "hue " + std::to_string(r.hue.min) + ":" + std::to_string(r.hue.max) + " saturation " +
         std::to_string(r.saturation.min) + ":" + std::to_string(r.saturation.max) + " value " +
         std::to_string(r.value.min) + ":" + std::to_string(r.value.max);
}

// A buffer holding the picture's bytes, with a video meta giving its stride.
GstBuffer* bufferOf(const LayoutPicture& picture, const Format& format, GstClockTime pts) {
  // The bytes are copied, so one picture can be pushed many times even if the element writes into
  // the buffer. The caller owns the result, and gst_harness_push takes that ownership over.
  GstBuffer* buffer = gst_buffer_new_memdup(picture.bytes.data(), picture.bytes.size());
  gsize offset[GST_VIDEO_MAX_PLANES] = {0};
  gint stride[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(picture.stride)};
  // Without this meta a reader would assume GStreamer's default stride, which rounds rows up to 4
  // bytes. A BGR row of 7 pixels would then be 24 bytes, while the padded test uses 34, and the
  // rows would be read skewed.
  gst_buffer_add_video_meta_full(
      buffer, GST_VIDEO_FRAME_FLAG_NONE, gst_video_format_from_string(format.name),
      static_cast<guint>(picture.width), static_cast<guint>(picture.height), 1, offset, stride);
  GST_BUFFER_PTS(buffer) = pts;
  return buffer;
}

// Returns the whole buffer, row padding included, so comparing the result also catches writes
// outside the pixels. The buffer remains the caller's to release.
std::vector<std::uint8_t> bytesOf(GstBuffer* buffer) {
  GstMapInfo map;
  EXPECT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
  std::vector<std::uint8_t> bytes(map.data, map.data + map.size);
  gst_buffer_unmap(buffer, &map);
  return bytes;
}

// The rows of a GRAY8 buffer as a packed CV_8UC1 picture.
cv::Mat grayOf(GstBuffer* buffer, GstCaps* caps) {
  GstVideoInfo info;
  EXPECT_TRUE(gst_video_info_from_caps(&info, caps));
  EXPECT_EQ(GST_VIDEO_INFO_FORMAT(&info), GST_VIDEO_FORMAT_GRAY8);
  GstVideoFrame frame;
  EXPECT_TRUE(gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ));
  // Only wraps the mapped memory with its own stride; no pixel is copied yet.
  cv::Mat gray(GST_VIDEO_FRAME_HEIGHT(&frame), GST_VIDEO_FRAME_WIDTH(&frame), CV_8UC1,
               GST_VIDEO_FRAME_PLANE_DATA(&frame, 0),
               static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)));
  // The clone must come before the unmap, after which the wrapped memory may no longer be read. It
  // also drops the row padding, leaving packed rows.
  cv::Mat copy = gray.clone();
  gst_video_frame_unmap(&frame);
  return copy;
}

// A field that is missing or of another type is reported as a failure and read as 0, so the caller
// goes on to its other checks.
guint64 uint64Field(const GstStructure* s, const char* name) {
  guint64 value = 0;
  EXPECT_TRUE(gst_structure_get_uint64(s, name, &value)) << name;
  return value;
}

// Pushes `bgr` as one frame of `format` with `stride` bytes a row through the
// element in `mode` with `rule` set, and checks the frame that comes out and
// the message, which must name the rule. `marked` and `mask` are the
// reference's for that rule.
void expectFrameLikeReference(const Format& format, const char* mode, const cv::Mat& bgr,
                              const cv::Mat& marked, const cv::Mat& mask, std::size_t stride,
                              const skinmark::Rule& rule = {}) {
  SCOPED_TRACE(std::string(format.name) + " " + mode + " " + std::to_string(bgr.cols) + "x" +
               std::to_string(bgr.rows) + " stride " + std::to_string(stride) + " " + textOf(rule));
  ElementHarness h(mode);
  if (rule != skinmark::Rule{}) setRule(h.get()->element, rule);
  const std::string inCaps = videoCaps(format.name, bgr.cols, bgr.rows);
  gst_harness_set_src_caps_str(h.get(), inCaps.c_str());
  const LayoutPicture src = inLayout(bgr, format.layout, stride);
  constexpr GstClockTime kPts = 5 * GST_SECOND;
  ASSERT_EQ(gst_harness_push(h.get(), bufferOf(src, format, kPts)), GST_FLOW_OK);
  GstBuffer* out = gst_harness_pull(h.get());
  ASSERT_NE(out, nullptr);

  const std::string m = mode;
  if (m == "mask") {
    GstCaps* outCaps = gst_pad_get_current_caps(h.get()->sinkpad);
    EXPECT_TRUE(skinmark::test::sameBytes(grayOf(out, outCaps), mask));
    gst_caps_unref(outCaps);
  } else {
    const LayoutPicture expected = m == "mark" ? inLayout(marked, format.layout, stride) : src;
    EXPECT_TRUE(bytesOf(out) == expected.bytes);
  }
  gst_buffer_unref(out);

  const std::vector<GstStructure*> counts = h.takeCounts();
  ASSERT_EQ(counts.size(), 1u);
  const guint64 pixels = static_cast<guint64>(bgr.cols) * static_cast<guint64>(bgr.rows);
  const guint64 skin = static_cast<guint64>(cv::countNonZero(mask));
  EXPECT_EQ(uint64Field(counts[0], "skin-pixels"), skin);
  EXPECT_EQ(uint64Field(counts[0], "pixels"), pixels);
  EXPECT_EQ(uint64Field(counts[0], "timestamp"), kPts);
  gdouble ratio = -1;
  EXPECT_TRUE(gst_structure_get_double(counts[0], "ratio", &ratio));
  EXPECT_DOUBLE_EQ(ratio, static_cast<double>(skin) / static_cast<double>(pixels));
  EXPECT_EQ(textOf(ruleOf(counts[0])), textOf(rule));
  for (GstStructure* s : counts) gst_structure_free(s);
  EXPECT_TRUE(h.takeWarnings().empty());
}

class EveryFormat : public ::testing::TestWithParam<Format> {};

TEST_P(EveryFormat, AllColoursInEveryModeLikeReference) {
  const AllColours& all = allColours();
  for (const char* mode : kModes) {
    expectFrameLikeReference(GetParam(), mode, all.src, all.marked, all.mask, 0);
  }
}

// Odd widths, rows with slack that is no multiple of 4 (and bytes in it that
// must stay), every mode.
TEST_P(EveryFormat, OddWidthsWithPaddedStridesLikeReference) {
  const cv::Mat& all = allColours().src;
  const cv::Size sizes[] = {{1, 1}, {7, 3}, {33, 5}, {161, 9}, {1921, 4}};
  for (const cv::Size size : sizes) {
    // The offsets vary the position with the width: 161 gives x = 161 % 11 = 7 and y = 2900 + 161
    // % 97 = 2964. The largest case, 1921x4, starts at x = 7, y = 2978, so the colour picture must
    // have at least 1928 columns and 2982 rows. The clone is packed and independent of the shared
    // picture.
    const cv::Mat bgr =
        all(cv::Rect(size.width % 11, 2900 + size.width % 97, size.width, size.height)).clone();
    // Thirteen spare bytes follow the pixels of each row: at width 7 the stride is 34 for a 3-byte
    // layout and 41 for a 4-byte one.
    const std::size_t stride =
        static_cast<std::size_t>(skinmark::pixelBytes(GetParam().layout) * size.width + 13);
    for (const char* mode : kModes) {
      expectFrameLikeReference(GetParam(), mode, bgr, skinmark::test::referenceMarked(bgr),
                               skinmark::test::referenceMask(bgr), stride);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& param) {
                           // The result becomes part of the test's name, so it must be unique in
                           // the table and hold only letters, digits and underscores.
                           return std::string(param.param.name);
                         });

// Every 7th pixel of every 7th row of the all-colours picture: 585 x 585
// colours spread over the whole cube, an odd width.
cv::Mat sampledColours() {
  const cv::Mat& all = allColours().src;
  cv::Mat sampled((all.rows + 6) / 7, (all.cols + 6) / 7, CV_8UC3);
  for (int y = 0; y < sampled.rows; ++y) {
    for (int x = 0; x < sampled.cols; ++x)
      sampled.at<cv::Vec3b>(y, x) = all.at<cv::Vec3b>(7 * y, 7 * x);
  }
  return sampled;
}

// Rules set through the properties: wraps through 0, single values, full
// ranges and a few others; every mode gives the reference's bytes for the
// rule, and the message names it.
TEST(Rules, EveryModeLikeTheReferenceWithThatRule) {
  const skinmark::Rule rules[] = {
      {{340, 20}, {51, 255}, {0, 255}},   {{359, 0}, {0, 255}, {0, 255}},
      {{1, 0}, {51, 255}, {0, 255}},      {{0, 0}, {0, 0}, {0, 255}},
      {{359, 359}, {255, 255}, {0, 255}}, {{0, 359}, {0, 255}, {0, 0}},
      {{0, 33}, {51, 255}, {255, 255}},   {{97, 211}, {30, 90}, {40, 220}},
      {{300, 45}, {12, 200}, {77, 254}}};
  const cv::Mat bgr = sampledColours();
  for (const skinmark::Rule& rule : rules) {
    const cv::Mat marked = skinmark::test::referenceMarked(bgr, rule);
    const cv::Mat mask = skinmark::test::referenceMask(bgr, rule);
    for (const Format& format : {kFormats[0], kFormats[6]}) {
      for (const char* mode : kModes) {
        expectFrameLikeReference(format, mode, bgr, marked, mask, 0, rule);
      }
    }
  }
}

// The rule properties change between frames, one at a time as an
// application moves them; each frame is marked by the rule as set before it.
// A rule with a saturation or value MIN above its MAX keeps the frames on the
// last valid rule (the default before any) and warns once, naming the field,
// until the rule is valid again.
TEST(Rules, ChangedBetweenFramesTakeEffectFromTheNext) {
  struct Step {
    std::vector<std::pair<const char*, int>> set;  // before the frame
    skinmark::Rule rule;                           // the frame is marked by
    const char* warning;                           // the warning posted, if any
  };
  const skinmark::Rule wrapped{{340, 20}, {200, 255}, {0, 255}};
  const skinmark::Rule narrow{{340, 20}, {10, 40}, {0, 60}};
  const Step steps[] = {
      {{{"saturation-min", 200}, {"saturation-max", 100}},
       skinmark::Rule{},
       "saturation 200:100: MIN is above MAX"},
      {{{"saturation-max", 255}}, {{0, 33}, {200, 255}, {0, 255}}, nullptr},
      {{{"hue-min", 340}, {"hue-max", 20}}, wrapped, nullptr},
      {{{"saturation-max", 40}}, wrapped, "saturation 200:40: MIN is above MAX"},
      {{{"saturation-min", 10}}, {{340, 20}, {10, 40}, {0, 255}}, nullptr},
      {{{"value-max", 60}}, narrow, nullptr},
      {{{"value-min", 90}}, narrow, "value 90:60: MIN is above MAX"},
      {{}, narrow, nullptr},
      {{{"value-min", 70}}, narrow, nullptr},  // still invalid: warned once already
      {{{"value-max", 255}}, {{340, 20}, {10, 40}, {70, 255}}, nullptr},
  };
  const cv::Mat bgr = sampledColours();
  const LayoutPicture src = inLayout(bgr, PixelLayout::bgr);
  ElementHarness h("mark");
  gst_harness_set_src_caps_str(h.get(), videoCaps("BGR", bgr.cols, bgr.rows).c_str());
  cv::Mat previous;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ": " + textOf(step.rule));
    for (const auto& [name, value] : step.set) g_object_set(h.get()->element, name, value, nullptr);
    ASSERT_EQ(gst_harness_push(h.get(), bufferOf(src, kFormats[0], i * GST_SECOND)), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h.get());
    ASSERT_NE(out, nullptr);
    const cv::Mat marked = skinmark::test::referenceMarked(bgr, step.rule);
    EXPECT_TRUE(bytesOf(out) == inLayout(marked, PixelLayout::bgr).bytes);
    gst_buffer_unref(out);
    // Each rule marks this picture its own way, so a frame on the wrong rule shows.
    if (i > 0 && step.rule != steps[i - 1].rule) {
      EXPECT_FALSE(skinmark::test::sameBytes(marked, previous));
    }
    previous = marked;

    std::vector<GstStructure*> counts = h.takeCounts();
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(textOf(ruleOf(counts[0])), textOf(step.rule));
    EXPECT_EQ(
        uint64Field(counts[0], "skin-pixels"),
        static_cast<guint64>(cv::countNonZero(skinmark::test::referenceMask(bgr, step.rule))));
    gst_structure_free(counts[0]);
    const std::vector<std::string> warnings = h.takeWarnings();
    EXPECT_EQ(warnings, step.warning != nullptr ? std::vector<std::string>{step.warning}
                                                : std::vector<std::string>{});
  }
  // The properties read back as set.
  gint valueMin = -1;
  g_object_get(h.get()->element, "value-min", &valueMin, nullptr);
  EXPECT_EQ(valueMin, 70);
}

// Formats a caps query on the element's sink pad offers, given what
// downstream accepts.
std::vector<std::string> sinkFormatsWith(const char* mode, const char* downstream) {
  ElementHarness h(mode);
  gst_harness_set_sink_caps_str(h.get(), downstream);
  // The harness's source pad is linked to the element's sink pad, so asking its peer asks the
  // element. The answer depends on the downstream caps set just above, which is why they come
  // first. The returned caps are owned here.
  GstCaps* caps = gst_pad_peer_query_caps(h.get()->srcpad, nullptr);
  std::vector<std::string> formats;
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    // A caps structure holds one format as a plain string and several as a list, so both shapes
    // are read. A structure without a format is skipped, and empty caps leave the vector empty. A
    // format offered twice is listed twice.
    const GValue* value = gst_structure_get_value(gst_caps_get_structure(caps, i), "format");
    if (value == nullptr) continue;
    if (G_VALUE_HOLDS_STRING(value)) {
      formats.push_back(g_value_get_string(value));
    } else if (GST_VALUE_HOLDS_LIST(value)) {
      for (guint k = 0; k < gst_value_list_get_size(value); ++k) {
        formats.push_back(g_value_get_string(gst_value_list_get_value(value, k)));
      }
    }
  }
  gst_caps_unref(caps);
  return formats;
}

std::vector<std::string> rgbFormatNames() {
  std::vector<std::string> names;
  for (const Format& f : kFormats) names.push_back(f.name);
  return names;
}

TEST(Caps, MaskTurnsRgbIntoGray8AndBack) {
  initGstreamer();
  // Upstream of a GRAY8 consumer, mask mode takes every RGB format ...
  std::vector<std::string> formats = sinkFormatsWith("mask", "video/x-raw,format=GRAY8");
  // Both lists are sorted because the order in which the element offers its formats is not under
  // test, only which ones.
  std::sort(formats.begin(), formats.end());
  std::vector<std::string> expected = rgbFormatNames();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(formats, expected);
  // ... and mark mode nothing, as it cannot make GRAY8.
  EXPECT_TRUE(sinkFormatsWith("mark", "video/x-raw,format=GRAY8").empty());
  // Downstream of one RGB format, mark keeps it and mask refuses.
  EXPECT_EQ(sinkFormatsWith("mark", "video/x-raw,format=RGBA"), std::vector<std::string>{"RGBA"});
  EXPECT_TRUE(sinkFormatsWith("mask", "video/x-raw,format=RGBA").empty());

  // Negotiated: mask gives GRAY8 of the same size and rate.
  ElementHarness h("mask");
  gst_harness_set_src_caps_str(h.get(), videoCaps("xRGB", 17, 5).c_str());
  const LayoutPicture src =
      inLayout(allColours().src(cv::Rect(0, 3000, 17, 5)).clone(), PixelLayout::xrgb);
  // The table entry must name the same format as the caps above and the layout of the picture;
  // index 5 is xRGB.
  ASSERT_EQ(gst_harness_push(h.get(), bufferOf(src, kFormats[5], 0)), GST_FLOW_OK);
  gst_buffer_unref(gst_harness_pull(h.get()));
  GstCaps* outCaps = gst_pad_get_current_caps(h.get()->sinkpad);
  GstCaps* want = gst_caps_from_string(videoCaps("GRAY8", 17, 5).c_str());
  // Tests for a subset and not for equality, since negotiated caps may carry further fields, such
  // as the pixel aspect ratio. Those make them narrower than the wanted caps but not different in
  // format, size or rate.
  EXPECT_TRUE(gst_caps_is_subset(outCaps, want)) << gst_caps_to_string(outCaps);
  gst_caps_unref(want);
  gst_caps_unref(outCaps);
}

// One message per frame, none with post-messages off; the frames still pass.
TEST(Messages, OnePerFrameAndNoneWhenOff) {
  const LayoutPicture src =
      inLayout(allColours().src(cv::Rect(0, 3000, 64, 8)).clone(), PixelLayout::bgr);
  for (const bool post : {true, false}) {
    ElementHarness h("mark");
    // Set before the first frame, so that the setting covers all four. The final nullptr ends the
    // variable argument list.
    g_object_set(h.get()->element, "post-messages", post ? TRUE : FALSE, nullptr);
    gst_harness_set_src_caps_str(h.get(), videoCaps("BGR", 64, 8).c_str());
    for (int i = 0; i < 4; ++i) {
      // Multiplying before dividing keeps the precision: frame 1 gets 33,333,333 ns and frame 2
      // gets 66,666,666 ns. The check below uses the same expression, so the rounding agrees.
      ASSERT_EQ(gst_harness_push(h.get(), bufferOf(src, kFormats[0], i * GST_SECOND / 30)),
                GST_FLOW_OK);
      // Pulling a frame per push, in both passes, is what shows that frames still flow with the
      // messages off.
      gst_buffer_unref(gst_harness_pull(h.get()));
    }
    std::vector<GstStructure*> counts = h.takeCounts();
    EXPECT_EQ(counts.size(), post ? 4u : 0u);
    // Messages are expected in frame order. With posting off the vector is empty and nothing runs
    // here.
    for (std::size_t i = 0; i < counts.size(); ++i) {
      EXPECT_EQ(uint64Field(counts[i], "timestamp"), i * GST_SECOND / 30);
      gst_structure_free(counts[i]);
    }
  }
}

// The mode changes while frames flow: mark, then count (by both its names), then mask (new caps,
// negotiated again), then mark again.
TEST(Modes, ChangeBetweenFrames) {
  const cv::Mat bgr = allColours().src(cv::Rect(5, 3001, 37, 6)).clone();
  const LayoutPicture src = inLayout(bgr, PixelLayout::rgbx);
  const LayoutPicture marked = inLayout(skinmark::test::referenceMarked(bgr), PixelLayout::rgbx);
  ElementHarness h("mark");
  gst_harness_set_src_caps_str(h.get(), videoCaps("RGBx", 37, 6).c_str());
  // Hands the output buffer to the caller, who releases it. It uses EXPECT because the fatal
  // ASSERT macros need a function that returns void.
  const auto push = [&] {
    EXPECT_EQ(gst_harness_push(h.get(), bufferOf(src, kFormats[3], 0)), GST_FLOW_OK);
    return gst_harness_pull(h.get());
  };
  GstBuffer* out = push();
  EXPECT_TRUE(bytesOf(out) == marked.bytes) << "mark";
  gst_buffer_unref(out);

  // "none" is count's first name, kept for pipelines that use it.
  for (const char* count : {"count", "none"}) {
    // Each name starts from mark and goes back to it, so neither can pass merely because the
    // element was still in count from the name before.
    gst_util_set_object_arg(G_OBJECT(h.get()->element), "mode", count);
    out = push();
    EXPECT_TRUE(bytesOf(out) == src.bytes) << count;
    gst_buffer_unref(out);
    gst_util_set_object_arg(G_OBJECT(h.get()->element), "mode", "mark");
    out = push();
    EXPECT_TRUE(bytesOf(out) == marked.bytes) << "mark after " << count;
    gst_buffer_unref(out);
  }

  gst_util_set_object_arg(G_OBJECT(h.get()->element), "mode", "mask");
  out = push();
  // Read after the frame is out, since the new caps travel ahead of it. grayOf fails unless they
  // are GRAY8, so this also shows that the switch renegotiated.
  GstCaps* caps = gst_pad_get_current_caps(h.get()->sinkpad);
  EXPECT_TRUE(skinmark::test::sameBytes(grayOf(out, caps), skinmark::test::referenceMask(bgr)));
  gst_caps_unref(caps);
  gst_buffer_unref(out);

  // Going back needs the RGBx output caps again, although the input caps never changed and are not
  // sent a second time.
  gst_util_set_object_arg(G_OBJECT(h.get()->element), "mode", "mark");
  out = push();
  EXPECT_TRUE(bytesOf(out) == marked.bytes) << "mark again";
  gst_buffer_unref(out);
  for (GstStructure* s : h.takeCounts()) gst_structure_free(s);
}

// Every property changed from another thread about every 0.1 ms while 300,000
// small frames (about 2.5 s) flow through a tee, the element on one branch: each change lands
// between two frames, so the other branch keeps the source frame byte for
// byte, each of the element's frames is a whole marking, mask or unchanged
// frame by one rule in caps of its kind, each message gives the reference
// counts for the rule it names, and the run ends with EOS. GLib criticals are
// fatal in the probe, which checks every frame (see its header).
TEST(Modes, EveryPropertyChangedWhilePlayingTakesEffectBetweenFrames) {
  initGstreamer();  // the probe inherits the plugin path and registry
  skinmark::test::ProcessOptions options;
  options.env["G_DEBUG"] = "fatal-criticals";
  options.timeoutSeconds = 120;
  const skinmark::test::ProcessResult result =
      skinmark::test::runProcess({PROPERTY_STORM_PROBE_PATH, "300000"}, options);
  EXPECT_TRUE(result.exitedWith(0)) << "exit " << result.exitCode << ", signal " << result.signal
                                    << (result.timedOut ? ", timed out" : "") << "\n"
                                    << result.out << result.err;
}

// Runs a pipeline to its end; returns the error it stopped on, or "".
std::string runToEnd(GstElement* pipeline) {
  EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Waits for the end of the stream or an error, whichever comes first, for at most 60 seconds. A
  // null message means neither came, and is reported as "timed out" so that a hang cannot look
  // like a clean end.
  GstMessage* m = gst_bus_timed_pop_filtered(
      bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  std::string error = m == nullptr ? "timed out" : "";
  if (m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
    GError* e = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(m, &e, &debug);
    // The debug text is kept as well, because for a streaming failure GStreamer puts the flow
    // reason, such as "not-negotiated", there and not in the message. The debug text may be null;
    // g_free accepts that.
    error = std::string(e->message) + " (" + (debug != nullptr ? debug : "") + ")";
    g_error_free(e);
    g_free(debug);
  }
  if (m != nullptr) gst_message_unref(m);
  gst_object_unref(bus);
  // An element has to be back in the NULL state before its last reference goes. That reference is
  // the caller's, who still unrefs the pipeline afterwards.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return error;
}

struct PipelineCase {
  const char* name;
  const char* format;
  const char* mode;
  const char* ruleProperties = "";  // as written in the pipeline
  skinmark::Rule rule{};            // the rule they set
};

class RealPipeline : public ::testing::TestWithParam<PipelineCase> {};

// videotestsrc's moving ball, converted by videoconvert, through the element
// into an appsink; the frames entering the element are copied at its sink
// pad, and each frame that leaves is compared with the reference of its own
// input frame.
TEST_P(RealPipeline, EveryFrameLikeTheReferenceOfItsInput) {
  initGstreamer();
  const PipelineCase& c = GetParam();
  const Format* format = nullptr;
  for (const Format& f : kFormats) {
    if (std::string(f.name) == c.format) format = &f;
  }
  ASSERT_NE(format, nullptr);
  constexpr int kWidth = 321;
  constexpr int kHeight = 241;
  constexpr int kFrames = 6;
  const std::string description =
      "videotestsrc num-buffers=" + std::to_string(kFrames) +
      " pattern=ball ! video/x-raw,format=I420,width=" + std::to_string(kWidth) +
      ",height=" + std::to_string(kHeight) + " ! videoconvert ! video/x-raw,format=" + c.format +
      " ! skinmark name=marker threads=3 mode=" + c.mode + " " + c.ruleProperties +
      " ! appsink name=out sync=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  ASSERT_EQ(error, nullptr) << error->message;

  // Input frames as BGR pictures, in order.
  // Filled on the streaming thread, read on this one.
  struct Inputs {
    const Format* format;
    std::mutex lock;
    std::vector<cv::Mat> frames;
  } inputs{format, {}, {}};
  GstElement* marker = gst_bin_get_by_name(GST_BIN(pipeline), "marker");
  GstPad* sinkPad = gst_element_get_static_pad(marker, "sink");
  gst_pad_add_probe(
      sinkPad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad* pad, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        auto* in = static_cast<Inputs*>(data);
        GstCaps* caps = gst_pad_get_current_caps(pad);
        GstVideoInfo vi;
        gst_video_info_from_caps(&vi, caps);
        gst_caps_unref(caps);
        GstVideoFrame frame;
        if (!gst_video_frame_map(&frame, &vi, GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ)) {
          return GST_PAD_PROBE_OK;
        }
        const int w = GST_VIDEO_FRAME_WIDTH(&frame);
        const int h = GST_VIDEO_FRAME_HEIGHT(&frame);
        const auto* data8 = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        const std::size_t stride =
            static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
        const int n = skinmark::pixelBytes(in->format->layout);
        const skinmark::ChannelOffsets at = skinmark::channelOffsets(in->format->layout);
        cv::Mat bgr(h, w, CV_8UC3);
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = data8 + y * stride + static_cast<std::size_t>(x * n);
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(p[at.blue], p[at.green], p[at.red]);
          }
        }
        gst_video_frame_unmap(&frame);
        const std::lock_guard<std::mutex> guard(in->lock);
        in->frames.push_back(bgr);
        return GST_PAD_PROBE_OK;
      },
      &inputs, nullptr);
  gst_object_unref(sinkPad);
  gst_object_unref(marker);

  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  ASSERT_EQ(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_ASYNC);
  int frames = 0;
  int ruleMatters = 0;  // frames the rule marks otherwise than the default
  while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(out))) {
    GstVideoInfo vi;
    ASSERT_TRUE(gst_video_info_from_caps(&vi, gst_sample_get_caps(sample)));
    GstVideoFrame frame;
    ASSERT_TRUE(gst_video_frame_map(&frame, &vi, gst_sample_get_buffer(sample), GST_MAP_READ));
    cv::Mat input;
    {
      const std::lock_guard<std::mutex> guard(inputs.lock);
      ASSERT_LT(static_cast<std::size_t>(frames), inputs.frames.size());
      input = inputs.frames[static_cast<std::size_t>(frames)];
    }
    // A rule of its own must mark these frames otherwise than the default.
    if (!skinmark::test::sameBytes(skinmark::test::referenceMask(input, c.rule),
                                   skinmark::test::referenceMask(input))) {
      ++ruleMatters;
    }
    const std::string mode = c.mode;
    if (mode == "mask") {
      const cv::Mat got(kHeight, kWidth, CV_8UC1, GST_VIDEO_FRAME_PLANE_DATA(&frame, 0),
                        static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)));
      EXPECT_TRUE(skinmark::test::sameBytes(got, skinmark::test::referenceMask(input, c.rule)))
          << "frame " << frames;
    } else {
      // Back to BGR for the comparison; the ignored byte was checked by the
      // harness cases.
      const LayoutPicture want =
          inLayout(skinmark::test::referenceMarked(input, c.rule), format->layout);
      const int n = skinmark::pixelBytes(format->layout);
      const auto* got = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
      const std::size_t stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
      const skinmark::ChannelOffsets at = skinmark::channelOffsets(format->layout);
      long long differing = 0;
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const std::uint8_t* g = got + y * stride + static_cast<std::size_t>(x * n);
          const std::uint8_t* w =
              want.bytes.data() + want.stride * y + static_cast<std::size_t>(x * n);
          if (g[at.red] != w[at.red] || g[at.green] != w[at.green] || g[at.blue] != w[at.blue]) {
            ++differing;
          }
        }
      }
      EXPECT_EQ(differing, 0) << "frame " << frames;
    }
    gst_video_frame_unmap(&frame);
    gst_sample_unref(sample);
    ++frames;
  }
  EXPECT_EQ(frames, kFrames);
  if (c.rule != skinmark::Rule{}) {
    EXPECT_EQ(ruleMatters, kFrames);
  }
  gst_object_unref(out);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

INSTANTIATE_TEST_SUITE_P(Pipelines, RealPipeline,
                         ::testing::Values(PipelineCase{"BgrMark", "BGR", "mark"},
                                           PipelineCase{"RgbaMark", "RGBA", "mark"},
                                           PipelineCase{"XrgbMask", "xRGB", "mask"},
                                           // Grey and white are skin by this rule,
                                           // black is not.
                                           PipelineCase{"BgrMarkWrappedRule",
                                                        "BGR",
                                                        "mark",
                                                        "hue-min=340 hue-max=20 "
                                                        "saturation-min=0 value-min=40",
                                                        {{340, 20}, {0, 255}, {40, 255}}},
                                           PipelineCase{"XrgbMaskWrappedRule",
                                                        "xRGB",
                                                        "mask",
                                                        "hue-min=340 hue-max=20 "
                                                        "saturation-min=0 value-min=40",
                                                        {{340, 20}, {0, 255}, {40, 255}}}),
                         [](const ::testing::TestParamInfo<PipelineCase>& param) {
                           return std::string(param.param.name);
                         });

struct RegionsCase {
  const char* name;
  const char* mode;
  int maxRegions;  // -1: the property left at its default, all
};

class RegionsPipeline : public ::testing::TestWithParam<RegionsCase> {};

// SMPTE bars drawn with a skin-coloured foreground, whose skin regions
// (some twenty) change from frame to frame, through the element with
// regions on: each frame's message lists the regions OpenCV finds on the reference
// mask of the frame that entered the element, and counts them all.
TEST_P(RegionsPipeline, EachMessageHasTheRegionsOfItsFrame) {
  initGstreamer();
  const RegionsCase& c = GetParam();
  constexpr int kFrames = 5;
  std::string description =
      "videotestsrc num-buffers=" + std::to_string(kFrames) +
      " pattern=smpte foreground-color=0xffe0ac69 background-color=0xff3020a0 ! "
      "video/x-raw,format=BGR,width=97,height=73 ! skinmark name=marker regions=true mode=" +
      c.mode;
  if (c.maxRegions >= 0) description += " max-regions=" + std::to_string(c.maxRegions);
  description += " ! fakesink";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  ASSERT_EQ(error, nullptr) << error->message;

  // Filled on the streaming thread before each frame is worked on.
  struct Inputs {
    std::mutex lock;
    std::vector<cv::Mat> frames;
  } inputs;
  GstElement* marker = gst_bin_get_by_name(GST_BIN(pipeline), "marker");
  GstPad* sinkPad = gst_element_get_static_pad(marker, "sink");
  gst_pad_add_probe(
      sinkPad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad* pad, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        GstCaps* caps = gst_pad_get_current_caps(pad);
        GstVideoInfo vi;
        gst_video_info_from_caps(&vi, caps);
        gst_caps_unref(caps);
        GstVideoFrame frame;
        if (gst_video_frame_map(&frame, &vi, GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ)) {
          const cv::Mat bgr(GST_VIDEO_FRAME_HEIGHT(&frame), GST_VIDEO_FRAME_WIDTH(&frame), CV_8UC3,
                            GST_VIDEO_FRAME_PLANE_DATA(&frame, 0),
                            static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)));
          auto* in = static_cast<Inputs*>(data);
          const std::lock_guard<std::mutex> guard(in->lock);
          in->frames.push_back(bgr.clone());
          gst_video_frame_unmap(&frame);
        }
        return GST_PAD_PROBE_OK;
      },
      &inputs, nullptr);
  gst_object_unref(sinkPad);
  gst_object_unref(marker);

  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  GstBus* bus = gst_element_get_bus(pipeline);
  std::vector<GstStructure*> messages;
  for (;;) {
    GstMessage* m = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_ELEMENT | GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(m, nullptr) << "no end of stream";
    const GstMessageType type = GST_MESSAGE_TYPE(m);
    if (type == GST_MESSAGE_ELEMENT &&
        gst_structure_has_name(gst_message_get_structure(m), "skinmark")) {
      messages.push_back(gst_structure_copy(gst_message_get_structure(m)));
    }
    gst_message_unref(m);
    ASSERT_NE(type, GST_MESSAGE_ERROR);
    if (type == GST_MESSAGE_EOS) break;
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);

  ASSERT_EQ(messages.size(), static_cast<std::size_t>(kFrames));
  ASSERT_EQ(inputs.frames.size(), static_cast<std::size_t>(kFrames));
  bool someListCut = false;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const cv::Mat mask = skinmark::test::referenceMask(inputs.frames[i]);
    std::vector<skinmark::SkinRegion> expected = skinmark::test::openCvRegions(mask);
    EXPECT_EQ(uint64Field(messages[i], "region-count"), expected.size());
    EXPECT_EQ(uint64Field(messages[i], "skin-pixels"),
              static_cast<guint64>(cv::countNonZero(mask)));
    if (c.maxRegions >= 0 && expected.size() > static_cast<std::size_t>(c.maxRegions)) {
      expected.resize(static_cast<std::size_t>(c.maxRegions));
      someListCut = true;
    }
    const GValue* listed = gst_structure_get_value(messages[i], "regions");
    ASSERT_NE(listed, nullptr);
    ASSERT_TRUE(GST_VALUE_HOLDS_ARRAY(listed));
    ASSERT_EQ(gst_value_array_get_size(listed), expected.size());
    for (guint k = 0; k < expected.size(); ++k) {
      const GstStructure* r = gst_value_get_structure(gst_value_array_get_value(listed, k));
      ASSERT_TRUE(gst_structure_has_name(r, "region"));
      gint x = 0, y = 0, width = 0, height = 0;
      guint64 area = 0;
      gdouble cx = 0, cy = 0;
      ASSERT_TRUE(gst_structure_get(r, "x", G_TYPE_INT, &x, "y", G_TYPE_INT, &y, "width",
                                    G_TYPE_INT, &width, "height", G_TYPE_INT, &height, "area",
                                    G_TYPE_UINT64, &area, "cx", G_TYPE_DOUBLE, &cx, "cy",
                                    G_TYPE_DOUBLE, &cy, nullptr));
      const skinmark::SkinRegion& e = expected[k];
      EXPECT_EQ(x, e.x) << k;
      EXPECT_EQ(y, e.y) << k;
      EXPECT_EQ(width, e.width) << k;
      EXPECT_EQ(height, e.height) << k;
      EXPECT_EQ(area, e.area) << k;
      EXPECT_EQ(cx, e.cx) << k;
      EXPECT_EQ(cy, e.cy) << k;
    }
    gst_structure_free(messages[i]);
  }
  // The frames hold more regions than the list takes, so the cut is shown.
  EXPECT_EQ(someListCut, c.maxRegions >= 0);
}

INSTANTIATE_TEST_SUITE_P(Pipelines, RegionsPipeline,
                         ::testing::Values(RegionsCase{"MarkEvery", "mark", -1},
                                           RegionsCase{"MaskTwoLargest", "mask", 2},
                                           RegionsCase{"CountNoneListed", "count", 0}),
                         [](const ::testing::TestParamInfo<RegionsCase>& param) {
                           return std::string(param.param.name);
                         });

// Without the property the messages have no region fields.
TEST(Messages, CarryNoRegionsUnlessAsked) {
  const LayoutPicture src =
      inLayout(allColours().src(cv::Rect(0, 3000, 64, 8)).clone(), PixelLayout::bgr);
  ElementHarness h("mark");
  gst_harness_set_src_caps_str(h.get(), videoCaps("BGR", 64, 8).c_str());
  ASSERT_EQ(gst_harness_push(h.get(), bufferOf(src, kFormats[0], 0)), GST_FLOW_OK);
  gst_buffer_unref(gst_harness_pull(h.get()));
  std::vector<GstStructure*> counts = h.takeCounts();
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_FALSE(gst_structure_has_field(counts[0], "regions"));
  EXPECT_FALSE(gst_structure_has_field(counts[0], "region-count"));
  gst_structure_free(counts[0]);
}

// One pipeline that must be refused, and when: while the text is parsed and linked, or once data
// flows. The error is matched as a substring, since the rest of the message holds element names
// and source details.
struct BadPipeline {
  const char* name;
  const char* description;
  bool failsToParse;  // else it fails when run
  const char* error;  // part of the error's text
};

class BadPipelines : public ::testing::TestWithParam<BadPipeline> {};

TEST_P(BadPipelines, FailWithAClearError) {
  initGstreamer();
  const BadPipeline& bad = GetParam();
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(bad.description, &error);
  if (bad.failsToParse) {
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error->message).find(bad.error), std::string::npos) << error->message;
    g_error_free(error);
    // GStreamer may return a partly built pipeline together with an error, so both have to be
    // released.
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return;
  }
  ASSERT_EQ(error, nullptr) << error->message;
  // An appsrc named "src" gets one frame of its caps, queued before the run.
  if (GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src")) {
    GstVideoInfo info;
    GstCaps* caps = nullptr;
    // Returns a reference of its own to the caps, which is dropped once the frame layout has been
    // read.
    g_object_get(src, "caps", &caps, nullptr);
    ASSERT_TRUE(gst_video_info_from_caps(&info, caps));
    gst_caps_unref(caps);
    // Sized from the caps, so the refusal is about the format and not a short buffer: 16x16 NV12
    // takes 256 bytes of luma and 128 of chroma, 384 in all.
    GstBuffer* frame = gst_buffer_new_and_alloc(GST_VIDEO_INFO_SIZE(&info));
    gst_buffer_memset(frame, 0, 0x80, GST_VIDEO_INFO_SIZE(&info));
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), frame), GST_FLOW_OK);
    // The push above took over the frame. Ending the stream right after it lets the pipeline
    // finish by itself if the element wrongly accepts the format; runToEnd then returns "" and the
    // search for the error fails.
    ASSERT_EQ(gst_app_src_end_of_stream(GST_APP_SRC(src)), GST_FLOW_OK);
    gst_object_unref(src);
  }
  const std::string failure = runToEnd(pipeline);
  EXPECT_NE(failure.find(bad.error), std::string::npos) << failure;
  gst_object_unref(pipeline);
}

INSTANTIATE_TEST_SUITE_P(
    Pipelines, BadPipelines,
    ::testing::Values(
        BadPipeline{"PlanarFormat",
                    "videotestsrc num-buffers=1 ! video/x-raw,format=I420 ! "
                    "skinmark ! fakesink",
                    true, "can't handle caps"},
        BadPipeline{"GrayIntoMask",
                    "videotestsrc num-buffers=1 ! video/x-raw,format=GRAY8 ! "
                    "skinmark mode=mask ! fakesink",
                    true, "can't handle caps"},
        BadPipeline{"UnknownMode", "videotestsrc ! skinmark mode=blur ! fakesink", true,
                    "could not set property \"mode\""},
        // Linked without caps, refused when the format arrives.
        BadPipeline{"PlanarFormatAtRunTime",
                    "appsrc name=src caps=video/x-raw,format=NV12,width=16,height=16,framerate=1/1 "
                    "! skinmark ! fakesink",
                    false, "not-negotiated"}),
    [](const ::testing::TestParamInfo<BadPipeline>& param) {
      return std::string(param.param.name);
    });

// GLib refuses a number out of a property's range with a warning and keeps
// the value; gst_parse_launch does not fail for it. The element must then run
// with its default, not with the wrapped-around value.
TEST(BadPipelines, OutOfRangeThreadsKeepTheDefault) {
  initGstreamer();
  // One value below the range and one above. Read as an unsigned 32-bit number, -1 would wrap
  // around to 4294967295.
  for (const char* threads : {"-1", "100000"}) {
    const std::string description =
        std::string("videotestsrc num-buffers=1 ! skinmark name=marker threads=") + threads +
        " ! fakesink";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    ASSERT_EQ(error, nullptr) << error->message;
    GstElement* marker = gst_bin_get_by_name(GST_BIN(pipeline), "marker");
    // Starts at a value that is not the expected default, so a read that sets nothing does not
    // pass.
    guint value = 99;
    g_object_get(marker, "threads", &value, nullptr);
    EXPECT_EQ(value, 0u) << threads;
    gst_object_unref(marker);
    // The refused value must not break the run either: the pipeline has to reach its end without
    // an error.
    EXPECT_EQ(runToEnd(pipeline), "") << threads;
    gst_object_unref(pipeline);
  }
}

// The plugin pulls in no window system: none of its NEEDED entries is a
// highgui, Qt or X11 library.
TEST(Plugin, LinksNoHighguiQtOrX11) {
  // Lists the plugin's own dynamic entries, so libraries that are needed only by its dependencies
  // do not appear here.
  const skinmark::test::ProcessResult result =
      skinmark::test::runProcess({"readelf", "-d", SKINMARK_GST_PLUGIN});
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  std::vector<std::string> needed;  // the library names in brackets
  for (std::size_t at = result.out.find("(NEEDED)"); at != std::string::npos;
       at = result.out.find("(NEEDED)", at + 1)) {
    // An entry reads like "(NEEDED) Shared library: [libc.so.6]", from which this takes
    // "libc.so.6". If no opening bracket is found, the search for the closing one starts at npos
    // and fails too, so the single check below covers both.
    const std::size_t open = result.out.find('[', at);
    const std::size_t close = result.out.find(']', open);
    ASSERT_NE(close, std::string::npos) << result.out;
    needed.push_back(result.out.substr(open + 1, close - open - 1));
  }
  // Without this, output in which no entry was recognised would pass the loop below on nothing.
  ASSERT_FALSE(needed.empty()) << result.out;
  for (const std::string& library : needed) {
    // Matched anywhere in the name, so versions and suffixes do not matter: "libQt" covers
    // libQt5Core as well as libQt6Gui.
    for (const char* forbidden : {"highgui", "libQt", "libX11", "libxcb"}) {
      EXPECT_EQ(library.find(forbidden), std::string::npos) << library;
    }
  }
}

// gst-inspect-1.0 shows each rule property with its range and its default,
// the default rule's bound.
TEST(Plugin, InspectShowsTheRulePropertiesWithRangesAndDefaults) {
#ifdef SKINMARK_GST_SCAN_IN_PROCESS
  GTEST_SKIP() << "gst-inspect-1.0 is uninstrumented and cannot load the instrumented plugin";
#endif
  skinmark::test::ProcessOptions options;
  options.env["GST_PLUGIN_PATH"] = SKINMARK_GST_PLUGIN_DIR;
  options.env["GST_REGISTRY"] = std::string(SKINMARK_GST_REGISTRY) + ".inspect";
  options.timeoutSeconds = 60;
  const skinmark::test::ProcessResult result =
      skinmark::test::runProcess({"gst-inspect-1.0", "skinmark"}, options);
  ASSERT_TRUE(result.exitedWith(0)) << result.err;
  const struct {
    const char* name;
    const char* range;  // the line gst-inspect-1.0 gives it
  } properties[] = {{"hue-min", "Integer. Range: 0 - 359 Default: 0 "},
                    {"hue-max", "Integer. Range: 0 - 359 Default: 33 "},
                    {"saturation-min", "Integer. Range: 0 - 255 Default: 51 "},
                    {"saturation-max", "Integer. Range: 0 - 255 Default: 255 "},
                    {"value-min", "Integer. Range: 0 - 255 Default: 0 "},
                    {"value-max", "Integer. Range: 0 - 255 Default: 255 "}};
  for (const auto& property : properties) {
    const std::size_t at = result.out.find(std::string("\n  ") + property.name + " ");
    ASSERT_NE(at, std::string::npos) << property.name << "\n" << result.out;
    // The property's own lines run to the next property's name.
    const std::size_t end = result.out.find("\n  ", result.out.find("Range:", at));
    const std::string lines = result.out.substr(at, end - at);
    EXPECT_NE(lines.find("changeable in NULL, READY, PAUSED or PLAYING state"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find(property.range), std::string::npos) << lines;
  }
}

// The plugin declares the project's licence (LICENSE: MIT) in the words
// GStreamer knows for it, and GStreamer loads it under that licence.
TEST(Plugin, DeclaresTheMitLicenceAndLoads) {
  initGstreamer();
  GstPlugin* found = gst_registry_find_plugin(gst_registry_get(), "skinmark");
  ASSERT_NE(found, nullptr);
  GstPlugin* loaded = gst_plugin_load(found);
  gst_object_unref(found);
  ASSERT_NE(loaded, nullptr);
  EXPECT_STREQ(gst_plugin_get_license(loaded), "MIT/X11");
  gst_object_unref(loaded);
}

}  // namespace

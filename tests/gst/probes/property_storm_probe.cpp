// The element's properties changed from another thread while frames flow:
//
//   videotestsrc (one still frame, many times) ! tee name=t
//     t. ! queue ! skinmark ! fakesink      (the element's branch)
//     t. ! queue ! fakesink                 (the other branch)
//
// The rule properties move one at a time among values of which every
// combination is a valid rule (64 rules). Every frame of the other branch must
// be the source frame byte for byte; every frame of the element's branch one
// of what the modes make of it by one of those rules (the reference marking
// with the padding bytes kept, the reference mask as GRAY8, or the frame
// unchanged), in caps of its own kind, so no frame is marked by two rules;
// every message must name one of the rules and give the reference counts for
// it; and the run must end with EOS, no error or warning.
// Started with G_DEBUG=fatal-criticals, a GLib critical ends it by SIGABRT.
//
// Usage: property_storm_probe FRAMES. Prints one line of figures; exits 0
// when everything held, 1 when something did not (said on standard error),
// 2 when the run could not be set up.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "oracle/reference_oracle.h"

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr std::size_t kPixels = static_cast<std::size_t>(kWidth) * kHeight;

// `frames` frames of videotestsrc's colors, a still picture of many hues: all of them the same.
std::string source(long frames) {
  return "videotestsrc num-buffers=" + std::to_string(frames) +
         " pattern=colors ! video/x-raw,format=BGRx,width=" + std::to_string(kWidth) +
         ",height=" + std::to_string(kHeight) + ",framerate=30/1";
}

// The values the storm gives each rule property; any combination is valid.
struct RuleProperty {
  const char* name;
  int values[2];
};
const RuleProperty kRuleProperties[] = {{"hue-min", {0, 340}},       {"hue-max", {33, 20}},
                                        {"saturation-min", {51, 0}}, {"saturation-max", {255, 200}},
                                        {"value-min", {0, 60}},      {"value-max", {255, 180}}};
constexpr int kRules = 1 << 6;

// Rule number `index`: bit k picks the value of property k.
skinmark::Rule ruleNumber(int index) {
  int end[6];
  for (int k = 0; k < 6; ++k) end[k] = kRuleProperties[k].values[(index >> k) & 1];
  return {{end[0], end[1]}, {end[2], end[3]}, {end[4], end[5]}};
}

// A cheap fingerprint of a frame's bytes, eight at a time, to find the rules
// it may be of; the frames are then compared byte for byte.
std::uint64_t fingerprint(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = size;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, data + i, 8);
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  for (; i < size; ++i) h = (h ^ data[i]) * 0x9E3779B97F4A7C15ull;
  return h;
}

struct Expected {
  std::vector<std::uint8_t> source;               // BGRx, packed
  std::vector<std::vector<std::uint8_t>> marked;  // per rule: the reference marking, x bytes kept
  std::vector<std::vector<std::uint8_t>> mask;    // per rule: GRAY8, packed (64 is a multiple of 4)
  std::vector<std::uint64_t> skin;                // per rule
  std::multimap<std::uint64_t, int> markedRules;  // fingerprint to rule
  std::multimap<std::uint64_t, int> maskRules;
};

struct Run {
  Expected expected;
  std::atomic<long> other{0}, otherChanged{0};
  std::atomic<long> marked{0}, masked{0}, unchanged{0}, illegal{0};
  std::atomic<long> messages{0}, wrongMessages{0}, changes{0};
  std::atomic<std::uint64_t> rulesCounted{0};  // bit r: a message named rule r
  std::mutex lock;
  std::vector<std::string> problems;  // the first few

  void problem(const std::string& what) {
    const std::lock_guard<std::mutex> guard(lock);
    if (problems.size() < 10) problems.push_back(what);
  }
};

bool sameAs(const GstMapInfo& map, const std::vector<std::uint8_t>& bytes) {
  return map.size == bytes.size() && std::memcmp(map.data, bytes.data(), bytes.size()) == 0;
}

// One frame of the source, as the element's branch receives it.
bool sourceFrame(std::vector<std::uint8_t>& bytes) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch((source(1) + " ! appsink name=out").c_str(), &error);
  if (pipeline == nullptr || error != nullptr) return false;
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(out));
  bool ok = false;
  if (sample != nullptr) {
    GstMapInfo map;
    if (gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ)) {
      bytes.assign(map.data, map.data + map.size);
      ok = bytes.size() == kPixels * 4;
      gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
    }
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(out);
  gst_object_unref(pipeline);
  return ok;
}

// The reference's results for the source frame, by every rule.
Expected expectedOf(const std::vector<std::uint8_t>& source) {
  Expected e;
  e.source = source;
  cv::Mat bgr(kHeight, kWidth, CV_8UC3);
  for (std::size_t i = 0; i < kPixels; ++i) {
    bgr.at<cv::Vec3b>(static_cast<int>(i / kWidth), static_cast<int>(i % kWidth)) =
        cv::Vec3b(source[4 * i], source[4 * i + 1], source[4 * i + 2]);
  }
  for (int r = 0; r < kRules; ++r) {
    const skinmark::Rule rule = ruleNumber(r);
    const cv::Mat marked = skinmark::test::referenceMarked(bgr, rule);
    const cv::Mat mask = skinmark::test::referenceMask(bgr, rule);
    std::vector<std::uint8_t> markedBytes = source;
    std::vector<std::uint8_t> maskBytes(kPixels);
    for (std::size_t i = 0; i < kPixels; ++i) {
      const int y = static_cast<int>(i / kWidth);
      const int x = static_cast<int>(i % kWidth);
      const cv::Vec3b m = marked.at<cv::Vec3b>(y, x);
      for (int c = 0; c < 3; ++c) markedBytes[4 * i + static_cast<std::size_t>(c)] = m[c];
      maskBytes[i] = mask.at<std::uint8_t>(y, x);
    }
    e.markedRules.emplace(fingerprint(markedBytes.data(), markedBytes.size()), r);
    e.maskRules.emplace(fingerprint(maskBytes.data(), maskBytes.size()), r);
    e.marked.push_back(std::move(markedBytes));
    e.mask.push_back(std::move(maskBytes));
    e.skin.push_back(static_cast<std::uint64_t>(cv::countNonZero(mask)));
  }
  return e;
}

// Whether the frame is one of `frames`, found through their fingerprints.
bool oneOf(const GstMapInfo& map, const std::multimap<std::uint64_t, int>& rules,
           const std::vector<std::vector<std::uint8_t>>& frames) {
  const auto [first, last] = rules.equal_range(fingerprint(map.data, map.size));
  for (auto it = first; it != last; ++it) {
    if (sameAs(map, frames[static_cast<std::size_t>(it->second)])) return true;
  }
  return false;
}

std::size_t distinctMarkings(const Expected& e) {
  std::vector<std::vector<std::uint8_t>> distinct = e.marked;
  std::sort(distinct.begin(), distinct.end());
  return static_cast<std::size_t>(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
}

// The number of the rule a message names, or -1 when it names none of them.
int ruleOfMessage(const GstStructure* s) {
  int index = 0;
  for (int k = 0; k < 6; ++k) {
    gint value = -1;
    if (!gst_structure_get_int(s, kRuleProperties[k].name, &value)) return -1;
    if (value == kRuleProperties[k].values[1]) {
      index |= 1 << k;
    } else if (value != kRuleProperties[k].values[0]) {
      return -1;
    }
  }
  return index;
}

std::string formatOf(GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) return "";
  const char* format = gst_structure_get_string(gst_caps_get_structure(caps, 0), "format");
  std::string name = format != nullptr ? format : "";
  gst_caps_unref(caps);
  return name;
}

void onMarkedFrame(GstElement*, GstBuffer* buffer, GstPad* pad, gpointer data) {
  auto* run = static_cast<Run*>(data);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    ++run->illegal;
    run->problem("an output frame could not be read");
    return;
  }
  const std::string format = formatOf(pad);
  const Expected& e = run->expected;
  if (format == "GRAY8" && oneOf(map, e.maskRules, e.mask)) {
    ++run->masked;
  } else if (format == "BGRx" && oneOf(map, e.markedRules, e.marked)) {
    ++run->marked;
  } else if (format == "BGRx" && sameAs(map, e.source)) {
    ++run->unchanged;
  } else {
    ++run->illegal;
    run->problem("an output frame of " + std::to_string(map.size) + " bytes in caps " + format +
                 " is neither a marking, a mask nor the source frame");
  }
  gst_buffer_unmap(buffer, &map);
}

void onOtherFrame(GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
  auto* run = static_cast<Run*>(data);
  ++run->other;
  GstMapInfo map;
  const bool read = gst_buffer_map(buffer, &map, GST_MAP_READ);
  if (!read || !sameAs(map, run->expected.source)) {
    ++run->otherChanged;
    run->problem("a frame of the other branch is not the source frame");
  }
  if (read) gst_buffer_unmap(buffer, &map);
}

// Checks the element's messages on the thread that posts them and drops
// them; keeps the rest for the main thread, noting warnings as problems.
GstBusSyncReply onMessage(GstBus*, GstMessage* message, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT) {
    const GstStructure* s = gst_message_get_structure(message);
    if (s != nullptr && gst_structure_has_name(s, "skinmark")) {
      ++run->messages;
      guint64 skin = 0;
      guint64 pixels = 0;
      const int rule = ruleOfMessage(s);
      if (rule < 0) {
        ++run->wrongMessages;
        run->problem("a message names none of the rules set");
      } else if (!gst_structure_get_uint64(s, "skin-pixels", &skin) ||
                 !gst_structure_get_uint64(s, "pixels", &pixels) ||
                 skin != run->expected.skin[static_cast<std::size_t>(rule)] || pixels != kPixels) {
        ++run->wrongMessages;
        run->problem("a message does not give the reference counts for its rule");
      } else {
        run->rulesCounted |= std::uint64_t{1} << rule;
      }
      gst_message_unref(message);
      return GST_BUS_DROP;
    }
  }
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
    GError* e = nullptr;
    gst_message_parse_warning(message, &e, nullptr);
    run->problem(std::string("warning: ") + e->message);
    g_error_free(e);
  }
  return GST_BUS_PASS;
}

// Changes one property at a time, about every 0.1 ms, until told to stop.
void storm(GstElement* marker, Run& run, const std::atomic<bool>& stop) {
  static const char* const kModes[] = {"mark", "mask", "count", "none"};
  std::mt19937 random(20270102);
  while (!stop.load()) {
    switch (random() % 4) {
      case 0:
        gst_util_set_object_arg(G_OBJECT(marker), "mode", kModes[random() % 4]);
        break;
      case 1:
        g_object_set(marker, "post-messages", static_cast<gboolean>(random() % 2), nullptr);
        break;
      case 2:
        g_object_set(marker, "threads", static_cast<guint>(random() % 4), nullptr);
        break;
      default: {
        const RuleProperty& p = kRuleProperties[random() % 6];
        g_object_set(marker, p.name, p.values[random() % 2], nullptr);
      }
    }
    ++run.changes;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: property_storm_probe FRAMES\n");
    return 2;
  }
  const long frames = std::atol(argv[1]);
  gst_init(nullptr, nullptr);

  Run run;
  std::vector<std::uint8_t> frame;
  if (!sourceFrame(frame)) {
    std::fprintf(stderr, "property_storm_probe: no source frame\n");
    return 2;
  }
  run.expected = expectedOf(frame);

  const std::string description =
      source(frames) +
      " ! tee name=t"
      " t. ! queue ! skinmark name=marker ! fakesink name=marked signal-handoffs=true sync=false"
      " t. ! queue ! fakesink name=other signal-handoffs=true sync=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (pipeline == nullptr || error != nullptr) {
    std::fprintf(stderr, "property_storm_probe: %s\n", error != nullptr ? error->message : "?");
    return 2;
  }
  GstElement* marker = gst_bin_get_by_name(GST_BIN(pipeline), "marker");
  GstElement* markedSink = gst_bin_get_by_name(GST_BIN(pipeline), "marked");
  GstElement* otherSink = gst_bin_get_by_name(GST_BIN(pipeline), "other");
  g_signal_connect(markedSink, "handoff", G_CALLBACK(onMarkedFrame), &run);
  g_signal_connect(otherSink, "handoff", G_CALLBACK(onOtherFrame), &run);
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, onMessage, &run, nullptr);

  std::atomic<bool> stop{false};
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::thread changer(storm, marker, std::ref(run), std::cref(stop));
  GstMessage* end = gst_bus_timed_pop_filtered(
      bus, 300 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  stop.store(true);
  changer.join();
  std::string ending = "timed out";
  if (end != nullptr && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS) ending = "eos";
  if (end != nullptr && GST_MESSAGE_TYPE(end) == GST_MESSAGE_ERROR) {
    GError* e = nullptr;
    gst_message_parse_error(end, &e, nullptr);
    ending = std::string("error: ") + e->message;
    g_error_free(e);
  }
  if (end != nullptr) gst_message_unref(end);
  gst_element_set_state(pipeline, GST_STATE_NULL);

  const long total = run.marked + run.masked + run.unchanged + run.illegal;
  std::printf(
      "end %s, changes %ld, other branch %ld (changed %ld), element %ld: marked %ld, "
      "masked %ld, unchanged %ld, illegal %ld; messages %ld (wrong %ld) by %d rules; skin %llu "
      "of %zu by the default rule; %zu distinct markings\n",
      ending.c_str(), run.changes.load(), run.other.load(), run.otherChanged.load(), total,
      run.marked.load(), run.masked.load(), run.unchanged.load(), run.illegal.load(),
      run.messages.load(), run.wrongMessages.load(), __builtin_popcountll(run.rulesCounted.load()),
      static_cast<unsigned long long>(run.expected.skin[0]), kPixels,
      distinctMarkings(run.expected));
  if (ending != "eos") run.problem("the run ended with " + ending + ", not EOS");
  if (run.other != frames || total != frames) run.problem("frames were lost");
  // Every mode must have had its turn, or the run proved little.
  if (run.marked == 0 || run.masked == 0 || run.unchanged == 0 || run.messages == 0) {
    run.problem("not every mode was seen");
  }
  // Nor if the rule hardly moved.
  if (__builtin_popcountll(run.rulesCounted.load()) < kRules / 2) {
    run.problem("fewer than half the rules were counted by");
  }
  for (const std::string& p : run.problems) std::fprintf(stderr, "%s\n", p.c_str());

  gst_object_unref(bus);
  gst_object_unref(otherSink);
  gst_object_unref(markedSink);
  gst_object_unref(marker);
  gst_object_unref(pipeline);
  return run.problems.empty() ? 0 : 1;
}

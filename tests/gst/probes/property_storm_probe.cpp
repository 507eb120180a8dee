// The element's properties changed from another thread while frames flow:
//
//   videotestsrc (one still frame, many times) ! tee name=t
//     t. ! queue ! skinmark ! fakesink      (the element's branch)
//     t. ! queue ! fakesink                 (the other branch)
//
// Every frame of the other branch must be the source frame byte for byte;
// every frame of the element's branch one of what the modes make of it (the
// reference marking with the padding bytes kept, the reference mask as GRAY8,
// or the frame unchanged), in caps of its own kind; every message the
// reference counts; and the run must end with EOS, no error or warning.
// Started with G_DEBUG=fatal-criticals, a GLib critical ends it by SIGABRT.
//
// Usage: property_storm_probe FRAMES. Prints one line of figures; exits 0
// when everything held, 1 when something did not (said on standard error),
// 2 when the run could not be set up.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <thread>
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

struct Expected {
  std::vector<std::uint8_t> source;  // BGRx, packed
  std::vector<std::uint8_t> marked;  // source with the reference marking, x bytes kept
  std::vector<std::uint8_t> mask;    // GRAY8, packed (64 is a multiple of 4)
  std::uint64_t skin = 0;
};

struct Run {
  Expected expected;
  std::atomic<long> other{0}, otherChanged{0};
  std::atomic<long> marked{0}, masked{0}, unchanged{0}, illegal{0};
  std::atomic<long> messages{0}, wrongMessages{0}, changes{0};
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

// The reference's results for the source frame.
Expected expectedOf(const std::vector<std::uint8_t>& source) {
  Expected e;
  e.source = source;
  cv::Mat bgr(kHeight, kWidth, CV_8UC3);
  for (std::size_t i = 0; i < kPixels; ++i) {
    bgr.at<cv::Vec3b>(static_cast<int>(i / kWidth), static_cast<int>(i % kWidth)) =
        cv::Vec3b(source[4 * i], source[4 * i + 1], source[4 * i + 2]);
  }
  const cv::Mat marked = skinmark::test::referenceMarked(bgr);
  const cv::Mat mask = skinmark::test::referenceMask(bgr);
  e.marked = source;
  e.mask.resize(kPixels);
  for (std::size_t i = 0; i < kPixels; ++i) {
    const int y = static_cast<int>(i / kWidth);
    const int x = static_cast<int>(i % kWidth);
    const cv::Vec3b m = marked.at<cv::Vec3b>(y, x);
    for (int c = 0; c < 3; ++c) e.marked[4 * i + static_cast<std::size_t>(c)] = m[c];
    e.mask[i] = mask.at<std::uint8_t>(y, x);
  }
  e.skin = skinmark::test::referenceSkinCount(bgr);
  return e;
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
  if (format == "GRAY8" && sameAs(map, e.mask)) {
    ++run->masked;
  } else if (format == "BGRx" && sameAs(map, e.marked)) {
    ++run->marked;
  } else if (format == "BGRx" && sameAs(map, e.source)) {
    ++run->unchanged;
  } else {
    ++run->illegal;
    run->problem("an output frame of " + std::to_string(map.size) + " bytes in caps " + format +
                 " is neither the marking, the mask nor the source frame");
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
      if (!gst_structure_get_uint64(s, "skin-pixels", &skin) ||
          !gst_structure_get_uint64(s, "pixels", &pixels) || skin != run->expected.skin ||
          pixels != kPixels) {
        ++run->wrongMessages;
        run->problem("a message does not give the reference counts");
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
    switch (random() % 3) {
      case 0:
        gst_util_set_object_arg(G_OBJECT(marker), "mode", kModes[random() % 4]);
        break;
      case 1:
        g_object_set(marker, "post-messages", static_cast<gboolean>(random() % 2), nullptr);
        break;
      default:
        g_object_set(marker, "threads", static_cast<guint>(random() % 4), nullptr);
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
      "masked %ld, unchanged %ld, illegal %ld; messages %ld (wrong %ld); skin %llu of %zu\n",
      ending.c_str(), run.changes.load(), run.other.load(), run.otherChanged.load(), total,
      run.marked.load(), run.masked.load(), run.unchanged.load(), run.illegal.load(),
      run.messages.load(), run.wrongMessages.load(),
      static_cast<unsigned long long>(run.expected.skin), kPixels);
  if (ending != "eos") run.problem("the run ended with " + ending + ", not EOS");
  if (run.other != frames || total != frames) run.problem("frames were lost");
  // Every mode must have had its turn, or the run proved little.
  if (run.marked == 0 || run.masked == 0 || run.unchanged == 0 || run.messages == 0) {
    run.problem("not every mode was seen");
  }
  for (const std::string& p : run.problems) std::fprintf(stderr, "%s\n", p.c_str());

  gst_object_unref(bus);
  gst_object_unref(otherSink);
  gst_object_unref(markedSink);
  gst_object_unref(marker);
  gst_object_unref(pipeline);
  return run.problems.empty() ? 0 : 1;
}

#include "serve/server.h"

#include <httplib.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "batch/inputs.h"
#include "batch/plan.h"
#include "batch/result.h"
#include "batch/rule_file.h"
#include "batch/settings.h"
#include "byte_cache.h"
#include "console/console.h"
#include "io/video_io.h"
#include "page_files.h"
#include "serve/outputs.h"
#include "skinmark/kernels.h"

namespace skinmark::serve {
namespace {

using Json = nlohmann::ordered_json;
using batch::MediaKind;

// ---- The token -------------------------------------------------------

// `count` bytes (at most 32) from the kernel's CSPRNG, in hex.
Status randomHex(std::size_t count, std::string& hex) {
  unsigned char bytes[32];
  count = std::min(count, sizeof bytes);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::getrandom(bytes + got, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::error("no random bytes for the access token");
    }
    got += static_cast<std::size_t>(n);
  }
  static const char kDigits[] = "0123456789abcdef";
  hex.clear();
  for (std::size_t i = 0; i < count; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return {};
}

// Whether `given` is `token`, in time that depends on the token's length
// only, never on where the two first differ.
bool sameToken(const std::string& given, const std::string& token) {
  unsigned difference = given.size() == token.size() ? 0 : 1;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= g ^ static_cast<unsigned char>(token[i]);
  }
  return difference == 0;
}

// The value of cookie `name` in a Cookie header, or empty.
std::string cookieValue(const std::string& header, const std::string& name) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(at, end - at);
    const std::size_t first = pair.find_first_not_of(' ');
    pair = first == std::string::npos ? std::string() : pair.substr(first);
    const std::size_t equals = pair.find('=');
    if (equals != std::string::npos && pair.compare(0, equals, name) == 0 &&
        equals == name.size()) {
      return pair.substr(equals + 1);
    }
    at = end + 1;
  }
  return {};
}

// ---- The handler threads ---------------------------------------------

// Set on the thread that answers connections beyond the bound: each is
// read and refused with 503.
thread_local bool tRefusing = false;

// httplib's connections go to `workers` threads through a queue of at
// most `queued` connections; one more thread answers each connection
// beyond that with 503 at once (httplib hands over a connection only as a
// task, which must run to close it).
class BoundedQueue : public httplib::TaskQueue {
 public:
  BoundedQueue(int workers, int queued) : queued_(static_cast<std::size_t>(queued)) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(jobs_, false); });
    threads_.emplace_back([this] { work(refusals_, true); });
  }

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      (jobs_.size() < queued_ ? jobs_ : refusals_).push_back(std::move(fn));
    }
    ready_.notify_all();
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shutdown_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void work(std::deque<std::function<void()>>& queue, bool refusing) {
    tRefusing = refusing;
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return shutdown_ || !queue.empty(); });
        if (queue.empty()) return;
        fn = std::move(queue.front());
        queue.pop_front();
      }
      fn();
    }
  }

  const std::size_t queued_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::deque<std::function<void()>> refusals_;
  bool shutdown_ = false;
  std::vector<std::thread> threads_;
};

// ---- Answers ----------------------------------------------------------

void answerJson(httplib::Response& res, const Json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// `line` is a whole "skinmark: error: ..." line, as the CLI prints it.
void answerError(httplib::Response& res, int status, const std::string& line) {
  answerJson(res, Json{{"error", line}}, status);
}

// A bad request parameter, worded as the CLI words a bad option.
struct ParameterError {
  int status = 400;
  std::string line;
};

// A whole decimal number of at most `digits` digits, no sign or space.
std::optional<std::uint64_t> wholeNumber(const std::string& text, std::size_t digits) {
  if (text.empty() || text.size() > digits) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Parameter `name` as a whole number within low..high into `value`, which
// is left as it is when the parameter is absent.
bool numberParameter(const httplib::Request& req, const char* name, std::uint64_t low,
                     std::uint64_t high, std::optional<std::uint64_t>& value,
                     ParameterError& error) {
  if (!req.has_param(name)) return true;
  const std::string text = req.get_param_value(name);
  const std::optional<std::uint64_t> n = wholeNumber(text, 12);
  if (!n || *n < low || *n > high) {
    error.line = console::errorLine("", std::string(name) + "=" + text + ": give a whole number " +
                                            std::to_string(low) + ".." + std::to_string(high));
    return false;
  }
  value = n;
  return true;
}

// The rule a request gives: `base` with the ranges its hue, saturation and
// value parameters set, read by the CLI's own reading of --hue etc. and
// refused in the CLI's words.
bool ruleParameters(const httplib::Request& req, const Rule& base, Rule& rule,
                    ParameterError& error) {
  rule = base;
  for (const char* field : {"hue", "saturation", "value"}) {
    if (!req.has_param(field)) continue;
    if (req.get_param_value_count(field) != 1) {
      error.line = console::errorLine("", std::string("--") + field + " is given more than once");
      return false;
    }
    if (Status s = batch::setRuleRange(field, req.get_param_value(field), rule); !s) {
      error.line = console::errorLine("", std::string("--") + field + ": " + s.reason());
      return false;
    }
  }
  return true;
}

std::string ruleKey(const Rule& rule) {
  return batch::ruleRangeText("hue", rule) + "/" + batch::ruleRangeText("saturation", rule) + "/" +
         batch::ruleRangeText("value", rule);
}

const char* mimeTypeOf(const std::string& name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"}};
  for (const auto& [extension, type] : kTypes) {
    const std::size_t n = std::char_traits<char>::length(extension);
    if (name.size() >= n && name.compare(name.size() - n, n, extension) == 0) return type;
  }
  return "application/octet-stream";
}

const PageFile* pageFile(const std::string& name) {
  for (std::size_t i = 0; i < kPageFileCount; ++i) {
    if (name == kPageFiles[i].name) return &kPageFiles[i];
  }
  return nullptr;
}

// ---- Inputs -----------------------------------------------------------

// What is known of an input once it has been read: its size, or why it
// cannot be read.
struct Facts {
  bool known = false;
  int width = 0;
  int height = 0;
  std::uint64_t frames = 0;  // a video's, as its container declares; 0: unknown
  std::string error;         // the CLI's whole line; empty when it reads
};

struct Input {
  std::size_t index = 0;  // its id
  batch::InputItem item;
  std::string name;
  std::mutex mutex;
  Facts facts;
};

struct Decoded {
  cv::Mat image;  // CV_8UC3
};

struct Encoded {
  std::string bytes;
};

std::size_t bytesOf(const cv::Mat& image) { return image.total() * image.elemSize() + 256; }

using Output = OutputKind;

// A video kept open between requests, read by one request at a time.
struct Clip {
  std::mutex mutex;
  bool opened = false;
  io::VideoFrames frames;
};

// Clips kept open at once: each holds a decoder and its frames.
constexpr std::size_t kOpenClips = 4;

}  // namespace

struct Server::State {
  ServeSettings settings;
  std::string token;
  std::string runId;  // tells this run's pictures from another's on the same port
  std::string cookieName;
  std::string url;
  int port = 0;
  std::vector<std::unique_ptr<Input>> inputs;
  ByteCache<Decoded> decoded;
  ByteCache<Encoded> encoded;
  httplib::Server http;
  std::atomic<bool> stopped{false};
  std::atomic<int> listening{-1};  // the listening socket, once made
  std::mutex clipsMutex;
  std::list<std::pair<std::size_t, std::shared_ptr<Clip>>> clips;  // the most recent first

  explicit State(const ServeSettings& s)
      : settings(s), decoded(s.cacheBytes / 2), encoded(s.cacheBytes / 2) {}

  // ---- Reading --------------------------------------------------------

  Input* inputOf(const std::string& id) {
    const std::optional<std::uint64_t> n = wholeNumber(id, 9);
    if (!n || *n >= inputs.size() || (id.size() > 1 && id[0] == '0')) return nullptr;
    return inputs[static_cast<std::size_t>(*n)].get();
  }

  void noteFacts(Input& input, const Facts& facts) {
    std::lock_guard<std::mutex> lock(input.mutex);
    input.facts = facts;
    input.facts.known = true;
  }

  // Frame `frame` of `input` (0 for a picture) as it is decoded for
  // marking; on failure `error` is the CLI's line about it.
  std::shared_ptr<const Decoded> decode(Input& input, std::uint64_t frame, std::string& error,
                                        int& status) {
    status = 422;
    if (!input.item.error.ok()) {
      error = console::errorLine(input.item.input, input.item.error.reason());
      Facts facts;
      facts.error = error;
      noteFacts(input, facts);
      return nullptr;
    }
    const std::string key = std::to_string(input.index) + "/" + std::to_string(frame);
    if (auto hit = decoded.get(key)) return hit;
    auto made = std::make_shared<Decoded>();
    Facts facts;
    if (input.item.kind == MediaKind::kVideo) {
      const std::shared_ptr<Clip> clip = clipOf(input);
      std::lock_guard<std::mutex> reading(clip->mutex);
      // Another request may have read the frame meanwhile.
      if (auto hit = decoded.get(key)) return hit;
      Status s =
          clip->opened ? Status() : clip->frames.open(input.item.input, settings.maxPixels, 0);
      clip->opened = s.ok();
      if (s) s = clip->frames.read(frame, made->image);
      const io::VideoFacts video = clip->frames.facts();
      if (!s) {
        error = console::errorLine(input.item.input, s.reason());
        // A frame past the end is the request's fault, not the clip's.
        if (video.endsBefore) {
          status = 404;
          return nullptr;
        }
        if (frame == 0) {
          facts.error = error;
          noteFacts(input, facts);
        }
        return nullptr;
      }
      facts.width = video.width;
      facts.height = video.height;
      facts.frames = video.expectedFrames;
    } else {
      if (frame > 0) {
        error = console::errorLine("", "frame=" + std::to_string(frame) + ": " + input.name +
                                           " is a picture, which has frame 0 only");
        status = 404;
        return nullptr;
      }
      io::PictureReadOptions read;
      read.maxPixels = settings.maxPixels;
      std::vector<std::string> warnings;
      if (Status s = io::readPicture(input.item.input, read, made->image, warnings); !s) {
        error = console::errorLine(input.item.input, s.reason());
        facts.error = error;
        noteFacts(input, facts);
        return nullptr;
      }
      facts.width = made->image.cols;
      facts.height = made->image.rows;
    }
    if (frame == 0) noteFacts(input, facts);
    decoded.put(key, made, bytesOf(made->image));
    return made;
  }

  Facts factsOf(Input& input) {
    {
      std::lock_guard<std::mutex> lock(input.mutex);
      if (input.facts.known) return input.facts;
    }
    std::string error;
    int status = 0;
    decode(input, 0, error, status);
    std::lock_guard<std::mutex> lock(input.mutex);
    return input.facts;
  }

  // The clip of `input`, kept open for the frames that follow: a few
  // clips at once, the one used longest ago closed first.
  std::shared_ptr<Clip> clipOf(const Input& input) {
    std::lock_guard<std::mutex> lock(clipsMutex);
    for (auto it = clips.begin(); it != clips.end(); ++it) {
      if (it->first == input.index) {
        clips.splice(clips.begin(), clips, it);
        return clips.front().second;
      }
    }
    clips.emplace_front(input.index, std::make_shared<Clip>());
    if (clips.size() > kOpenClips) clips.pop_back();
    return clips.front().second;
  }

  // Runs `work` for every input, a few at a time.
  // A failure of the work (out of memory, say) ends the others' work and
  // is thrown on the calling thread, where the request's answer takes it.
  void forEachInput(const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto run = [&] {
      try {
        for (std::size_t i = next++; i < inputs.size(); i = next++) work(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure) failure = std::current_exception();
        next = inputs.size();
      }
    };
    const std::size_t count =
        std::min<std::size_t>(inputs.size(), std::min(4u, batch::usableCores()));
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < count; ++i) threads.emplace_back(run);
    run();
    for (std::thread& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
  }

  // ---- Routes ---------------------------------------------------------

  bool authorised(const httplib::Request& req) {
    if (req.has_param("token")) return sameToken(req.get_param_value("token"), token);
    return sameToken(cookieValue(req.get_header_value("Cookie"), cookieName), token);
  }

  void page(const httplib::Request& req, httplib::Response& res, const std::string& name) {
    const PageFile* file = pageFile(name);
    if (file == nullptr) {
      return answerError(res, 404, console::errorLine("", "no such page: " + req.path));
    }
    // The address with the token sets the cookie the page's own requests
    // (images, scripts) are let in by.
    if (req.has_param("token")) {
      res.set_header("Set-Cookie",
                     cookieName + "=" + token + "; HttpOnly; SameSite=Strict; Path=/");
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_content(reinterpret_cast<const char*>(file->data), file->size, mimeTypeOf(name));
  }

  Json inputJson(std::size_t index) {
    Input& input = *inputs[index];
    const Facts facts = factsOf(input);
    const bool video = input.item.kind == MediaKind::kVideo;
    Json entry = {
        {"id", std::to_string(index)}, {"name", input.name}, {"kind", video ? "video" : "picture"}};
    if (facts.error.empty()) {
      entry["width"] = facts.width;
      entry["height"] = facts.height;
    } else {
      entry["width"] = nullptr;
      entry["height"] = nullptr;
    }
    if (video && facts.error.empty() && facts.frames > 0) {
      entry["frames"] = facts.frames;
    } else if (video || !facts.error.empty()) {
      entry["frames"] = nullptr;
    } else {
      entry["frames"] = 1;
    }
    entry["error"] = facts.error.empty() ? Json(nullptr) : Json(facts.error);
    return entry;
  }

  void listInputs(httplib::Response& res) {
    std::vector<Json> entries(inputs.size());
    forEachInput([&](std::size_t i) { entries[i] = inputJson(i); });
    Json list = Json::array();
    for (Json& entry : entries) list.push_back(std::move(entry));
    answerJson(res, Json{{"inputs", list}, {"rule", batch::ruleJson(settings.rule)}});
  }

  // The common start of the routes of one input: its id, frame and rule.
  struct Target {
    Input* input = nullptr;
    std::size_t index = 0;
    std::uint64_t frame = 0;
    Rule rule;
  };

  bool target(const httplib::Request& req, httplib::Response& res, Target& t) {
    const std::string id = req.matches[1];
    t.input = inputOf(id);
    if (t.input == nullptr) {
      answerError(res, 404, console::errorLine("", "no input has the id " + id));
      return false;
    }
    t.index = static_cast<std::size_t>(std::stoul(id));
    ParameterError error;
    std::optional<std::uint64_t> frame;
    if (!numberParameter(req, "frame", 0, 999'999'999, frame, error) ||
        !ruleParameters(req, settings.rule, t.rule, error)) {
      answerError(res, error.status, error.line);
      return false;
    }
    t.frame = frame.value_or(0);
    return true;
  }

  std::shared_ptr<const Decoded> decodeFor(Target& t, httplib::Response& res) {
    std::string error;
    int status = 0;
    auto image = decode(*t.input, t.frame, error, status);
    if (!image) answerError(res, status, error);
    return image;
  }

  void picture(const httplib::Request& req, httplib::Response& res, Output output) {
    Target t;
    if (!target(req, res, t)) return;
    ParameterError error;
    std::optional<std::uint64_t> longest;
    if (!numberParameter(req, "max", 1, 65535, longest, error)) {
      return answerError(res, error.status, error.line);
    }
    const std::string key =
        std::to_string(t.index) + "/" + std::to_string(t.frame) + "/" +
        std::to_string(static_cast<int>(output)) + "/" + std::to_string(longest.value_or(0)) +
        (output == OutputKind::kPicture ? std::string() : "/" + ruleKey(t.rule));
    // The same address gives the same picture for the whole run, but not
    // across runs: another run on the same port may serve other inputs
    // under the same ids. So the browser keeps each picture and asks
    // again with its tag, which is this run's.
    const std::string tag = "\"" + runId + "/" + key + "\"";
    const auto tagged = [&res, &tag] {
      res.set_header("Cache-Control", "private, no-cache");
      res.set_header("ETag", tag);
    };
    if (req.get_header_value("If-None-Match") == tag) {
      tagged();
      res.status = 304;
      return;
    }
    std::shared_ptr<const Encoded> png = encoded.get(key);
    if (!png) {
      auto image = decodeFor(t, res);
      if (!image) return;
      std::vector<unsigned char> bytes;
      if (Status s = renderPng(image->image, output, t.rule, static_cast<int>(longest.value_or(0)),
                               static_cast<int>(batch::usableCores()), bytes);
          !s) {
        return answerError(res, 500, console::errorLine(t.input->item.input, s.reason()));
      }
      auto made = std::make_shared<Encoded>();
      made->bytes.assign(bytes.begin(), bytes.end());
      encoded.put(key, made, made->bytes.size() + 256);
      png = made;
    }
    tagged();
    res.set_content(png->bytes, "image/png");
  }

  // The figures of frame `frame` of input `index` under `rule`; false with
  // the CLI's line in `error` when it cannot be read.
  bool figures(Target& t, Json& object, std::string& error, int& status) {
    auto image = decode(*t.input, t.frame, error, status);
    if (!image) return false;
    std::uint64_t skin = 0;
    if (Status s = countSkin(image->image, skin, 0, t.rule); !s) {
      error = console::errorLine(t.input->item.input, s.reason());
      status = 500;
      return false;
    }
    const std::uint64_t pixels = image->image.total();
    object = {{"id", std::to_string(t.index)},
              {"name", t.input->name},
              {"pixels", pixels},
              {"skin_pixels", skin},
              {"skin_ratio", batch::skinRatio(skin, static_cast<double>(pixels))},
              {"rule", batch::ruleJson(t.rule)}};
    return true;
  }

  void inputFigures(const httplib::Request& req, httplib::Response& res) {
    Target t;
    if (!target(req, res, t)) return;
    Json object;
    std::string error;
    int status = 0;
    if (!figures(t, object, error, status)) return answerError(res, status, error);
    answerJson(res, object);
  }

  void allFigures(const httplib::Request& req, httplib::Response& res) {
    Rule rule;
    ParameterError error;
    if (!ruleParameters(req, settings.rule, rule, error)) {
      return answerError(res, error.status, error.line);
    }
    std::vector<Json> entries(inputs.size());
    forEachInput([&](std::size_t i) {
      Target t;
      t.input = inputs[i].get();
      t.index = i;
      t.rule = rule;
      std::string line;
      int status = 0;
      if (!figures(t, entries[i], line, status)) {
        entries[i] = {{"id", std::to_string(i)}, {"name", t.input->name}, {"error", line}};
      }
    });
    Json list = Json::array();
    for (Json& entry : entries) list.push_back(std::move(entry));
    answerJson(res, Json{{"rule", batch::ruleJson(rule)}, {"figures", list}});
  }

  void explain(const httplib::Request& req, httplib::Response& res) {
    Target t;
    if (!target(req, res, t)) return;
    ParameterError error;
    std::optional<std::uint64_t> x;
    std::optional<std::uint64_t> y;
    if (!numberParameter(req, "x", 0, 999'999'999'999, x, error) ||
        !numberParameter(req, "y", 0, 999'999'999'999, y, error)) {
      return answerError(res, error.status, error.line);
    }
    if (!x || !y) {
      return answerError(res, 400,
                         console::errorLine("", "give x and y, the column and row of a pixel"));
    }
    auto image = decodeFor(t, res);
    if (!image) return;
    const cv::Mat& m = image->image;
    if (*x >= static_cast<std::uint64_t>(m.cols) || *y >= static_cast<std::uint64_t>(m.rows)) {
      return answerError(
          res, 400,
          console::errorLine("", "x=" + std::to_string(*x) + ", y=" + std::to_string(*y) +
                                     " is outside " + t.input->name + ", which is " +
                                     std::to_string(m.cols) + "x" + std::to_string(m.rows) +
                                     " (x 0.." + std::to_string(m.cols - 1) + ", y 0.." +
                                     std::to_string(m.rows - 1) + ")"));
    }
    const cv::Vec3b pixel = m.at<cv::Vec3b>(static_cast<int>(*y), static_cast<int>(*x));
    const int r = pixel[2];
    const int g = pixel[1];
    const int b = pixel[0];
    const ColourVerdict verdict = explainColour(r, g, b, t.rule);
    Json failing = Json::array();
    for (const std::string& phrase : failingRanges(verdict, t.rule)) failing.push_back(phrase);
    answerJson(res, Json{{"x", *x},
                         {"y", *y},
                         {"r", r},
                         {"g", g},
                         {"b", b},
                         {"h", verdict.h},
                         {"s", verdict.s},
                         {"v", verdict.v},
                         {"skin", verdict.skin()},
                         {"failing", failing},
                         {"text", describeVerdict(r, g, b, verdict, t.rule)}});
  }

  void ruleFromQuery(const httplib::Request& req, httplib::Response& res) {
    Rule rule;
    ParameterError error;
    if (!ruleParameters(req, settings.rule, rule, error)) {
      return answerError(res, error.status, error.line);
    }
    answerJson(res, Json{{"rule", batch::ruleJson(rule)}});
  }

  void ruleFromBody(const httplib::Request& req, httplib::Response& res) {
    Rule rule;
    if (Status s = batch::ruleFromText(req.body, rule); !s) {
      const int status = req.body.size() > batch::kMaxRuleFileBytes ? 413 : 400;
      return answerError(res, status, console::errorLine("", s.reason()));
    }
    answerJson(res, Json{{"rule", batch::ruleJson(rule)}});
  }

  void routes() {
    http.new_task_queue = [this] { return new BoundedQueue(settings.workers, settings.queued); };
    http.set_payload_max_length(kMaxRequestBody);
    http.set_read_timeout(5);
    http.set_write_timeout(10);
    http.set_keep_alive_timeout(2);
    http.set_keep_alive_max_count(100);
    http.set_default_headers({{"X-Content-Type-Options", "nosniff"}});
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (tRefusing) {
        res.set_header("Connection", "close");
        answerError(res, 503, console::errorLine("", "the server is busy; try again"));
        return httplib::Server::HandlerResponse::Handled;
      }
      if (!authorised(req)) {
        answerError(res, 403,
                    console::errorLine("",
                                       "the access token is missing or wrong; open the "
                                       "address the server printed"));
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    http.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
      if (!res.body.empty()) return;
      std::string reason;
      switch (res.status) {
        case 404:
          reason = "no such page: " + req.path;
          break;
        case 413:
          reason =
              "the request is too large (at most " + std::to_string(kMaxRequestBody) + " bytes)";
          break;
        case 414:
          reason = "the request's address is too long";
          break;
        default:
          reason = "the request cannot be answered (HTTP " + std::to_string(res.status) + ")";
      }
      answerError(res, res.status, console::errorLine("", reason));
    });
    http.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr thrown) {
          std::string what = "unknown failure";
          try {
            std::rethrow_exception(thrown);
          } catch (const std::exception& e) {
            what = e.what();
          } catch (...) {
          }
          answerError(res, 500, console::errorLine("", what));
        });

    http.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      page(req, res, "index.html");
    });
    http.Get(R"(/page/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      page(req, res, req.matches[1]);
    });
    http.Get("/api/inputs",
             [this](const httplib::Request&, httplib::Response& res) { listInputs(res); });
    http.Get(R"(/api/inputs/([^/]+)/picture\.png)",
             [this](const httplib::Request& req, httplib::Response& res) {
               picture(req, res, Output::kPicture);
             });
    http.Get(R"(/api/inputs/([^/]+)/marked\.png)",
             [this](const httplib::Request& req, httplib::Response& res) {
               picture(req, res, Output::kMarked);
             });
    http.Get(R"(/api/inputs/([^/]+)/mask\.png)",
             [this](const httplib::Request& req, httplib::Response& res) {
               picture(req, res, Output::kMask);
             });
    http.Get(
        R"(/api/inputs/([^/]+)/figures)",
        [this](const httplib::Request& req, httplib::Response& res) { inputFigures(req, res); });
    http.Get(R"(/api/inputs/([^/]+)/explain)",
             [this](const httplib::Request& req, httplib::Response& res) { explain(req, res); });
    http.Get("/api/figures",
             [this](const httplib::Request& req, httplib::Response& res) { allFigures(req, res); });
    http.Get("/api/rule", [this](const httplib::Request& req, httplib::Response& res) {
      ruleFromQuery(req, res);
    });
    http.Post("/api/rule", [this](const httplib::Request& req, httplib::Response& res) {
      ruleFromBody(req, res);
    });
  }
};

Server::Server() = default;
Server::~Server() = default;

Status Server::start(const ServeSettings& settings) {
  if (Status s = settings.rule.validate(); !s) return s;
  for (const std::string& argument : settings.inputs) {
    if (argument == batch::kStdinArgument) {
      return Status::error("the server cannot read standard input (\"-\"); give files or folders");
    }
  }
  state_ = std::make_unique<State>(settings);
  State& st = *state_;
  // The token: 128 bits. The run's own id, for the pictures' entity tags,
  // is drawn apart so that no answer holds any of the token.
  if (Status s = randomHex(16, st.token); !s) return s;
  if (Status s = randomHex(8, st.runId); !s) return s;
  batch::DiscoveryNotes notes;
  for (batch::InputItem& item :
       batch::findInputs(settings.inputs, true, settings.maxPixels, notes)) {
    auto input = std::make_unique<Input>();
    input->index = st.inputs.size();
    input->name = item.relativeOutput.empty() ? item.input : item.relativeOutput;
    input->item = std::move(item);
    st.inputs.push_back(std::move(input));
  }
  st.routes();
  // httplib listens with a backlog of 5, too few for a page's burst of
  // thumbnails: the listening socket is found as it is made, and its
  // backlog raised once it listens.
  // Also, httplib's own options share the port with any later server of
  // the same user (SO_REUSEPORT), which would then take some of this one's
  // requests: only SO_REUSEADDR is set, so a port in use is refused.
  st.http.set_socket_options([&st](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    st.listening = sock;
  });
  const int port = settings.port == 0
                       ? st.http.bind_to_any_port(settings.host)
                       : (st.http.bind_to_port(settings.host, settings.port) ? settings.port : -1);
  if (port <= 0) {
    return Status::error("cannot listen on " + settings.host + ":" + std::to_string(settings.port) +
                         " (the port is in use, or the address is not this machine's)");
  }
  if (::listen(st.listening.load(), SOMAXCONN) != 0) {
    return Status::error("cannot listen on " + settings.host + ":" + std::to_string(port));
  }
  st.port = port;
  st.cookieName = "skinmark-token-" + std::to_string(port);
  const bool ipv6 = settings.host.find(':') != std::string::npos;
  st.url = "http://" + (ipv6 ? "[" + settings.host + "]" : settings.host) + ":" +
           std::to_string(port) + "/?token=" + st.token;
  return {};
}

const std::string& Server::url() const { return state_->url; }

int Server::port() const { return state_->port; }

Status Server::run() {
  if (state_->stopped.load()) return {};
  state_->http.listen_after_bind();
  return {};
}

void Server::stop() {
  if (!state_) return;
  state_->stopped = true;
  state_->http.stop();
}

}  // namespace skinmark::serve

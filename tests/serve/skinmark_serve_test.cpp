// skinmark serve through the real program: a server process on a free
// port, asked over real HTTP. Pixels come from the reference rule on the
// pictures as OpenCV reads them, explanations and error words from the
// CLI itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/skinmark_test_support.h"
#include "oracle/reference_oracle.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace skinmark::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The bounds the server documents: requests handled at once, and
// connections waiting beyond them.
constexpr int kWorkers = 8;
constexpr int kQueued = 64;

class ServeTest : public SkinmarkTest {
 protected:
  void SetUp() override {
    picture_ = variedPicture(96, 64, 1);
    writePicture("photos/a.png", picture_);
    writePicture("photos/sub/b.png", variedPicture(40, 30, 2));
    fs::copy_file(testData("truncated.jpg"), work_ / "photos/bad.jpg");
    writeClip(work_ / "photos/clip.mkv", 48, 32, 4);
    // What OpenCV decodes of the clip: the frames the server must show.
    clip_ = readClip(work_ / "photos/clip.mkv");
    ASSERT_EQ(clip_.size(), 4u);
  }

  // Starts `skinmark serve ARGS...` and waits for its line.
  void start(std::vector<std::string> args = {"photos"}) {
    args.insert(args.begin(), {SKINMARK_PATH, "serve"});
    ProcessOptions o = options();
    for (const auto& [name, value] : extraEnv_) o.env[name] = value;
    server_ = std::make_unique<Process>(args, o);
    ASSERT_TRUE(
        waitFor([&] { return line().find('\n') != std::string::npos || !server_->running(); }, 30))
        << server_->errorsSoFar();
    std::smatch m;
    const std::string first = line();
    ASSERT_TRUE(std::regex_search(
        first, m,
        std::regex(R"(^skinmark: serving http://([0-9.]+):([0-9]+)/\?token=([0-9a-f]{32})\n$)")))
        << first;
    host_ = m[1];
    port_ = std::stoi(m[2]);
    token_ = m[3];
  }

  // The last line on the server's standard error.
  std::string line() const {
    const std::string err = server_->errorsSoFar();
    const std::size_t end = err.rfind('\n', err.size() >= 2 ? err.size() - 2 : 0);
    return end == std::string::npos || end + 1 >= err.size() ? err : err.substr(end + 1);
  }

  std::unique_ptr<httplib::Client> client() const {
    auto c = std::make_unique<httplib::Client>(host_, port_);
    c->set_url_encode(false);
    c->set_read_timeout(60);
    return c;
  }

  // GET `path` (with its query), the token added.
  httplib::Result get(const std::string& path) const {
    const char joint = path.find('?') == std::string::npos ? '?' : '&';
    return client()->Get(path + joint + "token=" + token_);
  }

  // The id /api/inputs gives the input named `name`.
  std::string idOf(const std::string& name) const {
    auto res = get("/api/inputs");
    EXPECT_TRUE(res && res->status == 200);
    if (!res) return {};
    const Json list = Json::parse(res->body);
    for (const Json& entry : list["inputs"]) {
      if (entry["name"] == name) return entry["id"];
    }
    ADD_FAILURE() << "no input " << name << " in " << res->body;
    return {};
  }

  // The first error line the CLI prints for ARGS.
  std::string cliError(const std::vector<std::string>& args) const {
    const ProcessResult r = run(args);
    const std::set<std::string> lines = errorLines(r.err);
    EXPECT_FALSE(lines.empty()) << r.err;
    return lines.empty() ? std::string() : *lines.begin();
  }

  std::map<std::string, std::string> extraEnv_;  // for the server's environment
  cv::Mat picture_;
  std::vector<cv::Mat> clip_;
  std::unique_ptr<Process> server_;
  std::string host_;
  int port_ = 0;
  std::string token_;
};

Json errorOf(const httplib::Result& res) {
  if (!res) return {};
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  return Json::parse(res->body, nullptr, false);
}

cv::Mat decodePng(const httplib::Result& res) {
  if (!res || res->status != 200) return {};
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
  const std::vector<unsigned char> bytes(res->body.begin(), res->body.end());
  return cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
}

// Every route, with an id that exists, so that only the token decides.
const std::vector<std::string> kRoutes = {"/",
                                          "/page/index.html",
                                          "/page/none.js",
                                          "/api/inputs",
                                          "/api/inputs/0/picture.png",
                                          "/api/inputs/0/marked.png?hue=0:40",
                                          "/api/inputs/0/mask.png",
                                          "/api/inputs/0/figures",
                                          "/api/inputs/0/explain?x=1&y=1",
                                          "/api/figures",
                                          "/api/rule?hue=1:2",
                                          "/no/such/route",
                                          "/api/inputs/99/picture.png"};

TEST_F(ServeTest, PrintsOneLineAndStopsCleanlyOnEachSignal) {
  const std::set<std::string> before = filesBelow(work_.path());
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    start();
    EXPECT_EQ(host_, "127.0.0.1");
    for (const std::string& route : kRoutes) get(route);
    server_->sendSignal(signal);
    const ProcessResult r = server_->wait(30);
    EXPECT_TRUE(r.exitedWith(128 + signal)) << r.exitCode << " " << r.signal << r.err;
    // The one line, and nothing else on either stream.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // It writes nothing anywhere it could be seen: not beside the inputs,
  // not in the working folder.
  EXPECT_EQ(filesBelow(work_.path()), before);
}

TEST_F(ServeTest, EveryRouteRefusesAMissingOrWrongToken) {
  start();
  std::string wrongLength = token_.substr(1);
  std::string oneDigitOff = token_;
  oneDigitOff.back() = oneDigitOff.back() == '0' ? '1' : '0';
  const std::vector<std::pair<std::string, httplib::Headers>> attempts = {
      {"", {}},
      {"token=", {}},
      {"token=" + oneDigitOff, {}},
      {"token=" + wrongLength, {}},
      {"token=" + token_ + "0", {}},
      {"", {{"Cookie", "skinmark-token-" + std::to_string(port_) + "=" + oneDigitOff}}},
      // The token of another port's cookie lets nothing in.
      {"", {{"Cookie", "skinmark-token-1=" + token_}}},
      // A wrong token in the address is refused even beside the right cookie.
      {"token=" + oneDigitOff,
       {{"Cookie", "skinmark-token-" + std::to_string(port_) + "=" + token_}}}};
  for (const std::string& route : kRoutes) {
    for (const auto& [query, headers] : attempts) {
      SCOPED_TRACE(route + " " + query);
      const char joint = route.find('?') == std::string::npos ? '?' : '&';
      auto res = client()->Get(query.empty() ? route : route + joint + query, headers);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 403);
      EXPECT_EQ(errorOf(res)["error"],
                "skinmark: error: the access token is missing or wrong; open the address the "
                "server printed");
    }
    auto post = client()->Post(route, "{}", "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 403) << route;
  }
  // The page's address sets the cookie, and the cookie alone then lets the
  // page's own requests in.
  auto page = get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  const std::string cookie = page->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie, "skinmark-token-" + std::to_string(port_) + "=" + token_ +
                        "; HttpOnly; SameSite=Strict; Path=/");
  auto withCookie =
      client()->Get("/api/inputs", {{"Cookie", "other=1; " + cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(withCookie);
  EXPECT_EQ(withCookie->status, 200);
}

TEST_F(ServeTest, IdsThatAreNotListedAreNotFoundAndNoPathIsOpened) {
  // A picture outside the inputs, which any id that named a path would
  // reach.
  writePicture("secret.png", picture_);
  const std::string absolute = (work_ / "secret.png").string();
  start();
  for (const std::string& id :
       {std::string("5"), std::string("99999999999"), std::string("-1"), std::string("00"),
        std::string("01"), std::string("0x0"), std::string("1e0"), std::string("a.png"),
        std::string("..%2Fsecret.png"), std::string("..%2F..%2Fsecret.png"),
        std::string("%2E%2E%2Fsecret.png"), std::string("0%2F..%2F..%2Fsecret.png"),
        std::string("%2F") + absolute.substr(1), absolute, std::string("photos%2Fa.png")}) {
    for (const char* route :
         {"picture.png", "marked.png", "mask.png", "figures", "explain?x=0&y=0"}) {
      SCOPED_TRACE(id + " " + route);
      auto res = get("/api/inputs/" + id + "/" + route);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 404);
      EXPECT_EQ(errorOf(res)["error"].get<std::string>().rfind("skinmark: error: ", 0), 0u);
    }
  }
  for (const char* path : {"/api/inputs/../../secret.png", "/../secret.png", "/page/../secret.png",
                           "/page/..%2F..%2Fsecret.png", "/page/", "/api/inputs/0/"}) {
    SCOPED_TRACE(path);
    auto res = get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
  }
}

TEST_F(ServeTest, BadRulesAndParametersAre400InTheCliWords) {
  start();
  const std::string id = idOf("a.png");
  struct BadRule {
    std::string query;
    std::vector<std::string> cliOptions;
  };
  const std::vector<BadRule> cases = {
      {"hue=400:10", {"--hue", "400:10"}},
      {"saturation=200:100", {"--saturation", "200:100"}},
      {"value=abc", {"--value", "abc"}},
      {"value=1:2:3", {"--value", "1:2:3"}},
      {"hue=", {"--hue", ""}},
      {"hue=-5:10", {"--hue=-5:10"}},
  };
  for (const BadRule& c : cases) {
    std::vector<std::string> args = c.cliOptions;
    args.push_back("photos/a.png");
    const std::string expected = cliError(args);
    for (const std::string& route :
         {"/api/inputs/" + id + "/marked.png", "/api/inputs/" + id + "/mask.png",
          "/api/inputs/" + id + "/figures", "/api/inputs/" + id + "/explain?x=0&y=0",
          std::string("/api/figures"), std::string("/api/rule")}) {
      SCOPED_TRACE(route + " " + c.query);
      const char joint = route.find('?') == std::string::npos ? '?' : '&';
      auto res = get(route + joint + c.query);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 400);
      EXPECT_EQ(errorOf(res)["error"], expected);
    }
  }
  // Parameters that are not whole numbers in range.
  for (const std::string& query :
       {std::string("frame=-1"), std::string("frame=x"), std::string("max=0"),
        std::string("max=70000"), std::string("frame=1&hue=0:1&max=")}) {
    SCOPED_TRACE(query);
    auto res = get("/api/inputs/" + id + "/marked.png?" + query);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
  }
  for (const std::string& query : {std::string("x=0"), std::string("y=0"), std::string("x=96&y=0"),
                                   std::string("x=0&y=64"), std::string("x=a&y=0")}) {
    SCOPED_TRACE(query);
    auto res = get("/api/inputs/" + id + "/explain?" + query);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
  }
  // The server goes on.
  auto res = get("/api/inputs/" + id + "/figures");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(ServeTest, RulesAreNormalisedAndImportedAsRuleFilesAreRead) {
  start({"--hue", "340:20", "photos"});
  auto initial = get("/api/inputs");
  ASSERT_TRUE(initial);
  EXPECT_EQ(Json::parse(initial->body)["rule"],
            Json::parse(R"({"hue": [340, 20], "saturation": [51, 255], "value": [0, 255]})"));
  auto normalised = get("/api/rule?value=010:200");
  ASSERT_TRUE(normalised);
  EXPECT_EQ(Json::parse(normalised->body)["rule"],
            Json::parse(R"({"hue": [340, 20], "saturation": [51, 255], "value": [10, 200]})"));

  const auto post = [&](const std::string& body) {
    return client()->Post("/api/rule?token=" + token_, body, "application/json");
  };
  auto good = post(R"({"saturation": [0, 255]})");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  // A range left out is the default rule's, as with --rule.
  EXPECT_EQ(Json::parse(good->body)["rule"],
            Json::parse(R"({"hue": [0, 33], "saturation": [0, 255], "value": [0, 255]})"));

  // Refused files, in the words --rule gives for the same text.
  for (const std::string& text :
       {std::string(R"({"hue": [1]})"), std::string(R"({"hues": [0, 33]})"),
        std::string(R"({"hue": [0, 33], "hue": [1, 2]})"), std::string("not json"),
        std::string(R"({"value": [9, 3]})"), std::string("\xff\xfe")}) {
    SCOPED_TRACE(text);
    writeFile(work_ / "rule.json", text);
    const std::string cli = cliError({"--rule", "rule.json", "photos/a.png"});
    auto res = post(text);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    const std::string reason = errorOf(res)["error"].get<std::string>().substr(17);
    EXPECT_EQ(cli, "skinmark: error: --rule: rule.json: " + reason);
  }
  // Bodies above the limit of a rule file are refused whole.
  auto large = post("{\"hue\": [0, 33]}" + std::string(70 * 1024, ' '));
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 413);
  auto after = post(R"({"hue": [1, 2]})");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(ServeTest, ADamagedInputIs422InTheCliWordsWhileTheOthersWork) {
  start();
  const std::string bad = idOf("bad.jpg");
  const std::string expected = cliError({"-o", "out", "photos/bad.jpg"});
  EXPECT_NE(expected.find("damaged"), std::string::npos) << expected;
  auto list = get("/api/inputs");
  ASSERT_TRUE(list);
  const Json inputs = Json::parse(list->body)["inputs"];
  for (const Json& entry : inputs) {
    if (entry["id"] == bad) {
      EXPECT_EQ(entry["error"], expected);
      EXPECT_TRUE(entry["width"].is_null());
    } else {
      EXPECT_TRUE(entry["error"].is_null()) << entry;
      EXPECT_GT(entry["width"].get<int>(), 0);
    }
  }
  for (const char* route :
       {"picture.png", "marked.png", "mask.png?max=10", "figures", "explain?x=0&y=0"}) {
    SCOPED_TRACE(route);
    auto res = get("/api/inputs/" + bad + "/" + route);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422);
    EXPECT_EQ(errorOf(res)["error"], expected);
    auto good = get("/api/inputs/" + idOf("sub/b.png") + "/" + route);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->status, 200);
  }
  auto all = get("/api/figures");
  ASSERT_TRUE(all);
  const Json figures = Json::parse(all->body)["figures"];
  for (const Json& entry : figures) {
    EXPECT_EQ(entry.contains("error"), entry["id"] == bad) << entry;
  }
}

TEST_F(ServeTest, InputsOverThePixelLimitAre422InTheCliWords) {
  // a.png is 96 x 64, b.png 40 x 30, the clip's frames 48 x 32.
  start({"--max-pixels", "2000", "photos"});
  for (const std::string name : {"a.png", "clip.mkv"}) {
    SCOPED_TRACE(name);
    const std::string expected = cliError({"--max-pixels", "2000", "-o", "out", "photos/" + name});
    if (name == "a.png") {
      EXPECT_NE(expected.find("more than the limit of 2000"), std::string::npos) << expected;
    }
    auto res = get("/api/inputs/" + idOf(name) + "/marked.png");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422);
    EXPECT_EQ(errorOf(res)["error"], expected);
  }
  auto small = get("/api/inputs/" + idOf("sub/b.png") + "/marked.png");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 200);
}

TEST_F(ServeTest, MarkedCopiesMasksAndFiguresAreTheReferenceRules) {
  start();
  struct Source {
    std::string name;
    std::string frame;
    cv::Mat pixels;
  };
  const std::vector<Source> sources = {{"a.png", "", picture_},
                                       {"clip.mkv", "", clip_[0]},
                                       {"clip.mkv", "frame=2", clip_[2]},
                                       {"clip.mkv", "frame=3", clip_[3]}};
  struct RuleCase {
    std::string query;
    Rule rule;
  };
  const std::vector<RuleCase> rules = {
      {"", Rule{}},
      {"hue=340:20", Rule{{340, 20}, {51, 255}, {0, 255}}},
      {"saturation=0:255&value=50:200", Rule{{0, 33}, {0, 255}, {50, 200}}},
      {"hue=0:359&saturation=0:255", Rule{{0, 359}, {0, 255}, {0, 255}}},
  };
  for (const Source& source : sources) {
    const std::string base = "/api/inputs/" + idOf(source.name) + "/";
    const cv::Mat shown = decodePng(get(base + "picture.png?" + source.frame));
    EXPECT_TRUE(sameBytes(shown, source.pixels)) << source.name << " " << source.frame;
    for (const RuleCase& rule : rules) {
      SCOPED_TRACE(source.name + " " + source.frame + " " + rule.query);
      const std::string query = "?" + source.frame + "&" + rule.query;
      EXPECT_TRUE(sameBytes(decodePng(get(base + "marked.png" + query)),
                            referenceMarked(source.pixels, rule.rule)));
      const cv::Mat mask = referenceMask(source.pixels, rule.rule);
      EXPECT_TRUE(sameBytes(decodePng(get(base + "mask.png" + query)), mask));
      auto figures = get(base + "figures" + query);
      ASSERT_TRUE(figures);
      ASSERT_EQ(figures->status, 200);
      const Json f = Json::parse(figures->body);
      const auto skin = static_cast<std::uint64_t>(cv::countNonZero(mask));
      EXPECT_EQ(f["pixels"], source.pixels.total());
      EXPECT_EQ(f["skin_pixels"], skin);
      EXPECT_DOUBLE_EQ(f["skin_ratio"].get<double>(),
                       static_cast<double>(skin) / static_cast<double>(source.pixels.total()));
      EXPECT_EQ(f["rule"]["hue"], Json::array({rule.rule.hue.min, rule.rule.hue.max}));
    }
  }
  // A picture has one frame, a clip the frames it holds.
  EXPECT_EQ(get("/api/inputs/" + idOf("a.png") + "/marked.png?frame=1")->status, 404);
  EXPECT_EQ(get("/api/inputs/" + idOf("clip.mkv") + "/marked.png?frame=4")->status, 404);
}

TEST_F(ServeTest, AClipsFramesAskedForInAnyOrderAreItsFrames) {
  start();
  const std::string base = "/api/inputs/" + idOf("clip.mkv") + "/";
  // Back, forward, to the start, past the end and back again: the clip is
  // read on, or from its start again, as each asks.
  for (const int frame : {3, 1, 2, 0, 4, 3, 1}) {
    SCOPED_TRACE(frame);
    auto res = get(base + "marked.png?frame=" + std::to_string(frame));
    ASSERT_TRUE(res);
    if (frame == 4) {
      EXPECT_EQ(res->status, 404);
      EXPECT_EQ(errorOf(res)["error"],
                "skinmark: error: photos/clip.mkv: frame 4 is past the end of the video, which "
                "has 4 frames");
      continue;
    }
    EXPECT_TRUE(sameBytes(decodePng(res), referenceMarked(clip_[static_cast<std::size_t>(frame)])));
  }
}

TEST_F(ServeTest, ThumbnailsFitTheLongestSideAsked) {
  start();
  struct Case {
    std::string name;
    std::string max;
    cv::Size size;
  };
  for (const Case& c : std::vector<Case>{{"a.png", "48", {48, 32}},
                                         {"a.png", "96", {96, 64}},
                                         {"a.png", "500", {96, 64}},
                                         {"sub/b.png", "4", {4, 3}},
                                         {"clip.mkv", "24", {24, 16}}}) {
    for (const char* route : {"picture.png", "marked.png", "mask.png"}) {
      SCOPED_TRACE(c.name + " " + c.max + " " + route);
      const cv::Mat thumbnail =
          decodePng(get("/api/inputs/" + idOf(c.name) + "/" + route + "?max=" + c.max));
      EXPECT_EQ(thumbnail.size(), c.size);
    }
  }
}

TEST_F(ServeTest, ExplainSaysWhatSkinmarkExplainSays) {
  start();
  const std::string id = idOf("a.png");
  struct Case {
    int x, y;
    std::vector<std::string> options;  // as the CLI takes them
    std::string query;
  };
  const std::vector<Case> cases = {
      {0, 0, {}, ""},  // in the skin-coloured block
      {95, 63, {}, ""},
      {50, 40, {"--hue", "340:20"}, "hue=340:20"},
      {70, 10, {"--saturation", "200:255", "--value", "0:100"}, "saturation=200:255&value=0:100"},
      {10, 5, {"--value", "0:10"}, "value=0:10"},
  };
  for (const Case& c : cases) {
    const std::string at = std::to_string(c.x) + "," + std::to_string(c.y);
    SCOPED_TRACE(at + " " + c.query);
    std::vector<std::string> args = {"explain", "--at", at};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("photos/a.png");
    const ProcessResult text = run(args);
    args.insert(args.begin() + 1, "--json");
    const ProcessResult json = run(args);
    ASSERT_TRUE(text.exitedWith(0) && json.exitedWith(0)) << text.err << json.err;
    const Json cli = Json::parse(json.out);

    auto res = get("/api/inputs/" + id + "/explain?x=" + std::to_string(c.x) +
                   "&y=" + std::to_string(c.y) + "&" + c.query);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const Json got = Json::parse(res->body);
    EXPECT_EQ(got["x"], c.x);
    EXPECT_EQ(got["y"], c.y);
    for (const char* key : {"r", "g", "b", "h", "s", "v", "skin"}) {
      EXPECT_EQ(got[key], cli[key]) << key;
    }
    EXPECT_EQ(got["text"].get<std::string>() + "\n", text.out);
    // One phrase for each range the CLI names, in its words and order.
    ASSERT_EQ(got["failing"].size(), cli["fails"].size());
    std::string joined;
    for (const Json& phrase : got["failing"]) {
      joined += (joined.empty() ? "" : ", ") + phrase.get<std::string>();
    }
    if (!cli["skin"].get<bool>()) {
      EXPECT_EQ(text.out.substr(text.out.find("not skin: ") + 10), joined + "\n");
    }
  }
}

TEST_F(ServeTest, FiftyRequestsAtOnceAreAllAnswered) {
  start();
  const std::string id = idOf("a.png");
  const cv::Mat expected = referenceMarked(picture_, Rule{{0, 33}, {0, 255}, {0, 255}});
  std::vector<int> statuses(50, 0);
  std::vector<bool> right(50, false);
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&, i] {
      // Half ask for the same output, half each for one of their own.
      const std::string value = i % 2 == 0 ? "0:255" : "0:" + std::to_string(200 + i);
      auto res = get("/api/inputs/" + id + "/marked.png?saturation=0:255&value=" + value);
      if (!res) return;
      statuses[i] = res->status;
      const Rule rule{{0, 33}, {0, 255}, {0, i % 2 == 0 ? 255 : 200 + i}};
      right[i] = res->status == 200 && sameBytes(decodePng(res), referenceMarked(picture_, rule));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    // Within the bounds every request is served, and served right.
    EXPECT_EQ(statuses[i], 200);
    EXPECT_TRUE(right[i]);
  }
  EXPECT_TRUE(
      sameBytes(decodePng(get("/api/inputs/" + id + "/marked.png?saturation=0:255")), expected));
}

// A connection that sends nothing holds a handler until the read times
// out (or it closes).
int idleConnection(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

TEST_F(ServeTest, ConnectionsBeyondTheBoundAreRefusedWith503AndTheServerGoesOn) {
  start();
  // Every handler busy and the queue full: connections are taken in the
  // order they come.
  std::vector<int> idle;
  for (int i = 0; i < kWorkers + kQueued; ++i) idle.push_back(idleConnection(port_));
  auto refused = get("/api/inputs");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(errorOf(refused)["error"], "skinmark: error: the server is busy; try again");
  for (const int fd : idle) ::close(fd);
  // Once they are gone, it serves again.
  EXPECT_TRUE(waitFor(
      [&] {
        auto res = get("/api/inputs");
        return res && res->status == 200;
      },
      30));
}

TEST_F(ServeTest, BrowsersKeepAPictureForTheRunOnly) {
  std::string earlier;
  for (int run = 0; run < 2; ++run) {
    start();
    const std::string route = "/api/inputs/" + idOf("a.png") + "/marked.png?hue=0:40";
    auto first = get(route);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    const std::string tag = first->get_header_value("ETag");
    EXPECT_FALSE(tag.empty());
    EXPECT_EQ(tag.find(token_), std::string::npos);
    // Asked again with the tag: not sent again.
    const char joint = route.find('?') == std::string::npos ? '?' : '&';
    auto again = client()->Get(route + joint + "token=" + token_, {{"If-None-Match", tag}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304);
    EXPECT_EQ(again->body, "");
    // Another rule, another picture.
    auto other = get("/api/inputs/" + idOf("a.png") + "/marked.png?hue=0:41");
    ASSERT_TRUE(other);
    EXPECT_NE(other->get_header_value("ETag"), tag);
    // A later run, which may serve other inputs under the same ids, never
    // takes an earlier run's tag for its own.
    if (run == 1) {
      auto stale = client()->Get(route + joint + "token=" + token_, {{"If-None-Match", earlier}});
      ASSERT_TRUE(stale);
      EXPECT_EQ(stale->status, 200);
      EXPECT_NE(tag, earlier);
    }
    earlier = tag;
    server_->sendSignal(SIGTERM);
    server_->wait(30);
  }
}

TEST_F(ServeTest, ServesThePageFilesAsBuilt) {
  start();
  auto root = get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(root->body, readFile(fs::path(SKINMARK_PAGE_DIR) / "index.html"));
  for (const fs::directory_entry& entry : fs::directory_iterator(SKINMARK_PAGE_DIR)) {
    SCOPED_TRACE(entry.path());
    auto res = get("/page/" + entry.path().filename().string());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, readFile(entry.path()));
  }
}

TEST_F(ServeTest, ListsTheInputsAsTheBatchToolFindsThem) {
  start({"photos", "photos/a.png", "missing.png"});
  auto res = get("/api/inputs");
  ASSERT_TRUE(res);
  const Json list = Json::parse(res->body);
  std::vector<std::string> names;
  for (const Json& entry : list["inputs"]) names.push_back(entry["name"]);
  // Subfolders walked, a file named again kept once, a missing one listed
  // with the CLI's error.
  EXPECT_EQ(names,
            (std::vector<std::string>{"a.png", "bad.jpg", "clip.mkv", "sub/b.png", "missing.png"}));
  const Json& clip = list["inputs"][2];
  EXPECT_EQ(clip["kind"], "video");
  EXPECT_EQ(clip["width"], 48);
  EXPECT_EQ(clip["height"], 32);
  EXPECT_EQ(clip["frames"], 4);
  EXPECT_EQ(list["inputs"][4]["error"], cliError({"-o", "out", "missing.png"}));
  EXPECT_EQ(list["rule"],
            Json::parse(R"({"hue": [0, 33], "saturation": [51, 255], "value": [0, 255]})"));
}

TEST_F(ServeTest, CommandLineFaultsAreUsageErrors) {
  // The port the first server holds cannot be taken by a second.
  start();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"serve"}, "INPUT is required"},
      {{"serve", "--port", "70000", "photos"}, "--port"},
      {{"serve", "--hue", "400:1", "photos"}, "skinmark: error: --hue: hue 400 is outside 0..359"},
      {{"serve", "-", "photos"}, "standard input"},
      {{"serve", "--port", std::to_string(port_), "photos"}, "cannot listen on 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProcessResult r = run(c.args, 30);
    EXPECT_TRUE(r.exitedWith(2)) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(ServeTest, OpenHandsTheAddressToXdgOpen) {
  // An xdg-open of the test's own, first on the PATH, that notes its
  // arguments.
  const fs::path bin = work_ / "bin";
  fs::create_directories(bin);
  writeFile(bin / "xdg-open",
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\"\n"
            "mv \"$0.args.tmp\" \"$0.args\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  extraEnv_["PATH"] = bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  start({"--open", "photos"});
  ASSERT_TRUE(waitFor([&] { return fs::exists(bin / "xdg-open.args"); }, 30));
  const std::string url =
      "http://" + host_ + ":" + std::to_string(port_) + "/?token=" + token_ + "\n";
  EXPECT_EQ(readFile(bin / "xdg-open.args"), url);
}

TEST_F(ServeTest, AnotherHostIsWarnedOf) {
  start({"--host", "127.0.0.2", "photos"});
  EXPECT_EQ(host_, "127.0.0.2");
  EXPECT_NE(server_->errorsSoFar().find("skinmark: warning: --host 127.0.0.2: the server can be "
                                        "reached from other machines"),
            std::string::npos);
  auto res = get("/api/inputs");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

}  // namespace
}  // namespace skinmark::test

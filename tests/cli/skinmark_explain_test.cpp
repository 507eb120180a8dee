// skinmark explain: colours judged by the rule, each line and JSON object
// checked against the reference rgbToHsv and isSkinColour; one pixel of a
// picture as cv::imread decodes it; bad colours, coordinates and pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/skinmark_test_support.h"
#include "skinmark/rule.h"
#include "support/fixtures.h"

namespace skinmark::test {
namespace {

struct Rgb {
  int r, g, b;
};

std::vector<std::string> outputLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The reference's view of a colour under the default rule: the start of its
// line, and the ranges (by the rule's constants) that it fails.
struct Expected {
  int h = 0, s = 0, v = 0;
  bool skin = false;
  std::vector<std::string> fails;
};

Expected expectedFor(const Rgb& c) {
  Expected e;
  rgbToHsv(c.r, c.g, c.b, &e.h, &e.s, &e.v);
  e.skin = isSkinColour(c.r, c.g, c.b);
  if (e.h < kHueLow || e.h > kHueHigh) e.fails.push_back("hue");
  if (e.s < kSaturationLow || e.s > kSaturationHigh) e.fails.push_back("saturation");
  if (e.v < kValueLow || e.v > kValueHigh) e.fails.push_back("value");
  return e;
}

std::string lineStart(const Rgb& c, const Expected& e) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
         ": h=" + std::to_string(e.h) + " s=" + std::to_string(e.s) + " v=" + std::to_string(e.v) +
         ": ";
}

// Colours given as R,G,B and as #rrggbb, in one run, in the order given,
// each the reference's verdict: skin, hue too high, grey, both failing, the
// ends of the channels.
TEST_F(SkinmarkTest, ExplainJudgesEachColourAsTheReferenceDoes) {
  const std::vector<Rgb> colours = {{255, 145, 0}, {200, 120, 90},  {128, 128, 128}, {0, 0, 255},
                                    {0, 0, 0},     {255, 255, 255}, {255, 140, 0},   {60, 200, 250},
                                    {180, 60, 50}, {255, 0, 0}};
  std::vector<std::string> args = {"explain"};
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const Rgb& c = colours[i];
    if (i % 2 == 0) {
      args.push_back(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "#%02x%02X%02x", c.r, c.g, c.b);
      args.push_back(hex);
    }
  }
  const ProcessResult text = run(args);
  ASSERT_TRUE(text.exitedWith(0)) << text.err;
  EXPECT_EQ(text.err, "");
  args.insert(args.begin() + 1, "--json");
  const ProcessResult json = run(args);
  ASSERT_TRUE(json.exitedWith(0)) << json.err;
  EXPECT_EQ(json.err, "");

  const std::vector<std::string> lines = outputLines(text.out);
  const std::vector<nlohmann::json> objects = jsonLines(json.out);
  ASSERT_EQ(lines.size(), colours.size()) << text.out;
  ASSERT_EQ(objects.size(), colours.size()) << json.out;
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const Rgb& c = colours[i];
    const Expected e = expectedFor(c);
    EXPECT_EQ(e.skin, e.fails.empty());
    const std::string start = lineStart(c, e);
    EXPECT_EQ(lines[i].substr(0, start.size()), start) << lines[i];
    if (e.skin) {
      EXPECT_EQ(lines[i], start + "skin");
    } else {
      EXPECT_EQ(lines[i].substr(start.size(), 10), "not skin: ") << lines[i];
      for (const std::string& field : e.fails) {
        EXPECT_NE(lines[i].find(field + " "), std::string::npos) << lines[i];
      }
    }
    const nlohmann::json expected = {{"r", c.r}, {"g", c.g}, {"b", c.b},       {"h", e.h},
                                     {"s", e.s}, {"v", e.v}, {"skin", e.skin}, {"fails", e.fails}};
    EXPECT_EQ(objects[i], expected) << json.out;
  }
  // Worded as the rule's ranges are written.
  EXPECT_EQ(lines[0], "255,145,0: h=34 s=255 v=255: not skin: hue 34 is outside 0..33");
  EXPECT_EQ(lines[3], "0,0,255: h=240 s=255 v=255: not skin: hue 240 is outside 0..33");
  EXPECT_EQ(lines[2], "128,128,128: h=0 s=0 v=128: not skin: saturation 0 is outside 51..255");
  EXPECT_EQ(outputLines(json.out)[0],
            R"({"r":255,"g":145,"b":0,"h":34,"s":255,"v":255,"skin":false,"fails":["hue"]})");
}

// The pixel at X,Y of a picture as it is decoded for marking: a PNG, and a
// JPEG whose EXIF turns it a quarter, as cv::imread turns it.
TEST_F(SkinmarkTest, ExplainAtGivesThePixelAsThePictureIsDecoded) {
  const cv::Mat picture = variedPicture(120, 80, 7);
  writePicture("varied.png", picture);
  std::vector<unsigned char> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", picture, jpeg));
  const std::vector<unsigned char> turned = withExifOrientation(jpeg, 6);
  writeFile(work_ / "turned.jpg", std::string(turned.begin(), turned.end()));
  struct At {
    const char* name;
    int x, y;
  };
  for (const At& at : {At{"varied.png", 0, 0}, At{"varied.png", 119, 79}, At{"varied.png", 37, 50},
                       At{"turned.jpg", 79, 119}, At{"turned.jpg", 10, 100}}) {
    const cv::Mat decoded = cv::imread((work_ / at.name).string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(decoded.empty());
    const cv::Vec3b pixel = decoded.at<cv::Vec3b>(at.y, at.x);
    const Rgb c{pixel[2], pixel[1], pixel[0]};
    const std::string where = std::to_string(at.x) + "," + std::to_string(at.y);
    const ProcessResult r = run({"explain", "--json", "--at", where, at.name});
    ASSERT_TRUE(r.exitedWith(0)) << at.name << " " << where << ": " << r.err;
    const std::vector<nlohmann::json> objects = jsonLines(r.out);
    ASSERT_EQ(objects.size(), 1u) << r.out;
    EXPECT_EQ(objects[0]["r"], c.r) << at.name << " " << where;
    EXPECT_EQ(objects[0]["g"], c.g) << at.name << " " << where;
    EXPECT_EQ(objects[0]["b"], c.b) << at.name << " " << where;
    EXPECT_EQ(objects[0]["skin"], expectedFor(c).skin);
    const ProcessResult line = run({"explain", "--at", where, at.name});
    ASSERT_TRUE(line.exitedWith(0)) << line.err;
    EXPECT_EQ(line.out.substr(0, lineStart(c, expectedFor(c)).size()),
              lineStart(c, expectedFor(c)));
  }
}

// The rule options (and a rule file, which they override) decide the
// verdicts, as the reference's isSkinColour decides them under that rule.
TEST_F(SkinmarkTest, ExplainJudgesByTheRuleOptions) {
  writeFile(work_ / "rule.json", R"({"hue": [300, 10], "value": [40, 200]})");
  const Rule rule{{340, 20}, {51, 255}, {40, 200}};
  // Skin by the rule's hue only (180,0,30: h=350); by the default only, for
  // their values (30,12,10: v=30; 250,200,200: v=250) or hues (150,100,60:
  // h=26); by neither (255,145,0).
  const std::vector<Rgb> colours = {
      {180, 0, 30}, {30, 12, 10}, {250, 200, 200}, {150, 100, 60}, {255, 145, 0}};
  std::vector<std::string> args = {"explain", "--json", "--rule", "rule.json", "--hue", "340:20"};
  for (const Rgb& c : colours) {
    args.push_back(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
  }
  const ProcessResult r = run(args);
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  const std::vector<std::string> lines = outputLines(r.out);
  ASSERT_EQ(lines.size(), colours.size()) << r.out;
  int unlikeTheDefault = 0;
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const Rgb& c = colours[i];
    const bool skin = isSkinColour(c.r, c.g, c.b, rule);
    if (skin != isSkinColour(c.r, c.g, c.b)) ++unlikeTheDefault;
    const std::string want = std::string("\"skin\":") + (skin ? "true" : "false");
    EXPECT_NE(lines[i].find(want), std::string::npos) << lines[i];
  }
  EXPECT_EQ(unlikeTheDefault, 4);
}

// Bad colours, coordinates and rules are usage errors (2) with the fault
// named and nothing printed on stdout; a picture that cannot be read fails
// (1).
TEST_F(SkinmarkTest, ExplainRefusesBadColoursCoordinatesAndPictures) {
  writePicture("small.png", variedPicture(20, 10, 3));
  writeFile(work_ / "broken.png", "not a picture");
  struct Refusal {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const char* notAColour = "is not a colour: give R,G,B (each 0..255) or #rrggbb";
  for (const Refusal& c : std::vector<Refusal>{
           {{"explain"}, 2, "give a COLOUR"},
           {{"explain", "1,2"}, 2, notAColour},
           {{"explain", "1,2,3,4"}, 2, notAColour},
           {{"explain", "256,0,0"}, 2, notAColour},
           {{"explain", "-1,0,0"}, 2, notAColour},
           {{"explain", "1, 2,3"}, 2, notAColour},
           {{"explain", "1.5,2,3"}, 2, notAColour},
           {{"explain", "#12345"}, 2, notAColour},
           {{"explain", "#12345g"}, 2, notAColour},
           {{"explain", "10,20,30", "red"}, 2, "'red' is not a colour"},
           {{"explain", "--bogus", "1,2,3"}, 2, "--bogus"},
           {{"explain", "--at", "20,0", "small.png"}, 2, "is outside small.png, which is 20x10"},
           {{"explain", "--at", "0,10", "small.png"}, 2, "is outside small.png, which is 20x10"},
           {{"explain", "--at", "0", "small.png"}, 2, "give X,Y"},
           {{"explain", "--at", "-1,0", "small.png"}, 2, "give X,Y"},
           {{"explain", "--at", "0,0"}, 2, "exactly one PICTURE"},
           {{"explain", "--at", "0,0", "small.png", "small.png"}, 2, "exactly one PICTURE"},
           {{"explain", "--at", "0,0", "missing.png"}, 1, "missing.png: "},
           {{"explain", "--at", "0,0", "broken.png"}, 1, "broken.png: "},
           {{"explain", "--saturation", "200:100", "1,2,3"}, 2, "saturation"},
           {{"explain", "--hue", "0:360", "1,2,3"}, 2, "hue"},
           {{"explain", "--rule", "missing.json", "1,2,3"}, 2, "missing.json"},
       }) {
    const ProcessResult r = run(c.args);
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    EXPECT_TRUE(r.exitedWith(c.status)) << shown << "-> " << r.exitCode << " " << r.err;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err.rfind("skinmark: error: ", 0), 0u) << shown << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << shown << r.err;
  }
}

}  // namespace
}  // namespace skinmark::test

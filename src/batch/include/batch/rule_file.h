#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "skinmark/rule.h"
#include "skinmark/status.h"

// A skin rule as options and files give it. A rule file is a JSON object
// of up to three ranges, each two integers [MIN, MAX]:
//   {"hue": [0, 33], "saturation": [51, 255], "value": [0, 255]}
// A range left out is the default rule's. Results carry the rule in the
// same form, every key written.
namespace skinmark::batch {

// The largest rule file read: a rule is a few dozen bytes.
inline constexpr std::size_t kMaxRuleFileBytes = 64 * 1024;

// `rule` as a rule file holds it, keys in the order hue, saturation, value.
nlohmann::ordered_json ruleJson(const Rule& rule);

// The rule `object` describes, from the default rule. Fails, naming the
// field ("saturation 200:100: MIN is above MAX", "unknown key \"hues\""),
// and leaves `rule` unchanged, on anything else: a key other than the three,
// a range that is not two integers, or one that fails Rule::validate().
Status ruleFromJson(const nlohmann::ordered_json& object, Rule& rule);

// The rule a rule file's text gives, read as ruleFromJson reads its object.
// Refused: text above kMaxRuleFileBytes, binary (a NUL byte) or not UTF-8,
// not JSON, or with a key given twice in one object.
Status ruleFromText(const std::string& text, Rule& rule);

// The rule file at `path`, read as ruleFromText reads its text. Refused:
// a missing or unreadable file, one that is not a regular file, one above
// kMaxRuleFileBytes, binary (a NUL byte) or not UTF-8, or not JSON.
Status readRuleFile(const std::string& path, Rule& rule);

// `field` ("hue", "saturation" or "value") of `rule` set from the text
// "MIN:MAX" (decimal integers). Fails, naming the field, on any other
// text and on a range Rule::validate() refuses; `rule` is then unchanged.
Status setRuleRange(const std::string& field, const std::string& text, Rule& rule);

// The range `field` of `rule` as setRuleRange takes it: "0:33".
std::string ruleRangeText(const std::string& field, const Rule& rule);

}  // namespace skinmark::batch

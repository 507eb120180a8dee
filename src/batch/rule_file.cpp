#include "batch/rule_file.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "batch/system.h"

namespace skinmark::batch {
namespace {

using Json = nlohmann::ordered_json;

struct Field {
  const char* name;
  RuleRange Rule::*range;
  int top;  // the largest end the field takes
};

const Field kFields[] = {
    {"hue", &Rule::hue, 359}, {"saturation", &Rule::saturation, 255}, {"value", &Rule::value, 255}};

const Field* fieldNamed(std::string_view name) {
  for (const Field& field : kFields) {
    if (name == field.name) return &field;
  }
  return nullptr;
}

// One end of a range as JSON gives it: an integer, and one small enough
// for Rule::validate() to judge (larger ones are outside every range).
Status readEnd(const Field& field, const Json& end, int& value) {
  if (!end.is_number_integer()) {
    return Status::error(std::string(field.name) + ": " +
                         end.dump(-1, ' ', false, Json::error_handler_t::replace) +
                         " is not an integer");
  }
  const bool fits = end.is_number_unsigned()
                        ? end.get<std::uint64_t>() <= 0xFFFFu
                        : end.get<std::int64_t>() >= -0xFFFF && end.get<std::int64_t>() <= 0xFFFF;
  if (!fits) {
    return Status::error(std::string(field.name) + " " + end.dump() + " is outside 0.." +
                         std::to_string(field.top));
  }
  value = end.get<int>();
  return {};
}

// UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool isUtf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned lowest = 0;
    unsigned code = 0;
    if (lead < 0x80) {
      ++at;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, lowest = 0x80, code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, lowest = 0x800, code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, lowest = 0x10000, code = lead & 0x07u;
    } else {
      return false;
    }
    if (text.size() - at < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[at + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    at += length;
  }
  return true;
}

}  // namespace

Json ruleJson(const Rule& rule) {
  Json object;
  for (const Field& field : kFields) {
    const RuleRange& range = rule.*field.range;
    object[field.name] = Json::array({range.min, range.max});
  }
  return object;
}

Status ruleFromJson(const Json& object, Rule& rule) {
  if (!object.is_object())
    return Status::error("a rule is a JSON object of hue, saturation, value");
  Rule read;
  for (const auto& [key, value] : object.items()) {
    const Field* field = fieldNamed(key);
    if (field == nullptr) {
      return Status::error("unknown key \"" + Json(key).get<std::string>() +
                           "\" (a rule has hue, saturation and value)");
    }
    if (!value.is_array() || value.size() != 2) {
      return Status::error(std::string(field->name) + ": " +
                           value.dump(-1, ' ', false, Json::error_handler_t::replace) +
                           " is not a range [MIN, MAX]");
    }
    RuleRange range{};
    if (Status s = readEnd(*field, value[0], range.min); !s) return s;
    if (Status s = readEnd(*field, value[1], range.max); !s) return s;
    read.*field->range = range;
  }
  if (Status s = read.validate(); !s) return s;
  rule = read;
  return {};
}

Status ruleFromText(const std::string& text, Rule& rule) {
  if (text.size() > kMaxRuleFileBytes) {
    return Status::error("larger than " + std::to_string(kMaxRuleFileBytes / 1024) +
                         " KiB; not a rule file");
  }
  if (text.find('\0') != std::string::npos) return Status::error("binary; not a rule file");
  if (!isUtf8(text)) return Status::error("not UTF-8 text");
  // A key given twice in one object is refused: JSON parsers differ on
  // which one counts, so the file cannot say one rule for every reader.
  std::vector<std::vector<std::string>> keys;
  std::string twice;
  const Json::parser_callback_t noKeyTwice = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      keys.emplace_back();
    } else if (event == Json::parse_event_t::object_end && !keys.empty()) {
      keys.pop_back();
    } else if (event == Json::parse_event_t::key && !keys.empty()) {
      const std::string key = parsed.get<std::string>();
      std::vector<std::string>& seen = keys.back();
      if (twice.empty() && std::find(seen.begin(), seen.end(), key) != seen.end()) twice = key;
      seen.push_back(key);
    }
    return true;
  };
  const Json object = Json::parse(text, noKeyTwice, false);
  if (object.is_discarded()) return Status::error("not JSON");
  if (!twice.empty()) {
    return Status::error(Json(twice).dump(-1, ' ', false, Json::error_handler_t::replace) +
                         " is given twice");
  }
  return ruleFromJson(object, rule);
}

Status readRuleFile(const std::string& path, Rule& rule) {
  // One byte past the limit tells a file that is too large.
  std::string text;
  if (Status s = readRegularFile(path, kMaxRuleFileBytes, text); !s) return s;
  if (Status s = ruleFromText(text, rule); !s) return Status::error(path + ": " + s.reason());
  return {};
}

Status setRuleRange(const std::string& name, const std::string& text, Rule& rule) {
  const Field* field = fieldNamed(name);
  if (field == nullptr) return Status::error("unknown rule field " + name);
  const std::size_t colon = text.find(':');
  const auto number = [](const std::string& digits, int& value) {
    if (digits.empty() || digits.size() > 5) return false;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
    }
    value = std::stoi(digits);
    return true;
  };
  RuleRange range{};
  if (colon == std::string::npos || !number(text.substr(0, colon), range.min) ||
      !number(text.substr(colon + 1), range.max)) {
    return Status::error(std::string(field->name) + " " + text +
                         " is not MIN:MAX (two whole numbers, as in " +
                         ruleRangeText(name, Rule{}) + ")");
  }
  Rule changed = rule;
  changed.*field->range = range;
  if (Status s = changed.validate(); !s) return s;
  rule = changed;
  return {};
}

std::string ruleRangeText(const std::string& name, const Rule& rule) {
  const Field* field = fieldNamed(name);
  if (field == nullptr) return "";
  const RuleRange& range = rule.*field->range;
  return std::to_string(range.min) + ":" + std::to_string(range.max);
}

}  // namespace skinmark::batch

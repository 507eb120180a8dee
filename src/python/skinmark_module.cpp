// The `skinmark._skinmark` extension: numpy arrays and files handed to the
// library's own functions, and the batch engine's steps for skinmark.dask.
// Pixel rules, limits, file checks and error wording all stay in the
// library; this file only maps arrays onto pixel rows, Status onto Python
// exceptions, and the engine's JSON forms onto Python values.

#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "batch/hints.h"
#include "batch/library_setup.h"
#include "batch/options.h"
#include "batch/plan.h"
#include "batch/result.h"
#include "batch/rule_file.h"
#include "console/console.h"
#include "console/exit_status.h"
#include "io/atomic_output.h"
#include "io/marking.h"
#include "io/picture_io.h"
#include "io/standard_output.h"
#include "io/system_error.h"
#include "skinmark/kernels.h"
#include "skinmark/regions.h"
#include "skinmark/rule.h"

namespace py = pybind11;

namespace {

using skinmark::PixelLayout;
using skinmark::PixelRows;
using skinmark::Status;
namespace batch = skinmark::batch;
namespace console = skinmark::console;
using Json = nlohmann::ordered_json;

// skinmark.SkinmarkError and its subclasses by errno (see defineErrors),
// made at import; never freed (the module is never unloaded).
py::handle gSkinmarkError;
py::handle gErrorClassOf;  // dict: errno -> the subclass that is also its OSError

// Bytes as os.fsdecode gives them: a name that is not valid in the file
// system's encoding comes back as the surrogate-escaped str that os
// functions take, so nothing is lost.
py::str fsDecoded(const std::string& bytes) {
  PyObject* text =
      PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// The inverse of fsDecoded, as os.fsencode.
std::string fsEncoded(const py::handle& text) {
  PyObject* bytes = PyUnicode_EncodeFSDefault(text.ptr());
  if (bytes == nullptr) throw py::error_already_set();
  return std::string(py::reinterpret_steal<py::bytes>(bytes));
}

// ValueError with a text whose bytes may be in any encoding (paths in the
// engine's reasons): decoded as fsDecoded does, so nothing is lost.
[[noreturn]] void raiseValueError(const std::string& text) {
  PyErr_SetObject(PyExc_ValueError, fsDecoded(text).ptr());
  throw py::error_already_set();
}

// Paths cross as bytes, so that names in any encoding reach the file system
// unchanged: str, bytes and os.PathLike go through os.fsencode, as open()
// does, which raises TypeError for anything else. A NUL byte would end the
// name early in every system call, so it is refused, as open() refuses it.
std::string pathArgument(const py::object& path) {
  const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  std::string bytes(encoded);
  if (bytes.find('\0') != std::string::npos) {
    throw py::value_error("a path cannot hold a NUL byte: " + py::repr(path).cast<std::string>());
  }
  return bytes;
}

// The errno of a library reason about a file, or 0: the system's own
// conditions in their one wording (systemErrorText), and the engine's
// reasons that stand for one of them.
int errnoOf(const std::string& reason) {
  const auto endsWith = [&](const std::string& tail) {
    return reason.size() >= tail.size() &&
           reason.compare(reason.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (reason.rfind(skinmark::io::kOutputExists, 0) == 0) return EEXIST;
  if (reason.rfind("the folder ", 0) == 0 && endsWith(" does not exist")) return ENOENT;
  if (reason == "not a regular file (a folder)") return EISDIR;
  if (reason.rfind("no permission to write in the folder ", 0) == 0) return EACCES;
  if (reason.rfind("the folder ", 0) == 0 && endsWith(" is on a read-only file system")) {
    return EROFS;
  }
  for (int error :
       {ENOENT, EACCES, EISDIR, ENOTDIR, ENOSPC, EDQUOT, EROFS, EIO, ENAMETOOLONG, EMFILE}) {
    if (endsWith(skinmark::io::systemErrorText(error))) return error;
  }
  return 0;
}

// SkinmarkError("<path>: <reason>") with its `path` and `reason`, the
// bytes of both kept whatever their encoding. A reason that is a system
// condition also sets the OSError fields (errno, strerror, filename), and
// the error is then of the subclass that is also that condition's OSError
// (FileNotFoundError for ENOENT, say).
[[noreturn]] void raiseFileError(const std::string& path, const std::string& reason) {
  const py::str decodedPath = fsDecoded(path);
  const py::str decodedReason = fsDecoded(reason);
  const py::str text =
      path.empty() ? decodedReason : py::str("{}: {}").format(decodedPath, decodedReason);
  const int error = errnoOf(reason);
  const py::object type = py::reinterpret_borrow<py::object>(
      error == 0 ? gSkinmarkError : gErrorClassOf.attr("get")(error, gSkinmarkError));
  py::object raised = type(text);
  raised.attr("path") = path.empty() ? py::none() : py::object(decodedPath);
  raised.attr("reason") = decodedReason;
  if (error != 0) {
    raised.attr("errno") = error;
    raised.attr("strerror") = decodedReason;
    raised.attr("filename") = raised.attr("path");
  }
  PyErr_SetObject(type.ptr(), raised.ptr());
  throw py::error_already_set();
}

// Failures of the kernels on arrays this module built (a negative thread
// count, say) are argument errors.
void throwIfFailed(const Status& status) {
  if (!status) raiseValueError(status.reason());
}

// ---- The engine's JSON objects as Python values, and back: objects are
// dicts, lists lists, strings str through the file system's encoding (any
// bytes survive the trip).

py::object pythonFrom(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return py::none();
    case Json::value_t::boolean:
      return py::bool_(value.get<bool>());
    case Json::value_t::number_integer:
      return py::int_(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return py::int_(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return py::float_(value.get<double>());
    case Json::value_t::string:
      return fsDecoded(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      py::list list;
      for (const Json& element : value) list.append(pythonFrom(element));
      return std::move(list);
    }
    case Json::value_t::object: {
      py::dict dict;
      for (const auto& [key, element] : value.items()) dict[fsDecoded(key)] = pythonFrom(element);
      return std::move(dict);
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  throw py::type_error("a value with no Python form");
}

Json jsonFrom(const py::handle& value) {
  if (value.is_none()) return nullptr;
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
  if (py::isinstance<py::int_>(value)) {
    if (py::reinterpret_borrow<py::int_>(value) < py::int_(0)) return value.cast<std::int64_t>();
    return value.cast<std::uint64_t>();
  }
  if (py::isinstance<py::float_>(value)) return value.cast<double>();
  if (py::isinstance<py::str>(value)) return fsEncoded(value);
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    Json array = Json::array();
    for (const py::handle element : value) array.push_back(jsonFrom(element));
    return array;
  }
  if (py::isinstance<py::dict>(value)) {
    Json object = Json::object();
    for (const auto& [key, element] : py::reinterpret_borrow<py::dict>(value)) {
      if (!py::isinstance<py::str>(key)) throw py::type_error("keys must be str");
      object[fsEncoded(key)] = jsonFrom(element);
    }
    return object;
  }
  throw py::type_error("a " + py::str(py::type::of(value).attr("__name__")).cast<std::string>() +
                       " has no JSON form");
}

py::object resultObject(const batch::ItemResult& result, batch::Surface surface) {
  return pythonFrom(batch::toJson(result, surface));
}

batch::ItemResult resultFrom(const py::handle& object, std::size_t index) {
  batch::ItemResult result;
  throwIfFailed(batch::fromJson(jsonFrom(object), result));
  result.index = index;
  return result;
}

batch::PlannedItem plannedFrom(const py::handle& object) {
  batch::PlannedItem item;
  throwIfFailed(batch::fromJson(jsonFrom(object), item));
  return item;
}

// ---- The option table, for python3 -m skinmark.dask and the keyword
// arguments of skinmark.dask.mark_files: the rows each surface takes, and
// settings dicts (keyword -> value) read by batch::applyOptions, the one
// reading of every surface, so that all of them take the same values and
// refuse bad ones with the same words.

batch::Surface surfaceArgument(const std::string& name) {
  if (name == "skinmark") return batch::Surface::kCommandLine;
  if (name == "dask") return batch::Surface::kDaskCommandLine;
  if (name == "python") return batch::Surface::kPython;
  throw py::value_error("surface must be \"skinmark\", \"dask\" or \"python\", not \"" + name +
                        "\"");
}

const char* kindName(batch::ValueKind kind) {
  switch (kind) {
    case batch::ValueKind::kHelp:
      return "help";
    case batch::ValueKind::kVersion:
      return "version";
    case batch::ValueKind::kInputs:
      return "inputs";
    case batch::ValueKind::kFlag:
      return "flag";
    case batch::ValueKind::kInteger:
      return "integer";
    case batch::ValueKind::kChoice:
      return "choice";
    case batch::ValueKind::kText:
      return "text";
    case batch::ValueKind::kPixelCount:
      return "pixels";
  }
  return "";
}

py::object textOrNone(const char* text) {
  return text == nullptr ? py::object(py::none()) : py::object(py::str(text));
}

// The rows `surface` takes, in the table's order, as dicts: key (the
// keyword), short, long, kind, metavar, group, help (lines as --help
// breaks them), default (text, or None), choices and needs (the keywords
// of the flags it is given with only). Exclusions, needs and ranges are
// batch's to check.
py::list optionRows(const std::string& surfaceName) {
  const batch::Surface surface = surfaceArgument(surfaceName);
  py::list rows;
  for (const batch::OptionRow& row : batch::optionTable()) {
    if (!batch::takesOption(surface, row.option)) continue;
    py::dict d;
    d["key"] = row.keyword;
    d["short"] = textOrNone(row.shortName);
    d["long"] = textOrNone(row.longName);
    d["kind"] = kindName(row.kind);
    d["metavar"] = textOrNone(row.valueName);
    d["group"] = row.group;
    d["help"] = batch::optionHelp(row, surface);
    const std::string value = batch::optionDefault(row.option, surface);
    d["default"] = value.empty() || row.machineDefault ? py::object(py::none()) : py::str(value);
    d["choices"] = batch::optionChoices(row.option);
    py::list needs;
    for (const batch::Option needed : row.needs) needs.append(batch::optionRow(needed).keyword);
    d["needs"] = needs;
    rows.append(d);
  }
  return rows;
}

std::string typeName(const py::handle& value) {
  return py::str(py::type::of(value).attr("__name__")).cast<std::string>();
}

// A dict value as the text applyOption reads; the value's Python type is
// checked here, its content by batch.
std::string valueText(const batch::OptionRow& row, const py::handle& value,
                      batch::Surface surface) {
  const std::string name = batch::optionName(row.option, surface);
  const bool isBool = py::isinstance<py::bool_>(value);
  switch (row.kind) {
    case batch::ValueKind::kFlag:
      if (!isBool) throw py::type_error(name + " must be True or False, not " + typeName(value));
      return value.cast<bool>() ? "true" : "false";
    case batch::ValueKind::kInteger:
    case batch::ValueKind::kPixelCount:
      if (isBool || !(py::isinstance<py::int_>(value) || py::isinstance<py::str>(value))) {
        throw py::type_error(name + " must be an int, not " + typeName(value));
      }
      // Text of any bytes: a wrong one is then refused in batch's words.
      return fsEncoded(py::str(value));
    case batch::ValueKind::kChoice:
      if (!py::isinstance<py::str>(value)) {
        throw py::type_error(name + " must be a str, not " + typeName(value));
      }
      return fsEncoded(value);
    case batch::ValueKind::kText:
      // Folder names in any encoding, as paths cross everywhere here.
      return pathArgument(py::reinterpret_borrow<py::object>(value));
    default:
      break;
  }
  throw py::type_error(batch::unknownOptionText(row.keyword, batch::Surface::kPython));
}

struct ReadOptions {
  batch::OptionSettings settings;
  std::vector<batch::OptionValue> given;
};

// `values` (keyword -> value; None keeps the default) read as `surface`
// takes them, its errors naming the options as `surface` spells them.
// Without a surface, every keyword of the table is taken, as from the
// dicts _settings gave back (the driver's own keys included).
ReadOptions readOptions(const py::dict& values, const batch::Surface* surface) {
  const batch::Surface naming = surface != nullptr ? *surface : batch::Surface::kPython;
  ReadOptions read{batch::defaultOptionSettings(naming), {}};
  for (const auto& [key, value] : values) {
    const std::string keyword = py::str(key).cast<std::string>();
    const batch::OptionRow* row = batch::findKeyword(keyword);
    if (row == nullptr || (surface != nullptr && !batch::takesOption(*surface, row->option)) ||
        row->kind == batch::ValueKind::kInputs || row->kind == batch::ValueKind::kHelp ||
        row->kind == batch::ValueKind::kVersion) {
      throw py::type_error(batch::unknownOptionText(keyword, batch::Surface::kPython));
    }
    if (value.is_none()) continue;
    read.given.push_back({row->option, valueText(*row, value, naming)});
  }
  if (Status s = batch::applyOptions(read.given, naming, read.settings); !s) {
    raiseValueError(s.reason());
  }
  return read;
}

// The batch run a settings dict asks for.
batch::BatchSettings runSettings(const py::dict& values) {
  return readOptions(values, nullptr).settings.batch;
}

// The given options of `values`, checked, with their values as Python
// takes them: bool, int, or str (folder names decoded as os.fsdecode
// does). Raises TypeError for an unknown keyword or a value of the wrong
// type, ValueError for a bad value.
py::dict checkedSettings(const py::dict& values, const std::string& surfaceName) {
  const batch::Surface surface = surfaceArgument(surfaceName);
  const ReadOptions read = readOptions(values, &surface);
  py::dict checked;
  for (batch::OptionValue given : read.given) {
    // The rule file is read here, once: the workers get its ranges.
    if (given.option == batch::Option::kRuleFile) {
      for (const batch::Option range :
           {batch::Option::kHue, batch::Option::kSaturation, batch::Option::kValue}) {
        const batch::OptionRow& row = batch::optionRow(range);
        checked[row.keyword] = py::str(batch::optionValueText(range, read.settings));
      }
      continue;
    }
    const batch::OptionRow& row = batch::optionRow(given.option);
    const std::string text = batch::optionValueText(given.option, read.settings);
    switch (row.kind) {
      case batch::ValueKind::kFlag:
        checked[row.keyword] = py::bool_(text == "true");
        break;
      case batch::ValueKind::kInteger:
      case batch::ValueKind::kPixelCount:
        checked[row.keyword] = py::int_(py::str(text));
        break;
      case batch::ValueKind::kText:
        checked[row.keyword] = fsDecoded(text);
        break;
      default:
        checked[row.keyword] = py::str(text);
        break;
    }
  }
  return checked;
}

// What a command line needs besides its options (an INPUT), as ValueError.
void checkInputs(const std::vector<py::object>& inputObjects, const std::string& surfaceName) {
  const batch::Surface surface = surfaceArgument(surfaceName);
  batch::OptionSettings settings = batch::defaultOptionSettings(surface);
  for (const py::object& input : inputObjects) settings.batch.inputs.push_back(pathArgument(input));
  if (Status s = batch::checkCommandLine(settings, surface); !s) raiseValueError(s.reason());
}

void defineOptionTable(py::module_& m) {
  m.def("_options", &optionRows, py::arg("surface"));
  m.def("_settings", &checkedSettings, py::arg("values"), py::arg("surface"));
  m.def("_check_inputs", &checkInputs, py::arg("inputs"), py::arg("surface"));
  m.def(
      "_unknown_option",
      [](const std::string& argument, const std::string& surface) {
        return batch::unknownOptionText(argument, surfaceArgument(surface));
      },
      py::arg("argument"), py::arg("surface"));
  m.def(
      "_usage_hint",
      [](const std::string& surface) { return batch::usageHint(surfaceArgument(surface)); },
      py::arg("surface"));
  m.def("_input_formats_note", &batch::inputFormatsNote);
  m.def("_exit_status_help", &console::exitStatusHelp);
  // _EXIT_SUCCESS, _EXIT_SOME_FAILED, ...: the statuses by name.
  for (const console::ExitStatusRow& row : console::exitStatusTable()) {
    std::string name = std::string("_EXIT_") + row.name;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    m.attr(name.c_str()) = row.value;
  }
}

// ---- End of the option table.

// ---- Arrays.

enum class Order { kBgr, kRgb };

Order orderArgument(const std::string& order) {
  if (order == "bgr") return Order::kBgr;
  if (order == "rgb") return Order::kRgb;
  throw py::value_error("order must be \"bgr\" or \"rgb\", not \"" + order + "\"");
}

// The scalar arguments of the functions that take arrays are checked here
// rather than by pybind11, whose refusal shows every argument's repr, a
// whole array's included.
Order orderArgument(const py::object& order) {
  if (!py::isinstance<py::str>(order)) {
    throw py::type_error("order must be a str, \"bgr\" or \"rgb\", not " + typeName(order));
  }
  return orderArgument(order.cast<std::string>());
}

int threadsArgument(const py::object& threads) {
  if (!py::isinstance<py::int_>(threads)) {
    throw py::type_error("threads must be an int, not " + typeName(threads));
  }
  return threads.cast<int>();
}

bool flagArgument(const py::object& flag, const char* name) {
  if (!py::isinstance<py::bool_>(flag)) {
    throw py::type_error(std::string(name) + " must be True or False, not " + typeName(flag));
  }
  return flag.cast<bool>();
}

// An image argument as plain numbers, read while the GIL is held, so the
// kernels can run without it. `array` keeps the memory alive.
struct Pixels {
  py::array array;
  std::uint8_t* data = nullptr;  // written only through arrays checked writeable
  py::ssize_t rows = 0;
  py::ssize_t cols = 0;
  py::ssize_t channels = 0;
  std::array<py::ssize_t, 3> strides{};

  bool empty() const { return rows == 0 || cols == 0; }

  // Pixels the kernels take as they are: channels adjacent, pixels adjacent
  // and rows apart by a positive stride at least a row long.
  bool packed() const {
    if (strides[2] != 1 || strides[1] != channels) return false;
    return rows <= 1 || strides[0] >= cols * channels;
  }

  // For packed pixels.
  std::size_t rowStride() const {
    return static_cast<std::size_t>(rows <= 1 ? cols * channels : strides[0]);
  }

  // For packed pixels: the 4th byte of a pixel is alpha or padding, which
  // marking keeps.
  PixelRows pixelRows(Order order) const {
    const PixelLayout layout = channels == 3
                                   ? (order == Order::kBgr ? PixelLayout::bgr : PixelLayout::rgb)
                                   : (order == Order::kBgr ? PixelLayout::bgrx : PixelLayout::rgbx);
    return {data, rowStride(), static_cast<int>(cols), static_cast<int>(rows), layout};
  }

  // For packed pixels: the bytes from the first pixel of the first row to
  // the last of the last row, as [begin, end).
  std::pair<const std::uint8_t*, const std::uint8_t*> span() const {
    return {data, data + (rows - 1) * static_cast<py::ssize_t>(rowStride()) + cols * channels};
  }

  cv::Mat mat() const {
    return cv::Mat(static_cast<int>(rows), static_cast<int>(cols), CV_8UC(int(channels)), data,
                   rowStride());
  }
};

// `grey` also takes HxW arrays (as mask() returns), as one channel.
Pixels imageArgument(const py::object& object, const char* name, bool grey = false) {
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(std::string(name) + " must be a numpy array, not " +
                         py::str(py::type::of(object).attr("__name__")).cast<std::string>());
  }
  py::array array = py::reinterpret_borrow<py::array>(object);
  if (array.dtype().kind() != 'u' || array.dtype().itemsize() != 1) {
    throw py::type_error(std::string(name) + " must be of dtype uint8, not " +
                         py::str(array.dtype()).cast<std::string>());
  }
  const bool oneChannel = grey && array.ndim() == 2;
  if (!oneChannel && (array.ndim() != 3 || (array.shape(2) != 3 && array.shape(2) != 4))) {
    throw py::value_error(std::string(name) +
                          (grey ? " must have the shape HxW, HxWx3 or HxWx4, not "
                                : " must have the shape HxWx3 or HxWx4, not ") +
                          py::str(py::getattr(array, "shape")).cast<std::string>());
  }
  if (array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX) {
    throw py::value_error(std::string(name) + " is too large");
  }
  Pixels pixels;
  pixels.data = static_cast<std::uint8_t*>(const_cast<void*>(array.data()));
  pixels.rows = array.shape(0);
  pixels.cols = array.shape(1);
  pixels.channels = oneChannel ? 1 : array.shape(2);
  for (int k = 0; k < 3; ++k) pixels.strides[k] = k < array.ndim() ? array.strides(k) : 1;
  pixels.array = std::move(array);
  return pixels;
}

Pixels outputArgument(const py::object& object, const Pixels& image) {
  Pixels out = imageArgument(object, "out");
  if (out.rows != image.rows || out.cols != image.cols || out.channels != image.channels) {
    throw py::value_error("out must have the shape of the image");
  }
  if (!out.array.writeable()) throw py::value_error("out is read-only");
  return out;
}

Pixels freshLike(const Pixels& image) {
  return imageArgument(py::array_t<std::uint8_t>({image.rows, image.cols, image.channels}), "out");
}

// The pixels packed: themselves when they are, else numpy's packed copy.
Pixels packedPixels(const Pixels& pixels) {
  if (pixels.packed()) return pixels;
  return imageArgument(py::module_::import("numpy").attr("ascontiguousarray")(pixels.array),
                       "image", pixels.channels == 1);
}

// Whether marking `source` into `target` (both packed) is in place, or
// between rows that share no byte: the two cases the kernel takes.
bool kernelTakes(const Pixels& source, const Pixels& target) {
  if (source.data == target.data && source.rowStride() == target.rowStride()) return true;
  const auto [sourceBegin, sourceEnd] = source.span();
  const auto [targetBegin, targetEnd] = target.span();
  return sourceEnd <= targetBegin || targetEnd <= sourceBegin;
}

// One range of a skinmark.Rule: its two ends, as Rule keeps them (ints).
skinmark::RuleRange ruleRange(const py::object& rule, const char* field) {
  const py::tuple ends = rule.attr(field).cast<py::tuple>();
  return {ends[0].cast<int>(), ends[1].cast<int>()};
}

// `rule=`: None for the default rule, or a skinmark.Rule, checked by
// Rule::validate (ValueError naming the field).
skinmark::Rule ruleArgument(const py::object& ruleObject) {
  if (ruleObject.is_none()) return {};
  const py::object ruleType = py::module_::import("skinmark").attr("Rule");
  if (!py::isinstance(ruleObject, ruleType)) {
    throw py::type_error("rule must be a skinmark.Rule or None, not " +
                         py::str(py::type::of(ruleObject).attr("__name__")).cast<std::string>());
  }
  const skinmark::Rule rule{ruleRange(ruleObject, "hue"), ruleRange(ruleObject, "saturation"),
                            ruleRange(ruleObject, "value")};
  if (Status s = rule.validate(); !s) raiseValueError(s.reason());
  return rule;
}

// The ranges a rule file's text gives, read by the batch tool's reader:
// ((hue), (saturation), (value)); ValueError in its words otherwise.
py::tuple ruleFromText(const py::bytes& text) {
  skinmark::Rule rule;
  if (Status s = batch::ruleFromText(std::string(text), rule); !s) raiseValueError(s.reason());
  const auto pair = [](const skinmark::RuleRange& r) { return py::make_tuple(r.min, r.max); };
  return py::make_tuple(pair(rule.hue), pair(rule.saturation), pair(rule.value));
}

// Rule's own check of its ranges: ValueError naming the field.
void checkRule(std::pair<int, int> hue, std::pair<int, int> saturation, std::pair<int, int> value) {
  const skinmark::Rule rule{
      {hue.first, hue.second}, {saturation.first, saturation.second}, {value.first, value.second}};
  if (Status s = rule.validate(); !s) raiseValueError(s.reason());
}

py::object mark(const py::object& imageObject, const py::object& outObject,
                const py::object& orderObject, const py::object& threadsObject,
                const py::object& ruleObject) {
  const Order order = orderArgument(orderObject);
  const int threads = threadsArgument(threadsObject);
  const skinmark::Rule rule = ruleArgument(ruleObject);
  const Pixels image = imageArgument(imageObject, "image");
  const Pixels out = outObject.is_none() ? freshLike(image) : outputArgument(outObject, image);
  if (image.empty()) return out.array;
  // The kernel marks packed rows into packed rows: into `out` itself when
  // it is packed, else into a new array that numpy copies into `out`.
  const Pixels target = out.packed() ? out : freshLike(image);
  Pixels source = packedPixels(image);
  // Rows that `out` shares with the image only in part are read from a
  // copy, made whole before anything is written.
  if (!kernelTakes(source, target)) {
    source = imageArgument(source.array.attr("copy")(), "image");
  }
  Status status;
  {
    py::gil_scoped_release unlocked;
    status = skinmark::markNonSkin(source.pixelRows(order), target.data, target.rowStride(),
                                   threads, rule);
  }
  throwIfFailed(status);
  if (target.data != out.data) py::module_::import("numpy").attr("copyto")(out.array, target.array);
  return out.array;
}

py::array mask(const py::object& imageObject, const py::object& orderObject,
               const py::object& threadsObject, const py::object& ruleObject) {
  const Order order = orderArgument(orderObject);
  const int threads = threadsArgument(threadsObject);
  const skinmark::Rule rule = ruleArgument(ruleObject);
  const Pixels image = packedPixels(imageArgument(imageObject, "image"));
  py::array_t<std::uint8_t> result({image.rows, image.cols});
  if (image.empty()) return std::move(result);
  std::uint8_t* maskData = result.mutable_data();
  Status status;
  {
    py::gil_scoped_release unlocked;
    status = skinmark::skinMask(image.pixelRows(order), maskData,
                                static_cast<std::size_t>(image.cols), threads, rule);
  }
  throwIfFailed(status);
  return std::move(result);
}

std::uint64_t count(const py::object& imageObject, const py::object& orderObject,
                    const py::object& threadsObject, const py::object& ruleObject) {
  const Order order = orderArgument(orderObject);
  const int threads = threadsArgument(threadsObject);
  const skinmark::Rule rule = ruleArgument(ruleObject);
  const Pixels image = packedPixels(imageArgument(imageObject, "image"));
  if (image.empty()) return 0;
  std::uint64_t skin = 0;
  Status status;
  {
    py::gil_scoped_release unlocked;
    status = skinmark::countSkin(image.pixelRows(order), skin, threads, rule);
  }
  throwIfFailed(status);
  return skin;
}

// The skin regions of an image, or of a mask given as it is (HxW, nonzero
// = skin), as the batch tool's JSON lists them: a list of dicts.
py::list regions(const py::object& imageObject, const py::object& orderObject,
                 const py::object& minAreaObject, const py::object& maxRegionsObject,
                 const py::object& threadsObject) {
  const Order order = orderArgument(orderObject);
  const int threads = threadsArgument(threadsObject);
  skinmark::RegionOptions options;
  if (!py::isinstance<py::int_>(minAreaObject) || py::isinstance<py::bool_>(minAreaObject)) {
    throw py::type_error("min_area must be an int, not " + typeName(minAreaObject));
  }
  if (minAreaObject.cast<py::int_>() < py::int_(1)) {
    throw py::value_error("min_area must be 1 or more");
  }
  options.minArea = minAreaObject.cast<std::uint64_t>();
  if (!maxRegionsObject.is_none()) {
    if (!py::isinstance<py::int_>(maxRegionsObject) ||
        py::isinstance<py::bool_>(maxRegionsObject)) {
      throw py::type_error("max_regions must be an int or None, not " + typeName(maxRegionsObject));
    }
    if (maxRegionsObject.cast<py::int_>() < py::int_(0)) {
      throw py::value_error("max_regions must be 0 or more, or None");
    }
    const py::int_ largest(std::numeric_limits<std::size_t>::max());
    options.maxRegions = maxRegionsObject.cast<py::int_>() > largest
                             ? std::numeric_limits<std::size_t>::max()
                             : maxRegionsObject.cast<std::size_t>();
  }
  const Pixels image = packedPixels(imageArgument(imageObject, "image", true));
  skinmark::SkinRegions found;
  Status status;
  {
    py::gil_scoped_release unlocked;
    if (image.channels == 1) {
      const skinmark::MaskRows rows{image.data, image.rowStride(), static_cast<int>(image.cols),
                                    static_cast<int>(image.rows)};
      status = skinmark::skinRegions(rows, found, options);
    } else if (image.empty()) {
      status = skinmark::skinRegions(cv::Mat(), found, options);
    } else {
      cv::Mat skin(static_cast<int>(image.rows), static_cast<int>(image.cols), CV_8UC1);
      status = skinmark::skinMask(image.pixelRows(order), skin.data, skin.step, threads);
      if (status) status = skinmark::skinRegions(skin, found, options);
    }
  }
  throwIfFailed(status);
  return pythonFrom(batch::regionsJson(found.regions));
}

// A whole number argument of at least `minimum` (bools refused).
int intArgument(const py::object& value, const char* name, int minimum) {
  if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value)) {
    throw py::type_error(std::string(name) + " must be an int, not " + typeName(value));
  }
  const py::int_ number = value.cast<py::int_>();
  if (number < py::int_(minimum) || number > py::int_(std::numeric_limits<int>::max())) {
    throw py::value_error(std::string(name) + " must be from " + std::to_string(minimum) + " to " +
                          std::to_string(std::numeric_limits<int>::max()));
  }
  return number.cast<int>();
}

// The picture with the boxes of its skin regions covered, as the batch
// tool covers them (io::coverRegions), in a new array.
py::array cover(const py::object& imageObject, const py::object& modeObject,
                const py::object& marginObject, const py::object& blockObject,
                const py::object& colourObject, const py::object& minAreaObject,
                const py::object& orderObject, const py::object& threadsObject) {
  const Order order = orderArgument(orderObject);
  const int threads = threadsArgument(threadsObject);
  skinmark::io::CoverSettings settings;
  if (!py::isinstance<py::str>(modeObject)) {
    throw py::type_error("mode must be a str, not " + typeName(modeObject));
  }
  settings.mode = batch::coverModeNamed(modeObject.cast<std::string>());
  if (settings.mode == skinmark::io::CoverMode::kNone) {
    throw py::value_error("mode must be \"blur\", \"pixelate\" or \"fill\", not " +
                          py::repr(modeObject).cast<std::string>());
  }
  settings.margin = intArgument(marginObject, "margin", 0);
  settings.block = intArgument(blockObject, "block", 1);
  const auto badColour = [&] {
    return py::value_error("colour must be 3 ints from 0 to 255 (R, G, B), not " +
                           py::repr(colourObject).cast<std::string>());
  };
  if (!py::isinstance<py::sequence>(colourObject) || py::isinstance<py::str>(colourObject) ||
      py::len(colourObject) != 3) {
    throw badColour();
  }
  const py::sequence colour = colourObject.cast<py::sequence>();
  for (std::size_t i = 0; i < 3; ++i) {
    const py::object part = colour[i];
    if (!py::isinstance<py::int_>(part) || py::isinstance<py::bool_>(part) ||
        part.cast<py::int_>() < py::int_(0) || part.cast<py::int_>() > py::int_(255)) {
      throw badColour();
    }
    settings.colourBgr[2 - i] = part.cast<std::uint8_t>();
  }
  skinmark::io::FrameRegions found;
  found.options.minArea = static_cast<std::uint64_t>(intArgument(minAreaObject, "min_area", 1));
  const Pixels image = imageArgument(imageObject, "image");
  const Pixels out = freshLike(image);
  py::module_::import("numpy").attr("copyto")(out.array, image.array);
  if (image.empty()) return out.array;
  Status status;
  {
    py::gil_scoped_release unlocked;
    std::vector<cv::Rect> covered;
    std::uint64_t skin = 0;
    cv::Mat pixels = out.mat();
    if (pixels.channels() == 3 && order == Order::kBgr) {
      status = skinmark::io::coverRegions(pixels, settings, threads, skin, found, covered);
    } else {
      // The library covers BGR pictures: the colour channels go through
      // a BGR copy, and alpha stays as it was.
      const std::vector<int> toBgr = order == Order::kBgr ? std::vector<int>{0, 0, 1, 1, 2, 2}
                                                          : std::vector<int>{0, 2, 1, 1, 2, 0};
      cv::Mat bgr(pixels.rows, pixels.cols, CV_8UC3);
      cv::mixChannels(&pixels, 1, &bgr, 1, toBgr.data(), 3);
      status = skinmark::io::coverRegions(bgr, settings, threads, skin, found, covered);
      if (status) cv::mixChannels(&bgr, 1, &pixels, 1, toBgr.data(), 3);
    }
  }
  throwIfFailed(status);
  return out.array;
}

void checkChannels(int r, int g, int b) {
  for (int c : {r, g, b}) {
    if (c < 0 || c > 255) throw py::value_error("r, g and b must be in 0..255");
  }
}

py::tuple hsv(int r, int g, int b) {
  checkChannels(r, g, b);
  int h = 0;
  int s = 0;
  int v = 0;
  skinmark::rgbToHsv(r, g, b, &h, &s, &v);
  return py::make_tuple(h, s, v);
}

bool isSkin(int r, int g, int b, const py::object& ruleObject) {
  checkChannels(r, g, b);
  return skinmark::isSkinColour(r, g, b, ruleArgument(ruleObject));
}

// The command line's `explain --json` object, keys in its order.
py::dict explain(int r, int g, int b, const py::object& ruleObject) {
  checkChannels(r, g, b);
  const skinmark::ColourVerdict verdict =
      skinmark::explainColour(r, g, b, ruleArgument(ruleObject));
  py::list fails;
  if (verdict.hueFails) fails.append("hue");
  if (verdict.saturationFails) fails.append("saturation");
  if (verdict.valueFails) fails.append("value");
  py::dict result;
  result["r"] = r;
  result["g"] = g;
  result["b"] = b;
  result["h"] = verdict.h;
  result["s"] = verdict.s;
  result["v"] = verdict.v;
  result["skin"] = verdict.skin();
  result["fails"] = fails;
  return result;
}

// `picture` with its first and third channels swapped (BGR <-> RGB), the
// fourth, if any, kept.
cv::Mat channelsSwapped(const cv::Mat& picture) {
  cv::Mat swapped(picture.size(), picture.type());
  const std::vector<int> fromTo = picture.channels() == 3
                                      ? std::vector<int>{0, 2, 1, 1, 2, 0}
                                      : std::vector<int>{0, 2, 1, 1, 2, 0, 3, 3};
  cv::mixChannels(&picture, 1, &swapped, 1, fromTo.data(), fromTo.size() / 2);
  return swapped;
}

py::array readPicture(const py::object& pathObject, const py::object& orderObject,
                      std::uint64_t maxPixels, const py::object& acceptDamagedObject,
                      const py::object& keepAlphaObject) {
  const Order order = orderArgument(orderObject);
  const bool acceptDamaged = flagArgument(acceptDamagedObject, "accept_damaged");
  const bool keepAlpha = flagArgument(keepAlphaObject, "keep_alpha");
  const std::string path = pathArgument(pathObject);
  auto picture = std::make_unique<cv::Mat>();
  skinmark::io::PictureReadOptions options;
  options.maxPixels = maxPixels;
  options.acceptDamaged = acceptDamaged;
  options.keepAlpha = keepAlpha;
  std::vector<std::string> warnings;
  Status status;
  {
    py::gil_scoped_release unlocked;
    status = skinmark::io::readPicture(path, options, *picture, warnings);
    if (status && order == Order::kRgb) *picture = channelsSwapped(*picture);
  }
  if (!status) raiseFileError(path, status.reason());
  // What the batch tool reports as warnings (accepted damage, pages left
  // out) the caller hears as Python warnings, worded as the tool words them.
  const py::object warn = py::module_::import("warnings").attr("warn");
  for (const std::string& warning : warnings) {
    warn(fsDecoded(path) + py::str(": " + warning));
  }
  // The array borrows the decoded pixels; the capsule frees them with it.
  cv::Mat* owned = picture.release();
  py::capsule base(owned, [](void* p) { delete static_cast<cv::Mat*>(p); });
  const auto channels = static_cast<py::ssize_t>(owned->channels());
  return py::array_t<std::uint8_t>(
      {static_cast<py::ssize_t>(owned->rows), static_cast<py::ssize_t>(owned->cols), channels},
      {static_cast<py::ssize_t>(owned->step[0]), channels, py::ssize_t{1}}, owned->data, base);
}

// The quality of write(): the batch tool's --jpeg-quality or --webp-quality,
// with its range, by the output's format.
void setQuality(const py::object& quality, batch::BatchSettings& options) {
  if (quality.is_none()) return;
  const bool jpeg = options.format == "jpg";
  if (!jpeg && options.format != "webp") {
    throw py::value_error(
        "quality is taken for JPEG (.jpg, .jpeg) and WebP (.webp) files only, not " +
        (options.format.empty() ? std::string("a name without an extension")
                                : "." + options.format));
  }
  if (!py::isinstance<py::int_>(quality) || py::isinstance<py::bool_>(quality)) {
    throw py::type_error("quality must be an int, not " +
                         py::str(py::type::of(quality).attr("__name__")).cast<std::string>());
  }
  const batch::OptionRow& row =
      batch::optionRow(jpeg ? batch::Option::kJpegQuality : batch::Option::kWebpQuality);
  const long long value = quality.cast<long long>();
  if (value < row.minimum || value > row.maximum) {
    throw py::value_error(std::string("quality for ") + (jpeg ? "JPEG" : "WebP") + " must be in " +
                          std::to_string(row.minimum) + ".." + std::to_string(row.maximum) +
                          " (as " + row.longName + "), not " + std::to_string(value));
  }
  (jpeg ? options.jpegQuality : options.webpQuality) = static_cast<int>(value);
}

void writePicture(const py::object& pathObject, const py::object& imageObject,
                  const py::object& orderObject, const py::object& forceObject,
                  const py::object& quality) {
  const Order order = orderArgument(orderObject);
  const bool force = flagArgument(forceObject, "force");
  const std::string path = pathArgument(pathObject);
  const Pixels pixels = packedPixels(imageArgument(imageObject, "image", true));
  // No picture format holds a picture without pixels.
  if (pixels.empty()) {
    throw py::value_error("image has no pixels (shape " +
                          py::str(py::getattr(pixels.array, "shape")).cast<std::string>() +
                          "), so there is no picture to write");
  }
  batch::BatchSettings options = batch::defaultSettings();
  std::string extension;
  if (const std::size_t dot = path.find_last_of("./"); dot != std::string::npos && path[dot] == '.')
    extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // .jpeg is JPEG too, written as the tool writes its .jpg outputs.
  options.format = extension == "jpeg" ? "jpg" : extension;
  setQuality(quality, options);
  const std::vector<int> params = batch::pictureWriteParams(options);
  Status status;
  {
    py::gil_scoped_release unlocked;
    const cv::Mat picture = pixels.mat();
    status = skinmark::io::writePictureAtomically(
        path, order == Order::kRgb && pixels.channels > 1 ? channelsSwapped(picture) : picture,
        params, force);
  }
  if (!status) {
    raiseFileError(
        path, batch::withHint(status.reason(), batch::hintFor(status), batch::Surface::kPython));
  }
}

batch::JobSettings jobSettings(int threads) {
  batch::JobSettings settings;
  settings.kernelThreads = threads;
  return settings;
}

// The extension of `path`, lowered, without its dot; empty when it has none.
std::string extensionOf(const std::string& path) {
  std::string extension;
  if (const std::size_t dot = path.find_last_of("./"); dot != std::string::npos && path[dot] == '.')
    extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// The batch option mark_file's `quality` stands for at `output`: the
// tool's --jpeg-quality or --webp-quality for those pictures, its
// --video-quality for H.264 video, the one codec it sets. The value goes
// through the option's own check, in its words.
void setFileQuality(const py::object& quality, const std::string& output,
                    const batch::BatchSettings& options, bool videoCodecGiven,
                    batch::OptionSettings& settings) {
  if (quality.is_none()) return;
  if (!py::isinstance<py::int_>(quality) || py::isinstance<py::bool_>(quality)) {
    throw py::type_error("quality must be an int, not " + typeName(quality));
  }
  const std::string extension = extensionOf(output);
  // The codec processFile writes: the one given, else the container's.
  skinmark::io::VideoCodec codec = options.videoCodec;
  const bool video = skinmark::io::videoCodecOfOutput(output, codec).ok();
  if (videoCodecGiven) codec = options.videoCodec;
  if (options.mask) codec = skinmark::io::VideoCodec::kFfv1;
  batch::Option option = batch::Option::kVideoQuality;
  if (extension == "jpg" || extension == "jpeg") {
    option = batch::Option::kJpegQuality;
  } else if (extension == "webp") {
    option = batch::Option::kWebpQuality;
  } else if (!video || codec != skinmark::io::VideoCodec::kAvc1) {
    throw py::value_error(
        "quality is taken for JPEG (.jpg, .jpeg) and WebP (.webp) pictures and H.264 video "
        "(video_codec=\"avc1\") only, not " +
        (video ? std::string(skinmark::io::videoCodecEntry(codec).name) +
                     (options.mask ? " video (masks are ffv1)" : " video")
         : extension.empty() ? std::string("a name without an extension")
                             : "." + extension));
  }
  if (Status s = batch::applyOption(option, py::str(quality).cast<std::string>(), settings); !s) {
    raiseValueError("quality: " + s.reason());
  }
}

py::object markFile(const py::object& inputObject, const py::object& outputObject,
                    const py::object& maskObject, const py::object& forceObject,
                    const py::object& stripObject, const py::object& threadsObject,
                    const py::object& skipExisting, const py::object& acceptDamaged,
                    const py::object& videoCodec, const py::object& quality,
                    const py::object& regionsObject, const py::object& minRegionArea,
                    const py::object& maxRegions, const py::object& ruleObject) {
  const bool mask = flagArgument(maskObject, "mask");
  const bool force = flagArgument(forceObject, "force");
  const bool strip = flagArgument(stripObject, "strip");
  const int threads = threadsArgument(threadsObject);
  const std::string input = pathArgument(inputObject);
  const std::string output = pathArgument(outputObject);
  batch::prepareLibraries();
  // The batch options, read and checked by the batch tool's option table.
  py::dict values;
  values["mask"] = mask;
  values["force"] = force;
  values["strip"] = strip;
  values["skip_existing"] = skipExisting;
  values["accept_damaged"] = acceptDamaged;
  values["video_codec"] = videoCodec;
  values["regions"] = regionsObject;
  values["min_region_area"] = minRegionArea;
  values["max_regions"] = maxRegions;
  ReadOptions read = readOptions(values, nullptr);
  setFileQuality(quality, output, read.settings.batch, !videoCodec.is_none(), read.settings);
  read.settings.batch.rule = ruleArgument(ruleObject);
  const batch::BatchSettings& options = read.settings.batch;
  batch::ItemResult result;
  {
    py::gil_scoped_release unlocked;
    result =
        batch::processFile(input, output, options, jobSettings(threads), !videoCodec.is_none());
  }
  if (!result.error.ok()) {
    raiseFileError(result.errorPath,
                   batch::withHint(result.error.reason(), result.hint, batch::Surface::kPython));
  }
  return resultObject(result, batch::Surface::kPython);
}

// ---- The steps of a run, for skinmark.dask. Planned items and results
// cross process boundaries as the engine's JSON objects in Python form
// (dicts of str, int, float, bool, None and lists), which pickle.

// What a run's search found besides files (empty folders, files of formats
// not read), printed after the run as the command line prints it.
class RunNotes {
 public:
  explicit RunNotes(batch::DiscoveryNotes notes) { summary_.notes = std::move(notes); }
  void print(bool recursive, bool quiet) const {
    console::printClosingNotes(summary_, recursive, quiet, batch::Surface::kDaskCommandLine);
  }

 private:
  batch::BatchSummary summary_;
};

// (planned items, notes). The output folder is made first; when that fails,
// nothing is planned and SkinmarkError names the folder, as the batch tool
// refuses such a run before it starts.
py::tuple planRun(const std::vector<py::object>& inputObjects, const py::dict& settings,
                  const std::string& surfaceName) {
  const batch::Surface surface = surfaceArgument(surfaceName);
  batch::BatchSettings options = runSettings(settings);
  for (const py::object& input : inputObjects) options.inputs.push_back(pathArgument(input));
  if (Status s = batch::checkInputs(options, surface); !s) {
    raiseValueError(batch::optionName(batch::Option::kInputs, surface) + ": " + s.reason());
  }
  batch::prepareLibraries();
  std::vector<batch::PlannedItem> planned;
  batch::DiscoveryNotes notes;
  Status root;
  {
    py::gil_scoped_release unlocked;
    root = batch::makeOutputRoot(options.outputDir, surface);
    if (root) {
      planned = batch::planBatch(options, &notes);
      batch::refuseExistingOutputs(planned, options);
    }
  }
  if (!root) raiseFileError(options.outputDir, root.reason());
  py::list items;
  for (const batch::PlannedItem& item : planned) items.append(pythonFrom(batch::toJson(item)));
  return py::make_tuple(items, RunNotes(std::move(notes)));
}

// Runs one planned item, planned in the working folder `folder`; its output
// may be replaced (refuseExistingOutputs kept the outputs that existed
// before the run), but for --skip-existing, which refuses nothing: then an
// existing output is left alone here, as the batch tool does (a task run
// again after its worker was lost finds its own output so, and reports it
// skipped).
py::object runPlanned(const py::object& plannedObject, std::size_t index, const py::dict& settings,
                      int threads, const py::object& folderObject, const std::string& surfaceName) {
  const batch::Surface surface = surfaceArgument(surfaceName);
  const batch::PlannedItem planned = plannedFrom(plannedObject);
  const std::string folder = pathArgument(folderObject);
  batch::BatchSettings options = runSettings(settings);
  options.force = options.force || !options.skipExisting;
  batch::prepareLibraries();
  batch::ItemResult result;
  {
    py::gil_scoped_release unlocked;
    result =
        batch::processPlannedIn(folder, planned, index, options, jobSettings(threads), nullptr);
  }
  return resultObject(result, surface);
}

py::object failedPlanned(const py::object& plannedObject, const std::string& reason,
                         const std::string& surfaceName) {
  const batch::Surface surface = surfaceArgument(surfaceName);
  return resultObject(batch::failedResult(plannedFrom(plannedObject), 0, Status::error(reason)),
                      surface);
}

std::vector<py::bytes> temporaryFiles(const std::vector<py::object>& outputObjects) {
  std::vector<std::string> outputs;
  for (const py::object& output : outputObjects) outputs.push_back(pathArgument(output));
  std::vector<std::string> found;
  {
    py::gil_scoped_release unlocked;
    found = batch::temporaryFilesOf(outputs);
  }
  return {found.begin(), found.end()};
}

// The command line's console: errors on stderr with its prefix, JSON lines
// in input order on stdout, a progress bar on stderr when asked. Without
// `messages`, the bar alone (mark_files returns the errors).
class Reporter {
 public:
  Reporter(bool json, bool progressBar, bool messages)
      : console_(json, progressBar, batch::Surface::kDaskCommandLine, messages) {}
  void started(std::size_t items) { console_.started(items); }
  void finished(std::size_t index, const py::object& result) {
    console_.finished(resultFrom(result, index));
  }
  void close() { console_.close(); }

 private:
  console::ConsoleReporter console_;
};

// SkinmarkError is an OSError, so that file conditions are caught as
// Python's own are: a reason that is a system condition sets errno,
// strerror and filename, and is raised as the subclass that is also that
// errno's OSError (SkinmarkFileNotFoundError is a FileNotFoundError). str()
// stays "<path>: <reason>", the batch tool's wording. Written in Python, as
// OSError's subclasses are.
constexpr const char* kErrorClasses = R"(
import errno as _errno

class SkinmarkError(OSError):
    """A file could not be read, marked or written.

    `path` names the file the reason is about (None when the reason
    concerns no file) and `reason` says what happened. When the reason is
    a system condition (a missing file, a permission refused, ...), errno,
    strerror and filename are set as for Python's own OSError, and the
    error is also that condition's OSError subclass: a missing file is a
    FileNotFoundError.
    """

    path = None
    reason = ""

    def __str__(self):
        return str(self.args[0]) if self.args else ""

    def __reduce__(self):
        state = dict(self.__dict__, errno=self.errno, strerror=self.strerror,
                     filename=self.filename)
        return type(self), self.args[:1], state


_classes = {}
for _base, _numbers in ((FileNotFoundError, (_errno.ENOENT,)),
                        (PermissionError, (_errno.EACCES, _errno.EPERM)),
                        (FileExistsError, (_errno.EEXIST,)),
                        (IsADirectoryError, (_errno.EISDIR,)),
                        (NotADirectoryError, (_errno.ENOTDIR,))):
    _name = "Skinmark" + _base.__name__
    _class = type(_name, (SkinmarkError, _base),
                  {"__doc__": "A SkinmarkError that is also a %s." % _base.__name__,
                   "__module__": "skinmark"})
    globals()[_name] = _class
    for _number in _numbers:
        _classes[_number] = _class
)";

void defineErrors(py::module_& m) {
  py::dict scope;
  scope["__builtins__"] = py::module_::import("builtins");
  scope["__name__"] = "skinmark";
  py::exec(kErrorClasses, scope);
  gSkinmarkError = py::object(scope["SkinmarkError"]).release();
  gErrorClassOf = py::object(scope["_classes"]).release();
  m.attr("SkinmarkError") = gSkinmarkError;
  for (const auto& [number, type] : py::reinterpret_borrow<py::dict>(gErrorClassOf)) {
    m.attr(type.attr("__name__")) = type;
  }
}

constexpr const char* kOrderDoc =
    "order: \"bgr\" (OpenCV's arrays, the default) or \"rgb\" (Pillow's,\n"
    "imageio's).";
constexpr const char* kRuleDoc =
    "\nrule: the skinmark.Rule to judge by; None (the default) for\n"
    "skinmark.DEFAULT_RULE.";

}  // namespace

PYBIND11_MODULE(_skinmark, m) {
  m.doc() = "Skin-colour marking of numpy arrays and picture files.";
  // Each docstring starts with its own signature, written for readers.
  py::options options;
  options.disable_function_signatures();
  m.attr("__version__") = SKINMARK_VERSION;
  // A SKINMARK_KERNEL that names no kernel this CPU runs is refused at import,
  // in the command line's words, rather than marking with another kernel.
  m.def("_kernel_environment_error", []() -> py::object {
    const Status status = skinmark::kernelEnvironmentStatus();
    if (status) return py::none();
    return py::str("SKINMARK_KERNEL: " + status.reason());
  });

  defineErrors(m);

  m.def("mark", &mark, py::arg("image"), py::kw_only(), py::arg("out") = py::none(),
        py::arg("order") = "bgr", py::arg("threads") = 0, py::arg("rule") = py::none(),
        (std::string("mark(image, *, out=None, order=\"bgr\", threads=0, rule=None) -> "
                     "numpy.ndarray\n\n"
                     "Returns the marked picture: skin pixels keep their colour, every other\n"
                     "pixel becomes pure blue.\n\n"
                     "image: uint8 array of shape HxWx3 or HxWx4 (alpha is kept), any strides.\n"
                     "out: an array of the same shape to write into (it may be `image` itself);\n"
                     "by "
                     "default a new array.\n") +
         kOrderDoc + "\nthreads: 0 for the library's default, n > 0 for at most n threads." +
         kRuleDoc +
         "\n\n"
         "The GIL is released while the picture is marked.")
            .c_str());
  m.def("mask", &mask, py::arg("image"), py::kw_only(), py::arg("order") = "bgr",
        py::arg("threads") = 0, py::arg("rule") = py::none(),
        (std::string("mask(image, *, order=\"bgr\", threads=0, rule=None) -> numpy.ndarray\n\n"
                     "Returns an HxW uint8 array: 255 for skin pixels, 0 for the others.\n") +
         kOrderDoc + kRuleDoc)
            .c_str());
  m.def("count", &count, py::arg("image"), py::kw_only(), py::arg("order") = "bgr",
        py::arg("threads") = 0, py::arg("rule") = py::none(),
        (std::string("count(image, *, order=\"bgr\", threads=0, rule=None) -> int\n\n"
                     "Returns the number of skin pixels.\n") +
         kOrderDoc + kRuleDoc)
            .c_str());
  m.def("regions", &regions, py::arg("image"), py::kw_only(), py::arg("order") = "bgr",
        py::arg("min_area") = 1, py::arg("max_regions") = py::none(), py::arg("threads") = 0,
        (std::string("regions(image, *, order=\"bgr\", min_area=1, max_regions=None, threads=0)\n"
                     "    -> list\n\n"
                     "Returns the skin regions (8-connected) as a list of dicts with the keys\n"
                     "of the batch tool's JSON: x, y, width, height (the bounding box), area\n"
                     "(pixels), cx, cy (the centroid), largest first, equal areas by top then\n"
                     "left. Regions of fewer than min_area pixels are left out; at most\n"
                     "max_regions are listed (None: all).\n\n"
                     "image: uint8 array of shape HxWx3 or HxWx4, or an HxW mask (nonzero =\n"
                     "skin, as mask() returns), any strides.\n") +
         kOrderDoc +
         "\nthreads: for the mask of an image, as mark() takes it.\n\n"
         "The GIL is released during the work.")
            .c_str());
  m.def("cover", &cover, py::arg("image"), py::kw_only(), py::arg("mode") = "blur",
        py::arg("margin") = 0, py::arg("block") = 16, py::arg("colour") = py::make_tuple(0, 0, 0),
        py::arg("min_area") = 1, py::arg("order") = "bgr", py::arg("threads") = 0,
        (std::string("cover(image, *, mode=\"blur\", margin=0, block=16, colour=(0, 0, 0),\n"
                     "      min_area=1, order=\"bgr\", threads=0) -> numpy.ndarray\n\n"
                     "Returns a new picture with the box of every skin region of at least\n"
                     "min_area pixels covered, as skinmark --cover covers it; every other\n"
                     "pixel is the image's.\n\n"
                     "mode: \"blur\", \"pixelate\" (blocks of block x block pixels) or \"fill\"\n"
                     "(colour, as R, G, B whatever the order).\n"
                     "margin: pixels each box grows by on every side, clipped to the picture.\n"
                     "image: uint8 array of shape HxWx3 or HxWx4 (alpha is kept), any strides.\n") +
         kOrderDoc +
         "\nthreads: for the mask, as mark() takes it.\n\n"
         "The GIL is released during the work.")
            .c_str());
  m.def("hsv", &hsv, py::arg("r"), py::arg("g"), py::arg("b"),
        "hsv(r, g, b) -> (h, s, v)\n\n"
        "The integer hue (0..359), saturation and value (0..255) the skin rule\n"
        "judges, for channels in 0..255.");
  m.def("is_skin", &isSkin, py::arg("r"), py::arg("g"), py::arg("b"), py::kw_only(),
        py::arg("rule") = py::none(),
        "is_skin(r, g, b, *, rule=None) -> bool\n\nWhether the colour passes the skin rule "
        "(or `rule`).");
  m.def("explain", &explain, py::arg("r"), py::arg("g"), py::arg("b"), py::kw_only(),
        py::arg("rule") = py::none(),
        "explain(r, g, b, *, rule=None) -> dict\n\n"
        "Why the colour is or is not skin by the default rule (or `rule`), as\n"
        "`skinmark explain --json` gives it: {\"r\", \"g\", \"b\", \"h\", \"s\", \"v\",\n"
        "\"skin\", \"fails\"}, `fails` listing \"hue\", \"saturation\" and \"value\".");
  m.def("_check_rule", &checkRule, py::arg("hue"), py::arg("saturation"), py::arg("value"));
  m.def("_rule_from_text", &ruleFromText, py::arg("text"));
  m.attr("_DEFAULT_RANGES") =
      py::make_tuple(py::make_tuple(skinmark::kHueLow, skinmark::kHueHigh),
                     py::make_tuple(skinmark::kSaturationLow, skinmark::kSaturationHigh),
                     py::make_tuple(skinmark::kValueLow, skinmark::kValueHigh));
  m.def("read", &readPicture, py::arg("path"), py::kw_only(), py::arg("order") = "bgr",
        py::arg("max_pixels") = skinmark::io::kDefaultMaxPixels, py::arg("accept_damaged") = false,
        py::arg("keep_alpha") = false,
        (std::string("read(path, *, order=\"bgr\", max_pixels=250000000, accept_damaged=False,"
                     " keep_alpha=False) -> numpy.ndarray\n\n"
                     "Decodes a picture file as the batch tool does (grey, paletted, alpha\n"
                     "and 16-bit files become 8-bit colour) into an HxWx3 uint8 array.\n"
                     "With keep_alpha=True a PNG, WebP or TIFF with an alpha channel (or a\n"
                     "PNG's tRNS) comes as HxWx4, alpha last, as\n"
                     "cv2.imread(path, cv2.IMREAD_UNCHANGED) reads it; others as HxWx3.\n"
                     "Raises SkinmarkError for a missing, damaged or unknown file, or one\n"
                     "declaring more than max_pixels pixels. With accept_damaged=True a\n"
                     "damaged picture that still decodes is read as it decodes, as with\n"
                     "the batch tool's --accept-damaged, and the damage is a UserWarning.\n") +
         kOrderDoc)
            .c_str());
  m.def("write", &writePicture, py::arg("path"), py::arg("image"), py::kw_only(),
        py::arg("order") = "bgr", py::arg("force") = false, py::arg("quality") = py::none(),
        (std::string("write(path, image, *, order=\"bgr\", force=False, quality=None) -> None\n\n"
                     "Encodes the picture by the extension of path, as the batch tool does,\n"
                     "and puts it in place atomically: no partial file is ever seen. An\n"
                     "existing file is kept (SkinmarkError) unless force. quality is the\n"
                     "tool's --jpeg-quality (0..100, default 95) for .jpg and .jpeg, or its\n"
                     "--webp-quality (1..100 lossy, 101 lossless, the default) for .webp;\n"
                     "other formats take none (ValueError).\n") +
         kOrderDoc)
            .c_str());
  m.def("mark_file", &markFile, py::arg("input"), py::arg("output"), py::kw_only(),
        py::arg("mask") = false, py::arg("force") = false, py::arg("strip") = false,
        py::arg("threads") = 0, py::arg("skip_existing") = false, py::arg("accept_damaged") = false,
        py::arg("video_codec") = py::none(), py::arg("quality") = py::none(),
        py::arg("regions") = false, py::arg("min_region_area") = py::none(),
        py::arg("max_regions") = py::none(), py::arg("rule") = py::none(),
        "mark_file(input, output, *, mask=False, force=False, strip=False, threads=0,\n"
        "          skip_existing=False, accept_damaged=False, video_codec=None,\n"
        "          quality=None, regions=False, min_region_area=None,\n"
        "          max_regions=None, rule=None) -> dict\n\n"
        "Reads a picture or video, marks it (or writes its mask) and writes output\n"
        "atomically, with the batch tool's rules: the output may not be the input,\n"
        "an existing output is kept unless force (or left alone, reported\n"
        "skipped, with skip_existing), pictures are encoded by the output's\n"
        "extension and videos go to .mkv or .mov (FFV1) or .mp4 (MPEG-4 Visual,\n"
        "or H.264 with video_codec=\"avc1\"). The output is written where it is\n"
        "named or refused, never renamed. accept_damaged, video_codec and quality\n"
        "are the tool's --accept-damaged, --video-codec and, by the output,\n"
        "--jpeg-quality, --webp-quality or --video-quality (H.264 only), with\n"
        "their checks (ValueError). A picture's ICC profile and EXIF are kept as\n"
        "the batch tool keeps them, unless strip. regions, min_region_area and\n"
        "max_regions are the tool's --regions, --min-region-area and\n"
        "--max-regions (the last two only with regions=True).\n\n"
        "Returns the result as the batch tool's JSON line gives it, as a dict:\n"
        "input, output, width, height, skin_pixels, skin_ratio, frames (videos),\n"
        "warnings (when there are some), with regions also regions and\n"
        "region_count (pictures) or regions_file (videos); paths as os.fsdecode\n"
        "gives them. Raises\n"
        "SkinmarkError with the reason on failure.");

  m.def("_plan_run", &planRun, py::arg("inputs"), py::arg("settings"), py::arg("surface"));
  m.def("_process_planned", &runPlanned, py::arg("item"), py::arg("index"), py::arg("settings"),
        py::arg("threads"), py::arg("folder"), py::arg("surface"));
  m.def("_failed_result", &failedPlanned, py::arg("item"), py::arg("reason"), py::arg("surface"));
  m.def("_temporary_files", &temporaryFiles, py::arg("outputs"));
  py::class_<RunNotes>(m, "_RunNotes")
      .def("print", &RunNotes::print, py::arg("recursive"), py::arg("quiet"));
  py::class_<Reporter>(m, "_Reporter")
      .def(py::init<bool, bool, bool>(), py::arg("json"), py::arg("progress_bar"),
           py::arg("messages") = true)
      .def("started", &Reporter::started, py::arg("items"))
      .def("finished", &Reporter::finished, py::arg("index"), py::arg("result"))
      .def("close", &Reporter::close);
  // Paths and reasons in any encoding, as str (os.fsdecode's) or bytes.
  m.def(
      "_print_error",
      [](const py::object& path, const py::object& reason) {
        console::printError(pathArgument(path), pathArgument(reason));
      },
      py::arg("path"), py::arg("reason"));
  m.def(
      "_print_warning",
      [](const py::object& subject, const py::object& text) {
        console::printWarning(pathArgument(subject), pathArgument(text));
      },
      py::arg("subject"), py::arg("text"));
  // The closing line of an interrupted run, as the batch tool prints it.
  m.def(
      "_print_interruption",
      [](int signal, std::size_t items, std::size_t finished, std::size_t notDone) {
        batch::BatchSummary summary;
        summary.signal = signal;
        summary.items = items;
        summary.done = finished;
        summary.notDone = notDone;
        console::printInterruption(summary);
      },
      py::arg("signal"), py::arg("items"), py::arg("finished"), py::arg("not_done"));
  m.attr("_NOT_DONE") = batch::kNotDoneText;
  // Standard output as the batch tool keeps it: guarded when closed, and
  // its loss reported at the end (the reason, or None when all went out).
  m.def("_guard_standard_streams", &skinmark::io::guardStandardStreams);
  m.def("_finish_standard_output", []() -> py::object {
    const Status s = skinmark::io::finishStandardOutput();
    return s ? py::object(py::none()) : py::object(py::str(s.reason()));
  });
  defineOptionTable(m);
}

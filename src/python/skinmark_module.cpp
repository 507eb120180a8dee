// The `skinmark._skinmark` extension: numpy arrays and files handed to the
// library's own functions. Pixel rules, limits, file checks and error
// wording all stay in the library; this file only maps arrays onto cv::Mat
// and Status onto Python exceptions.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "batch/library_setup.h"
#include "batch/options.h"
#include "batch/plan.h"
#include "batch/result.h"
#include "console/console.h"
#include "console/exit_status.h"
#include "io/picture_io.h"
#include "skinmark/kernels.h"
#include "skinmark/rule.h"

namespace py = pybind11;

namespace {

using skinmark::Status;
namespace batch = skinmark::batch;
namespace console = skinmark::console;

// skinmark.SkinmarkError, made at import; never freed (the module is never
// unloaded).
PyObject* gSkinmarkError = nullptr;

// Paths cross as bytes, so that names in any encoding reach the file system
// unchanged: str and os.PathLike go through os.fsencode, as open() does.
std::string pathArgument(const py::object& path) {
  const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  return std::string(encoded);
}

py::object pathObject(const std::string& path) {
  return py::module_::import("os").attr("fsdecode")(py::bytes(path));
}

[[noreturn]] void raiseFileError(const std::string& path, const std::string& reason) {
  const py::object decodedPath = pathObject(path);
  const std::string text =
      path.empty() ? reason : py::str(decodedPath).cast<std::string>() + ": " + reason;
  py::object error = py::reinterpret_borrow<py::object>(gSkinmarkError)(text);
  error.attr("path") = path.empty() ? py::none() : decodedPath;
  error.attr("reason") = reason;
  PyErr_SetObject(gSkinmarkError, error.ptr());
  throw py::error_already_set();
}

// Failures of the kernels on arrays this module built (a negative thread
// count, say) are argument errors.
void throwIfFailed(const Status& status) {
  if (!status) throw py::value_error(status.reason());
}

enum class Order { kBgr, kRgb };

Order orderArgument(const std::string& order) {
  if (order == "bgr") return Order::kBgr;
  if (order == "rgb") return Order::kRgb;
  throw py::value_error("order must be \"bgr\" or \"rgb\", not \"" + order + "\"");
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

  // cv::Mat takes a positive row step and packed pixels.
  bool matViewable() const {
    if (strides[2] != 1 || strides[1] != channels) return false;
    return rows <= 1 || strides[0] >= cols * channels;
  }

  cv::Mat mat() const {
    const std::size_t step = rows <= 1 ? static_cast<std::size_t>(cols * channels)
                                       : static_cast<std::size_t>(strides[0]);
    return cv::Mat(static_cast<int>(rows), static_cast<int>(cols), CV_8UC(int(channels)), data,
                   step);
  }

  // The bytes the array may touch, as [low, high).
  std::pair<const std::uint8_t*, const std::uint8_t*> extent() const {
    const std::uint8_t* low = data;
    const std::uint8_t* high = data + 1;
    const py::ssize_t shape[3] = {rows, cols, channels};
    for (int k = 0; k < 3; ++k) {
      const py::ssize_t reach = strides[k] * (shape[k] - 1);
      (reach < 0 ? low : high) += reach;
    }
    return {low, high};
  }
};

Pixels imageArgument(const py::object& object, const char* name) {
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(std::string(name) + " must be a numpy array, not " +
                         py::str(py::type::of(object).attr("__name__")).cast<std::string>());
  }
  py::array array = py::reinterpret_borrow<py::array>(object);
  if (array.dtype().kind() != 'u' || array.dtype().itemsize() != 1) {
    throw py::type_error(std::string(name) + " must be of dtype uint8, not " +
                         py::str(array.dtype()).cast<std::string>());
  }
  if (array.ndim() != 3 || (array.shape(2) != 3 && array.shape(2) != 4)) {
    throw py::value_error(std::string(name) + " must have the shape HxWx3 or HxWx4, not " +
                          py::str(py::getattr(array, "shape")).cast<std::string>());
  }
  if (array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX) {
    throw py::value_error(std::string(name) + " is too large");
  }
  Pixels pixels;
  pixels.data = static_cast<std::uint8_t*>(const_cast<void*>(array.data()));
  pixels.rows = array.shape(0);
  pixels.cols = array.shape(1);
  pixels.channels = array.shape(2);
  for (int k = 0; k < 3; ++k) pixels.strides[k] = array.strides(k);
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

// Source channel of each channel of a BGR (then alpha) picture.
std::array<int, 4> channelMap(Order order) {
  return order == Order::kRgb ? std::array<int, 4>{2, 1, 0, 3} : std::array<int, 4>{0, 1, 2, 3};
}

// Copies `src` into a packed picture of `channels` channels, B, G, R (then
// alpha) whatever the order and strides of `src`.
cv::Mat gather(const Pixels& src, Order order, int channels) {
  cv::Mat packed(static_cast<int>(src.rows), static_cast<int>(src.cols), CV_8UC(channels));
  const std::array<int, 4> map = channelMap(order);
  for (py::ssize_t y = 0; y < src.rows; ++y) {
    const std::uint8_t* in = src.data + y * src.strides[0];
    std::uint8_t* out = packed.ptr<std::uint8_t>(static_cast<int>(y));
    for (py::ssize_t x = 0; x < src.cols; ++x) {
      const std::uint8_t* pixel = in + x * src.strides[1];
      for (int k = 0; k < channels; ++k) *out++ = pixel[map[k] * src.strides[2]];
    }
  }
  return packed;
}

// The inverse of gather: the first `packed.channels()` channels of `dst`.
void scatter(const cv::Mat& packed, Order order, const Pixels& dst) {
  const std::array<int, 4> map = channelMap(order);
  const int channels = packed.channels();
  for (py::ssize_t y = 0; y < dst.rows; ++y) {
    const std::uint8_t* in = packed.ptr<std::uint8_t>(static_cast<int>(y));
    std::uint8_t* out = dst.data + y * dst.strides[0];
    for (py::ssize_t x = 0; x < dst.cols; ++x) {
      std::uint8_t* pixel = out + x * dst.strides[1];
      for (int k = 0; k < channels; ++k) pixel[map[k] * dst.strides[2]] = *in++;
    }
  }
}

bool sameView(const Pixels& a, const Pixels& b) {
  return a.data == b.data && a.strides == b.strides;
}

bool overlap(const Pixels& a, const Pixels& b) {
  const auto [aLow, aHigh] = a.extent();
  const auto [bLow, bHigh] = b.extent();
  return aLow < bHigh && bLow < aHigh;
}

// The image as the kernels take it: a view when it is BGR with packed
// pixels, otherwise a packed BGR copy.
cv::Mat kernelSource(const Pixels& image, Order order) {
  if (image.channels == 3 && order == Order::kBgr && image.matViewable()) return image.mat();
  return gather(image, order, 3);
}

py::object mark(const py::object& imageObject, const py::object& outObject,
                const std::string& orderName, int threads) {
  const Order order = orderArgument(orderName);
  const Pixels image = imageArgument(imageObject, "image");
  const Pixels out = outObject.is_none() ? freshLike(image) : outputArgument(outObject, image);
  if (image.empty()) return out.array;
  // A view straight into the kernel when both sides can be cv::Mat views
  // and they are the same pixels or none in common (the kernel handles
  // exact aliasing only); otherwise through a packed copy, read whole
  // before anything is written.
  const bool direct = image.channels == 3 && order == Order::kBgr && image.matViewable() &&
                      out.matViewable() && (sameView(image, out) || !overlap(image, out));
  Status status;
  {
    py::gil_scoped_release unlocked;
    if (direct) {
      cv::Mat dst = out.mat();
      status = skinmark::markNonSkin(image.mat(), dst, threads);
    } else {
      cv::Mat alpha;
      if (image.channels == 4) {
        alpha = cv::Mat(static_cast<int>(image.rows), static_cast<int>(image.cols), CV_8UC1);
        for (py::ssize_t y = 0; y < image.rows; ++y) {
          for (py::ssize_t x = 0; x < image.cols; ++x) {
            alpha.at<std::uint8_t>(static_cast<int>(y), static_cast<int>(x)) =
                image.data[y * image.strides[0] + x * image.strides[1] + 3 * image.strides[2]];
          }
        }
      }
      cv::Mat packed = gather(image, order, 3);
      status = skinmark::markNonSkin(packed, packed, threads);
      if (status) {
        scatter(packed, order, out);
        for (py::ssize_t y = 0; y < alpha.rows; ++y) {
          for (py::ssize_t x = 0; x < alpha.cols; ++x) {
            out.data[y * out.strides[0] + x * out.strides[1] + 3 * out.strides[2]] =
                alpha.at<std::uint8_t>(static_cast<int>(y), static_cast<int>(x));
          }
        }
      }
    }
  }
  throwIfFailed(status);
  return out.array;
}

py::array mask(const py::object& imageObject, const std::string& orderName, int threads) {
  const Order order = orderArgument(orderName);
  const Pixels image = imageArgument(imageObject, "image");
  py::array_t<std::uint8_t> result({image.rows, image.cols});
  if (image.empty()) return std::move(result);
  cv::Mat mask(static_cast<int>(image.rows), static_cast<int>(image.cols), CV_8UC1,
               result.mutable_data());
  Status status;
  {
    py::gil_scoped_release unlocked;
    status = skinmark::skinMask(kernelSource(image, order), mask, threads);
  }
  throwIfFailed(status);
  return std::move(result);
}

std::uint64_t count(const py::object& imageObject, const std::string& orderName, int threads) {
  const Order order = orderArgument(orderName);
  const Pixels image = imageArgument(imageObject, "image");
  if (image.empty()) return 0;
  std::uint64_t skin = 0;
  Status status;
  {
    py::gil_scoped_release unlocked;
    status = skinmark::countSkin(kernelSource(image, order), skin, threads);
  }
  throwIfFailed(status);
  return skin;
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

bool isSkin(int r, int g, int b) {
  checkChannels(r, g, b);
  return skinmark::isSkinColour(r, g, b);
}

py::array readPicture(const py::object& pathObject, const std::string& orderName,
                      std::uint64_t maxPixels) {
  const Order order = orderArgument(orderName);
  const std::string path = pathArgument(pathObject);
  auto picture = std::make_unique<cv::Mat>();
  Status status;
  {
    py::gil_scoped_release unlocked;
    status = skinmark::io::readPicture(path, maxPixels, *picture);
    if (status && order == Order::kRgb) {
      for (int y = 0; y < picture->rows; ++y) {
        std::uint8_t* row = picture->ptr<std::uint8_t>(y);
        for (int x = 0; x < picture->cols; ++x) std::swap(row[3 * x], row[3 * x + 2]);
      }
    }
  }
  if (!status) raiseFileError(path, status.reason());
  // The array borrows the decoded pixels; the capsule frees them with it.
  cv::Mat* owned = picture.release();
  py::capsule base(owned, [](void* p) { delete static_cast<cv::Mat*>(p); });
  return py::array_t<std::uint8_t>(
      {static_cast<py::ssize_t>(owned->rows), static_cast<py::ssize_t>(owned->cols),
       py::ssize_t{3}},
      {static_cast<py::ssize_t>(owned->step[0]), py::ssize_t{3}, py::ssize_t{1}}, owned->data,
      base);
}

void writePicture(const py::object& pathObject, const py::object& imageObject,
                  const std::string& orderName, bool force) {
  const Order order = orderArgument(orderName);
  const std::string path = pathArgument(pathObject);
  const Pixels image = imageArgument(imageObject, "image");
  batch::BatchSettings options = batch::defaultSettings();
  std::string extension;
  if (const std::size_t dot = path.find_last_of("./"); dot != std::string::npos && path[dot] == '.')
    extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  options.format = extension;
  const std::vector<int> params = batch::pictureWriteParams(options);
  Status status;
  {
    py::gil_scoped_release unlocked;
    const cv::Mat picture = order == Order::kBgr && image.matViewable()
                                ? image.mat()
                                : gather(image, order, static_cast<int>(image.channels));
    status = skinmark::io::writePictureAtomically(path, picture, params, force);
  }
  if (!status) raiseFileError(path, status.reason());
}

py::object jsonObject(const batch::ItemResult& result) {
  return py::module_::import("json").attr("loads")(batch::jsonLine(result));
}

void prepareLibrariesOnce() {
  static std::once_flag once;
  std::call_once(once, batch::prepareLibraries);
}

batch::JobSettings jobSettings(bool /*countSkin: skin is always counted*/, int threads) {
  batch::JobSettings settings;
  settings.kernelThreads = threads;
  return settings;
}

py::object markFile(const py::object& inputObject, const py::object& outputObject, bool mask,
                    bool force, int threads) {
  const std::string input = pathArgument(inputObject);
  const std::string output = pathArgument(outputObject);
  prepareLibrariesOnce();
  batch::BatchSettings options = batch::defaultSettings();
  options.mask = mask;
  options.force = force;
  batch::ItemResult result;
  {
    py::gil_scoped_release unlocked;
    result = batch::processFile(input, output, options, jobSettings(true, threads));
  }
  if (!result.error.ok()) raiseFileError(result.errorPath, result.error.reason());
  return jsonObject(result);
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
// breaks them), default (text, or None) and choices. Exclusions and
// ranges are batch's to check.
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
    d["help"] = row.help;
    const std::string value = batch::optionDefault(row.option, surface);
    d["default"] = value.empty() || row.machineDefault ? py::object(py::none()) : py::str(value);
    d["choices"] = batch::optionChoices(row.option);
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
      return py::str(value).cast<std::string>();
    case batch::ValueKind::kChoice:
      if (!py::isinstance<py::str>(value)) {
        throw py::type_error(name + " must be a str, not " + typeName(value));
      }
      return value.cast<std::string>();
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
    throw py::value_error(s.reason());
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
  for (const batch::OptionValue& given : read.given) {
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
        checked[row.keyword] = pathObject(text);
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
  if (Status s = batch::checkCommandLine(settings, surface); !s) throw py::value_error(s.reason());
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

// ---- The steps of a run, for skinmark.dask. Items and results cross
// process boundaries as tuples of bytes, str and int, which pickle.

py::tuple plannedTuple(const batch::PlannedItem& p) {
  return py::make_tuple(py::bytes(p.item.input), py::bytes(p.item.relativeOutput),
                        static_cast<int>(p.item.kind), py::bytes(p.output), py::bytes(p.errorPath),
                        p.error.ok() ? py::object(py::none()) : py::str(p.error.reason()));
}

batch::PlannedItem plannedFrom(const py::tuple& t) {
  batch::PlannedItem p;
  p.item.input = t[0].cast<std::string>();
  p.item.relativeOutput = t[1].cast<std::string>();
  p.item.kind = static_cast<batch::MediaKind>(t[2].cast<int>());
  p.output = t[3].cast<std::string>();
  p.errorPath = t[4].cast<std::string>();
  if (!t[5].is_none()) p.error = Status::error(t[5].cast<std::string>());
  p.item.error = p.error;
  return p;
}

py::tuple resultTuple(const batch::ItemResult& r) {
  return py::make_tuple(r.index, py::bytes(r.input), py::bytes(r.output), static_cast<int>(r.kind),
                        py::bytes(r.errorPath),
                        r.error.ok() ? py::object(py::none()) : py::str(r.error.reason()), r.width,
                        r.height, r.frames, r.skinPixels, r.skipped);
}

batch::ItemResult resultFrom(const py::tuple& t) {
  batch::ItemResult r;
  r.index = t[0].cast<std::size_t>();
  r.input = t[1].cast<std::string>();
  r.output = t[2].cast<std::string>();
  r.kind = static_cast<batch::MediaKind>(t[3].cast<int>());
  r.errorPath = t[4].cast<std::string>();
  if (!t[5].is_none()) r.error = Status::error(t[5].cast<std::string>());
  r.width = t[6].cast<int>();
  r.height = t[7].cast<int>();
  r.frames = t[8].cast<std::uint64_t>();
  r.skinPixels = t[9].cast<std::uint64_t>();
  r.skipped = t[10].cast<bool>();
  return r;
}

// What a run's search found besides files (empty folders, files of formats
// not read), printed after the run as the batch tool prints it.
class RunNotes {
 public:
  explicit RunNotes(batch::DiscoveryNotes notes) { summary_.notes = std::move(notes); }
  void print(bool recursive, bool quiet) const {
    console::printClosingNotes(summary_, recursive, quiet);
  }

 private:
  batch::BatchSummary summary_;
};

// (planned items, notes). The output folder is made first; when that fails,
// nothing is planned and SkinmarkError names the folder, as the batch tool
// refuses such a run before it starts.
py::tuple planRun(const std::vector<py::object>& inputObjects, const py::dict& settings) {
  batch::BatchSettings options = runSettings(settings);
  for (const py::object& input : inputObjects) options.inputs.push_back(pathArgument(input));
  prepareLibrariesOnce();
  std::vector<batch::PlannedItem> planned;
  batch::DiscoveryNotes notes;
  Status root;
  {
    py::gil_scoped_release unlocked;
    root = batch::makeOutputRoot(options.outputDir);
    if (root) {
      planned = batch::planBatch(options, &notes);
      batch::refuseExistingOutputs(planned, options);
    }
  }
  if (!root) raiseFileError(options.outputDir, root.reason());
  py::list items;
  for (const batch::PlannedItem& p : planned) items.append(plannedTuple(p));
  return py::make_tuple(items, RunNotes(std::move(notes)));
}

// Runs one planned item; its output may be replaced (refuseExistingOutputs
// kept the outputs that existed before the run), but for --skip-existing,
// which refuses nothing: then an existing output is left alone here, as
// the batch tool does (a task run again after its worker was lost finds its
// own output so, and reports it skipped).
py::tuple runPlanned(const py::tuple& plannedItem, std::size_t index, const py::dict& settings,
                     bool countSkin, int threads) {
  const batch::PlannedItem planned = plannedFrom(plannedItem);
  prepareLibrariesOnce();
  batch::BatchSettings options = runSettings(settings);
  options.force = options.force || !options.skipExisting;
  batch::ItemResult result;
  {
    py::gil_scoped_release unlocked;
    result =
        batch::processPlanned(planned, index, options, jobSettings(countSkin, threads), nullptr);
  }
  return resultTuple(result);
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

// The batch tool's console: errors on stderr with its prefix, JSON lines in
// input order on stdout, a progress bar on stderr when asked.
class Reporter {
 public:
  Reporter(bool json, bool progressBar) : console_(json, progressBar) {}
  void started(std::size_t items) { console_.started(items); }
  void finished(const py::tuple& result) { console_.finished(resultFrom(result)); }
  void close() { console_.close(); }

 private:
  console::ConsoleReporter console_;
};

constexpr const char* kOrderDoc =
    "order: \"bgr\" (OpenCV's arrays, the default) or \"rgb\" (Pillow's,\n"
    "imageio's).";

}  // namespace

PYBIND11_MODULE(_skinmark, m) {
  m.doc() = "Skin-colour marking of numpy arrays and picture files.";
  // Each docstring starts with its own signature, written for readers.
  py::options options;
  options.disable_function_signatures();

  gSkinmarkError =
      PyErr_NewExceptionWithDoc("skinmark.SkinmarkError",
                                "A file could not be read, marked or written.\n\n"
                                "`path` names the file the reason is about (None when the reason\n"
                                "concerns no file) and `reason` says what happened.",
                                nullptr, nullptr);
  if (gSkinmarkError == nullptr) throw py::error_already_set();
  m.attr("SkinmarkError") = py::handle(gSkinmarkError);

  m.def("mark", &mark, py::arg("image"), py::kw_only(), py::arg("out") = py::none(),
        py::arg("order") = "bgr", py::arg("threads") = 0,
        (std::string("mark(image, *, out=None, order=\"bgr\", threads=0) -> numpy.ndarray\n\n"
                     "Returns the marked picture: skin pixels keep their colour, every other\n"
                     "pixel becomes pure blue.\n\n"
                     "image: uint8 array of shape HxWx3 or HxWx4 (alpha is kept), any strides.\n"
                     "out: an array of the same shape to write into (it may be `image` itself);\n"
                     "by "
                     "default a new array.\n") +
         kOrderDoc +
         "\nthreads: 0 for the library's default, n > 0 for at most n threads.\n\n"
         "The GIL is released while the picture is marked.")
            .c_str());
  m.def("mask", &mask, py::arg("image"), py::kw_only(), py::arg("order") = "bgr",
        py::arg("threads") = 0,
        (std::string("mask(image, *, order=\"bgr\", threads=0) -> numpy.ndarray\n\n"
                     "Returns an HxW uint8 array: 255 for skin pixels, 0 for the others.\n") +
         kOrderDoc)
            .c_str());
  m.def("count", &count, py::arg("image"), py::kw_only(), py::arg("order") = "bgr",
        py::arg("threads") = 0,
        (std::string("count(image, *, order=\"bgr\", threads=0) -> int\n\n"
                     "Returns the number of skin pixels.\n") +
         kOrderDoc)
            .c_str());
  m.def("hsv", &hsv, py::arg("r"), py::arg("g"), py::arg("b"),
        "hsv(r, g, b) -> (h, s, v)\n\n"
        "The integer hue (0..359), saturation and value (0..255) the skin rule\n"
        "judges, for channels in 0..255.");
  m.def("is_skin", &isSkin, py::arg("r"), py::arg("g"), py::arg("b"),
        "is_skin(r, g, b) -> bool\n\nWhether the colour passes the skin rule.");
  m.def("read", &readPicture, py::arg("path"), py::kw_only(), py::arg("order") = "bgr",
        py::arg("max_pixels") = skinmark::io::kDefaultMaxPixels,
        (std::string("read(path, *, order=\"bgr\", max_pixels=250000000) -> numpy.ndarray\n\n"
                     "Decodes a picture file as the batch tool does (grey, paletted, alpha\n"
                     "and 16-bit files become 8-bit colour) into an HxWx3 uint8 array.\n"
                     "Raises SkinmarkError for a missing, damaged or unknown file, or one\n"
                     "declaring more than max_pixels pixels.\n") +
         kOrderDoc)
            .c_str());
  m.def("write", &writePicture, py::arg("path"), py::arg("image"), py::kw_only(),
        py::arg("order") = "bgr", py::arg("force") = false,
        (std::string("write(path, image, *, order=\"bgr\", force=False) -> None\n\n"
                     "Encodes the picture by the extension of path, as the batch tool does,\n"
                     "and puts it in place atomically: no partial file is ever seen. An\n"
                     "existing file is kept (SkinmarkError) unless force.\n") +
         kOrderDoc)
            .c_str());
  m.def("mark_file", &markFile, py::arg("input"), py::arg("output"), py::kw_only(),
        py::arg("mask") = false, py::arg("force") = false, py::arg("threads") = 0,
        "mark_file(input, output, *, mask=False, force=False, threads=0) -> dict\n\n"
        "Reads a picture or video, marks it (or writes its mask) and writes output\n"
        "atomically, with the batch tool's rules: the output may not be the input,\n"
        "an existing output is kept unless force, pictures are encoded by the\n"
        "output's extension and videos go to .mkv (FFV1) or .mp4.\n\n"
        "Returns the batch tool's JSON line as a dict;\n"
        "raises SkinmarkError with the reason on failure.");

  m.def("_plan_run", &planRun, py::arg("inputs"), py::arg("settings"));
  m.def("_process_planned", &runPlanned, py::arg("item"), py::arg("index"), py::arg("settings"),
        py::arg("count_skin"), py::arg("threads"));
  m.def("_json_line", [](const py::tuple& result) { return batch::jsonLine(resultFrom(result)); });
  m.def("_temporary_files", &temporaryFiles, py::arg("outputs"));
  py::class_<RunNotes>(m, "_RunNotes")
      .def("print", &RunNotes::print, py::arg("recursive"), py::arg("quiet"));
  py::class_<Reporter>(m, "_Reporter")
      .def(py::init<bool, bool>(), py::arg("json"), py::arg("progress_bar"))
      .def("started", &Reporter::started)
      .def("finished", &Reporter::finished)
      .def("close", &Reporter::close);
  m.def("_print_error", &console::printError, py::arg("path"), py::arg("reason"));
  defineOptionTable(m);
}

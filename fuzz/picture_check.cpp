#include "picture_check.h"

#include <algorithm>
#include <opencv2/core.hpp>

#include "io/picture_io.h"
#include "oracle/reference_oracle.h"
#include "skinmark/kernels.h"

namespace skinmark::fuzz {
namespace {

using test::referenceMarked;
using test::referenceMask;
using test::referenceSkinCount;
using test::sameBytes;

constexpr int kKernelCheckPixels = 1 << 16;

// Every fast entry point of the active variant against the reference.
void checkKernel(const std::string& kernel, const cv::Mat& image, const cv::Mat& marked,
                 const cv::Mat& mask, std::uint64_t count, std::vector<std::string>& failures) {
  auto fail = [&](const std::string& what) { failures.push_back(kernel + ": " + what); };

  cv::Mat out;
  if (Status s = markNonSkin(image, out); !s) {
    fail("markNonSkin failed: " + s.reason());
  } else if (!sameBytes(out, marked)) {
    fail("markNonSkin differs from the reference");
  }

  cv::Mat inPlace = image.clone();
  if (Status s = markNonSkin(inPlace, inPlace); !s) {
    fail("markNonSkin in place failed: " + s.reason());
  } else if (!sameBytes(inPlace, marked)) {
    fail("markNonSkin in place differs from the reference");
  }

  // A view that starts one pixel in and keeps the parent's stride, so rows
  // are neither contiguous nor aligned.
  if (image.cols > 1) {
    const cv::Mat view = image(cv::Rect(1, 0, image.cols - 1, image.rows));
    cv::Mat viewOut;
    if (Status s = markNonSkin(view, viewOut); !s) {
      fail("markNonSkin on a view failed: " + s.reason());
    } else if (!sameBytes(viewOut, marked(cv::Rect(1, 0, image.cols - 1, image.rows)))) {
      fail("markNonSkin on a view differs from the reference");
    }
  }

  cv::Mat fastMask;
  if (Status s = skinMask(image, fastMask); !s) {
    fail("skinMask failed: " + s.reason());
  } else if (!sameBytes(fastMask, mask)) {
    fail("skinMask differs from the reference");
  }

  std::uint64_t fastCount = 0;
  if (Status s = countSkin(image, fastCount); !s) {
    fail("countSkin failed: " + s.reason());
  } else if (fastCount != count) {
    fail("countSkin gives " + std::to_string(fastCount) + ", the reference " +
         std::to_string(count));
  }
}

}  // namespace

std::vector<std::string> checkPictureBytes(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> failures;

  std::uint64_t declaredWidth = 0;
  std::uint64_t declaredHeight = 0;
  const bool declared = io::readDeclaredSize(data, size, declaredWidth, declaredHeight).ok();

  // The bytes as an EXIF block, as any decoder may hand them over.
  for (const bool turned : {false, true}) {
    const std::vector<unsigned char> exif = io::keptExif(data, size, turned);
    if (!exif.empty() && exif.size() != size) failures.push_back("keptExif changed the size");
  }

  const std::vector<unsigned char> bytes(data, data + size);
  cv::Mat image;
  io::PictureMetadata metadata;
  io::PictureReadOptions read;
  read.maxPixels = kFuzzMaxPixels;
  read.metadata = &metadata;
  std::vector<std::string> warnings;
  if (!io::decodePicture(bytes, read, image, warnings)) return failures;
  if (metadata.icc.size() > io::kMaxIccBytes || metadata.exif.size() > io::kMaxExifBytes) {
    failures.push_back("kept metadata above its size limit");
  }

  if (image.empty() || image.type() != CV_8UC3) {
    failures.push_back("decoded, but not to a non-empty 8-bit BGR picture");
    return failures;
  }
  const std::uint64_t pixels = image.total();
  if (pixels > kFuzzMaxPixels) {
    failures.push_back("decoded " + std::to_string(pixels) + " pixels, above the limit");
  }
  // The limit is only a bound on memory if the header read is the size the
  // decoder then fills.
  if (!declared) {
    failures.push_back("decoded although readDeclaredSize refuses the header");
  } else if (pixels > declaredWidth * declaredHeight) {
    failures.push_back("decoded " + std::to_string(image.cols) + "x" + std::to_string(image.rows) +
                       ", more than the declared " + std::to_string(declaredWidth) + "x" +
                       std::to_string(declaredHeight));
  }

  // The kernels are compared on a corner of at most kKernelCheckPixels: a
  // 4-megapixel picture through every variant under the sanitizers (and
  // emulated vectors under clang) takes longer than libFuzzer's timeout, and
  // every colour is already proven elsewhere; what fuzzing adds is odd sizes
  // and views, which a corner keeps. The corner is a view into the decoded
  // picture, with its stride.
  const int cols = std::min(image.cols, kKernelCheckPixels);
  const int rows = std::min(image.rows, std::max(1, kKernelCheckPixels / cols));
  const cv::Mat corner = image(cv::Rect(0, 0, cols, rows));

  const cv::Mat marked = referenceMarked(corner);
  const cv::Mat mask = referenceMask(corner);
  const std::uint64_t count = referenceSkinCount(corner);

  // Whatever metadata the input had goes into every format that takes it.
  const cv::Mat small = corner(cv::Rect(0, 0, std::min(cols, 8), std::min(rows, 8)));
  for (const char* extension : {".png", ".jpg", ".webp", ".tiff"}) {
    std::vector<unsigned char> encoded;
    if (Status s = io::encodePicture(extension, small, {}, encoded, 1, &metadata); !s) {
      failures.push_back(std::string("encoding with the metadata as ") + extension +
                         " failed: " + s.reason());
    }
  }

  const std::string active = activeKernel();
  for (const std::string& kernel : availableKernels()) {
    if (Status s = selectKernel(kernel); !s) {
      failures.push_back(kernel + ": listed but cannot be selected: " + s.reason());
      continue;
    }
    checkKernel(kernel, corner, marked, mask, count, failures);
  }
  selectKernel(active);
  return failures;
}

}  // namespace skinmark::fuzz

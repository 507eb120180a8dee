#pragma once

#include <cstdint>
#include <mutex>
#include <new>
#include <opencv2/core.hpp>

namespace skinmark::modules {

// Holds a pixel limit on the size an OpenCV decoder itself acts on, at the
// moment it allocates, so that no reading of a header that differs from the
// decoder's can let a picture past the limit. While a DecodePixelLimit
// lives, every cv::Mat the constructing thread allocates through OpenCV's
// default allocator is refused (std::bad_alloc, before any memory is taken)
// when its elements, channels aside, number more than the limit: the
// decoder's whole picture, its float or wide intermediates and its row
// buffers. What was refused is kept, so the refusal is found even where the
// decoder catches the exception and merely gives nothing back.
//
// OpenCV's own OPENCV_IO_MAX_IMAGE_PIXELS cannot do this: imgcodecs reads it
// once, into a namespace-scope constant, when the library is loaded (before
// main for a program linked with it, at `import cv2` in Python), so it can
// neither follow a limit given per call nor be set reliably from the program.
//
// Header-only: the imgcodecs module and skin-detector use it without
// linking the io library. Other threads' allocations pass through untouched.
class DecodePixelLimit {
 public:
  explicit DecodePixelLimit(std::uint64_t maxPixels) : saved_(state()) {
    installOnce();
    state() = State{true, maxPixels, false, 0, 0};
  }
  ~DecodePixelLimit() { state() = saved_; }
  DecodePixelLimit(const DecodePixelLimit&) = delete;
  DecodePixelLimit& operator=(const DecodePixelLimit&) = delete;

  // True, with the size the decoder asked for, once an allocation was refused.
  bool refused(std::uint64_t& width, std::uint64_t& height) const {
    const State& now = state();
    width = now.refusedWidth;
    height = now.refusedHeight;
    return now.refused;
  }

 private:
  struct State {
    bool active = false;
    std::uint64_t maxPixels = 0;
    bool refused = false;
    std::uint64_t refusedWidth = 0;
    std::uint64_t refusedHeight = 0;
  };

  static State& state() {
    thread_local State current;
    return current;
  }

  // Forwards to the allocator it replaced; the memory it hands out belongs
  // to that allocator (UMatData::currAllocator), which also frees it.
  class LimitingAllocator : public cv::MatAllocator {
   public:
    explicit LimitingAllocator(cv::MatAllocator* next) : next_(next) {}

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
      State& now = state();
      if (now.active && dims > 0 && over(dims, sizes, now.maxPixels)) {
        if (!now.refused) {
          now.refused = true;
          now.refusedWidth = static_cast<std::uint64_t>(sizes[dims - 1]);
          now.refusedHeight = dims == 1 ? 1 : static_cast<std::uint64_t>(sizes[0]);
        }
        throw std::bad_alloc();
      }
      return next_->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags,
                  cv::UMatUsageFlags usage) const override {
      return next_->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData* data) const override { next_->deallocate(data); }

   private:
    // The product of the sizes is checked a factor at a time, so no size
    // can wrap it.
    static bool over(int dims, const int* sizes, std::uint64_t maxPixels) {
      std::uint64_t elements = 1;
      for (int i = 0; i < dims; ++i) {
        const auto extent = static_cast<std::uint64_t>(sizes[i]);
        if (extent == 0) return false;
        if (elements > maxPixels / extent) return true;
        elements *= extent;
      }
      return false;
    }

    cv::MatAllocator* next_;
  };

  // Once per process (per copy of this header's code: the module and a
  // program each have their own, chained). Lives for the process: Mats
  // may outlive any caller.
  static void installOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
      static LimitingAllocator limiting(cv::Mat::getDefaultAllocator());
      cv::Mat::setDefaultAllocator(&limiting);
    });
  }

  State saved_;
};

}  // namespace skinmark::modules

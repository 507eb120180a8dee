#pragma once

// The codecs video outputs are written in. Defined with the module
// interfaces, which pass a codec to the video module; the io layer's table
// (io/video_io.h) gives each its name and container.
namespace skinmark::modules {

enum class VideoCodec {
  kFfv1,  // FFV1, lossless: packed BGR (bgr0) frames, grey for masks
  kMp4v,  // MPEG-4 Visual (part 2), 4:2:0
  kAvc1,  // H.264 by libx264, 4:4:4 so that every frame size is kept
};

}  // namespace skinmark::modules

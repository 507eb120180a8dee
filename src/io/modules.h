#pragma once

#include "modules/picture_codecs.h"
#include "modules/video_backend.h"
#include "skinmark/status.h"

// The modules the io layer loads only when they are needed: video (FFmpeg)
// and the less common picture formats (OpenCV's imgcodecs). Each is loaded
// once, on first use (thread-safe), from the folder beside this library;
// a module that is missing or does not load fails every call the same way.
namespace skinmark::io {

Status videoBackend(modules::VideoBackend*& backend);
Status pictureCodecs(modules::PictureCodecs*& codecs);

}  // namespace skinmark::io

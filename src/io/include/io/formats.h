#pragma once

#include <string>
#include <vector>

// The files this layer reads, told by their names.
namespace skinmark::io {

enum class MediaKind {
  kPicture,
  kVideo,
  kUnknown,  // no known extension: a file given by name is told apart by content
};

// Extensions of the pictures read (what OpenCV 4.6's imread reads on this
// platform) and of the video containers the video module reads: lower
// case, without the dot, in the order users are shown them.
const std::vector<std::string>& pictureExtensions();
const std::vector<std::string>& videoExtensions();

// The container that `name`'s extension names when it is a video
// container the video module does not read ("FLV" for a.flv); null
// otherwise.
const char* unsupportedVideoContainer(const std::string& name);

// The containers the video module reads, as users are told them.
const char* supportedVideoContainersText();

// The extension of the last component of `name`, lower case, without the
// dot; empty when there is none (the whole name of a hidden file such as
// ".png" is no extension).
std::string lowerExtension(const std::string& name);

// Picture or video by the (case-insensitive) extension of `name`.
MediaKind kindByExtension(const std::string& name);

}  // namespace skinmark::io

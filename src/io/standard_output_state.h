#pragma once

namespace skinmark::io::detail {

// Called by guardStandardStreams when the program was started without a
// standard output, so that a failed write says the stream is closed.
void noteStandardOutputClosed();

}  // namespace skinmark::io::detail

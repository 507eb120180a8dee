#pragma once

namespace skinmark::cli {

// `skinmark explain COLOUR...` and `skinmark explain --at X,Y PICTURE`: for
// each colour (R,G,B in decimal, or #rrggbb), or for the pixel at column X,
// row Y of PICTURE as it is decoded for marking, one line of
// skinmark::describeVerdict, or with --json one object {"r", "g", "b", "h",
// "s", "v", "skin", "fails"}. `argv[1]` is "explain". Returns the exit
// status: usage for a bad colour or a pixel outside the picture, some_failed
// for a picture that cannot be read.
int runExplain(int argc, const char* const* argv);

}  // namespace skinmark::cli

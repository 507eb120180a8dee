#pragma once

namespace skinmark::cli {

// `skinmark lut OUTPUT.cube|OUTPUT.png [--mask] [--force] [rule options]`:
// writes the active rule as a 3D LUT of every 8-bit colour. A skin colour
// maps to itself and any other to pure blue; with --mask, to white or
// black. .cube is a 256^3 Adobe/Resolve cube for FFmpeg's lut3d (with
// interp=nearest, exact for every colour); .png a level-16 Hald CLUT
// (4096x4096, red fastest, then green, then blue) for FFmpeg's haldclut.
// The file is written atomically; an existing one is refused unless
// --force. `argv[0]` is "lut". Returns the exit status.
int runLut(int argc, const char* const* argv);

}  // namespace skinmark::cli

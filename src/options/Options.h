#pragma once
#include <string>

// The user's choices. One record lives for the whole run; it is read from
// Quorvane.ini at start and written back at exit, never in between.
struct TOptions {
    std::string Encoder = "mppenc.exe";
    std::string Decoder = "mppdec16.exe";
    std::string Switches = "--standard";
    std::string DecoderSwitches;
    std::string Image;     // empty: the built-in picture
    std::string OutputDir; // empty: each output beside its source
    bool StayOnTop = true;
    bool Minimize = false;
    bool DeleteSource = false;
    bool Parallel = false; // one run per processor core, not one at a time
    bool ReplayGain = false; // each album's gain written once its outputs are made
    bool SkipExisting = false; // files converted before, whose outputs are still whole, run no more
};

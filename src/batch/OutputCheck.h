#pragma once
#include "formats/ByteSource.h"

#include <string>

// Whether a finished run's output is whole, as its format defines, and holds
// as many samples as its source says it holds: a tool can stop early (a full
// disk, a helper that died) and still exit with 0. Empty when it is; else
// why not, as the failure report gives it.
// `source` may be null or of no kind known here: then only the output is judged.
std::string CheckOutput(IByteSource* source, IByteSource& output, bool encoding, bool sameLength);

// Whether switches of the tool make its output shorter or longer than its
// input on purpose (the encoder's --skip and --dur, and their other names).
bool SwitchesChangeLength(const std::string& switches);

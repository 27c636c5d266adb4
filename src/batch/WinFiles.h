#pragma once
#include "formats/ByteSource.h"

#include <memory>
#include <string>

// Files as the batch reads and writes them on Windows: through the wide
// calls, so that any name works, with positioned reads and writes. Safe from
// any thread.

// For reading, shared with writers and deleters: null when it cannot be opened.
std::unique_ptr<IByteSource> OpenFile(const std::string& path);
// An existing file to change in place.
std::unique_ptr<IByteFile> OpenFileInPlace(const std::string& path);
// A new file, never over one that is there.
std::unique_ptr<IByteFile> CreateNewFile(const std::string& path);

#pragma once
#include <optional>
#include <string>
#include <vector>

// The paths a start of the program is given: by Send To, by a drop on its
// icon, or by a second start handing its own to the running copy.

// An argument as the system splits the command line, mended where that
// splitting is known to spoil a path: a quoted drive root, "D:\", arrives as D:".
std::string RepairArgument(std::string argument);

// Paths handed between copies: UTF-16 strings each ended by a NUL, the list
// ended by another NUL.
std::u16string BuildPathList(const std::vector<std::u16string>& paths);
// The paths of such a list; nothing unless the whole buffer is exactly one,
// of an even size up to kMaxPathList bytes. The bytes come from another process.
std::optional<std::vector<std::u16string>> ParsePathList(const void* data, std::size_t size);
inline constexpr std::size_t kMaxPathList = 1024 * 1024;

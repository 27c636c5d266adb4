#include "CommandLine.h"

#include <cstring>

std::string RepairArgument(std::string argument)
{
    // The backslash before the closing quote escaped the quote.
    if (argument.size() == 3 && argument[1] == ':' && argument[2] == '"')
        argument[2] = '\\';
    return argument;
}

std::u16string BuildPathList(const std::vector<std::u16string>& paths)
{
    std::u16string list;
    for (const auto& path : paths) {
        list += path;
        list += u'\0';
    }
    list += u'\0';
    return list;
}

std::optional<std::vector<std::u16string>> ParsePathList(const void* data, std::size_t size)
{
    if (!data || size < 2 || size % 2 != 0 || size > kMaxPathList)
        return std::nullopt;
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, size); // copied: the sender's buffer may be unaligned
    std::vector<std::u16string> paths;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find(u'\0', at);
        if (end == std::u16string::npos)
            return std::nullopt; // a path without its NUL
        if (end == at)
            break; // the list's own NUL
        paths.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (at + 1 != text.size())
        return std::nullopt; // something after the list
    return paths;
}

#include "ByteSource.h"

#include <cstring>

bool TMemorySource::ReadAt(std::uint64_t offset, void* buffer, std::size_t count)
{
    if (offset > FBytes.size() || count > FBytes.size() - offset)
        return false;
    if (count > 0)
        std::memcpy(buffer, FBytes.data() + offset, count);
    return true;
}

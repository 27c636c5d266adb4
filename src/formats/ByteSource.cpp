/*
 * Backs byte sources held in memory with a std::string: both kinds read through one bounds-checked
 * copy, and the writable kind resizes its string to fit.
 */
#include "ByteSource.h"

#include <cstring>

namespace {

bool ReadBytes(const std::string& bytes, std::uint64_t offset, void* buffer, std::size_t count)
{
    // Subtracting only after the offset check keeps the comparison from wrapping round.
    if (offset > bytes.size() || count > bytes.size() - offset)
        return false;
    if (count > 0)
        std::memcpy(buffer, bytes.data() + offset, count);
    return true;
}

} // namespace

bool TMemorySource::ReadAt(std::uint64_t offset, void* buffer, std::size_t count)
{
    return ReadBytes(FBytes, offset, buffer, count);
}

bool TMemoryFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count)
{
    return ReadBytes(Bytes, offset, buffer, count);
}

bool TMemoryFile::WriteAt(std::uint64_t offset, const void* data, std::size_t count)
{
    if (offset > Bytes.max_size() - count)
        return false;
    const std::size_t at = static_cast<std::size_t>(offset);
    // A write that starts past the end fills the gap with zero bytes.
    if (Bytes.size() < at + count)
        Bytes.resize(at + count, '\0');
    if (count > 0)
        std::memcpy(Bytes.data() + at, data, count);
    return true;
}

bool TMemoryFile::Truncate(std::uint64_t size)
{
    if (size > Bytes.max_size())
        return false;
    // A larger size extends the bytes with zeros.
    Bytes.resize(static_cast<std::size_t>(size));
    return true;
}

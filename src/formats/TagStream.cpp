#include "TagStream.h"

#include <algorithm>
#include <vector>

namespace {

// What a move of the rest of a file holds in memory at a time.
constexpr std::uint64_t kMoveBlockBytes = 64 << 10;
// No tag TagLib reads for us is near this: a larger read is a damaged length.
constexpr std::uint64_t kMaxReadBytes = 64 << 20;

} // namespace

TagLib::FileName TTagStream::name() const
{
    return "";
}

TagLib::ByteVector TTagStream::readBlock(unsigned long length)
{
    const std::uint64_t size = FSource.Size();
    if (FPosition >= size || length == 0)
        return {};
    const std::uint64_t count = std::min<std::uint64_t>(length, size - FPosition);
    if (count > kMaxReadBytes) {
        FFailed = true;
        return {};
    }
    TagLib::ByteVector bytes(static_cast<unsigned int>(count));
    if (!FSource.ReadAt(FPosition, bytes.data(), bytes.size())) {
        FFailed = true;
        return {};
    }
    FPosition += count;
    return bytes;
}

void TTagStream::writeBlock(const TagLib::ByteVector& data)
{
    if (!FFile || FPosition + data.size() > kMaxTagLibBytes || !FFile->WriteAt(FPosition, data.data(), data.size())) {
        FFailed = true;
        return;
    }
    FPosition += data.size();
}

// The rest of the file after `start + replace` moves to follow `data`, a
// block at a time, so that a large file never sits in memory.
void TTagStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace)
{
    const std::uint64_t size = FSource.Size();
    if (!FFile || start > size) {
        FFailed = true;
        return;
    }
    const std::uint64_t removed = std::min<std::uint64_t>(replace, size - start);
    const std::uint64_t rest = size - start - removed;
    const std::uint64_t newSize = size - removed + data.size();
    if (newSize > kMaxTagLibBytes || !Move(start + removed, start + data.size(), rest) ||
        (newSize < size && !FFile->Truncate(newSize)) || !FFile->WriteAt(start, data.data(), data.size())) {
        FFailed = true;
        return;
    }
    FPosition = start + data.size();
}

void TTagStream::removeBlock(unsigned long start, unsigned long length)
{
    const std::uint64_t size = FSource.Size();
    if (!FFile) {
        FFailed = true;
        return;
    }
    if (start >= size)
        return;
    const std::uint64_t removed = std::min<std::uint64_t>(length, size - start);
    if (!Move(start + removed, start, size - start - removed) || !FFile->Truncate(size - removed))
        FFailed = true;
    FPosition = start;
}

void TTagStream::seek(long offset, Position p)
{
    const std::int64_t base = p == Beginning ? 0 : p == Current ? static_cast<std::int64_t>(FPosition)
                                                                : static_cast<std::int64_t>(FSource.Size());
    const std::int64_t to = base + offset;
    // As a C stream does: a seek before the beginning fails and moves nothing.
    if (to >= 0)
        FPosition = static_cast<std::uint64_t>(to);
}

void TTagStream::truncate(long length)
{
    if (!FFile || length < 0 || !FFile->Truncate(static_cast<std::uint64_t>(length)))
        FFailed = true;
}

// `count` bytes from `from` to `to`; the two ranges may overlap.
bool TTagStream::Move(std::uint64_t from, std::uint64_t to, std::uint64_t count)
{
    if (count == 0 || from == to)
        return true;
    std::vector<char> buffer(static_cast<std::size_t>(std::min(count, kMoveBlockBytes)));
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t n = std::min<std::uint64_t>(buffer.size(), count - done);
        // Moving up, the end goes first, so that nothing is written over before it is read.
        const std::uint64_t at = to > from ? count - done - n : done;
        if (!FSource.ReadAt(from + at, buffer.data(), static_cast<std::size_t>(n)) ||
            !FFile->WriteAt(to + at, buffer.data(), static_cast<std::size_t>(n)))
            return false;
        done += n;
    }
    return true;
}

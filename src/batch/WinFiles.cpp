#include "WinFiles.h"
#include "ui/Handles.h"
#include "ui/WideString.h"

#include <windows.h>

#include <algorithm>

namespace {

// Reads or writes at an offset, placed by the file pointer: each handle here
// is used by one thread. Not by an OVERLAPPED: under Wine every transfer with
// one is a round trip to its server, to queue a completion no one waits for.
bool TransferAt(HANDLE file, std::uint64_t offset, void* buffer, std::size_t count, bool write)
{
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN))
        return false;
    auto* bytes = static_cast<char*>(buffer);
    // One call takes a 32-bit count, so large transfers go in pieces of at most 1 GiB: 2.5 GiB
    // takes three. Each call moves the file pointer on, so it is placed only once.
    while (count > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        DWORD done = 0;
        const BOOL ok = write ? ::WriteFile(file, bytes, chunk, &done, nullptr)
                              : ::ReadFile(file, bytes, chunk, &done, nullptr);
        // A read at the end of the file succeeds with zero bytes; without this test the loop would
        // never finish. On false, part of the buffer may already be filled.
        if (!ok || done == 0)
            return false;
        bytes += done;
        count -= done;
    }
    return true;
}

// A file read a few bytes at a time, at the offsets asked for.
class TFileSource final : public IByteSource {
public:
    explicit TFileSource(HANDLE file) : FFile(file) { Refresh(); }
    std::uint64_t Size() const override { return FSize; }
    // Asked of the open handle: under Wine, no round trip to its server.
    bool Refresh() override
    {
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(FFile.Get(), &size))
            return false;
        FSize = static_cast<std::uint64_t>(size.QuadPart);
        return true;
    }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override
    {
        if (offset > FSize || count > FSize - offset)
            return false;
        return TransferAt(FFile.Get(), offset, buffer, count, false);
    }

private:
    TOwnedHandle FFile;
    std::uint64_t FSize = 0;
};

// A file changed in place, through the same positioned reads and writes.
class TWinFile final : public IByteFile {
public:
    explicit TWinFile(HANDLE file) : FFile(file)
    {
        LARGE_INTEGER size{};
        FSize = ::GetFileSizeEx(file, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    }
    std::uint64_t Size() const override { return FSize; }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override
    {
        // Checked against the size as updated by WriteAt, so bytes just appended can be read back.
        if (offset > FSize || count > FSize - offset)
            return false;
        return TransferAt(FFile.Get(), offset, buffer, count, false);
    }
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t count) override
    {
        // TransferAt takes one buffer type for both directions; when writing it only reads from
        // it, so the cast changes nothing.
        if (!TransferAt(FFile.Get(), offset, const_cast<void*>(data), count, true))
            return false;
        // Only a write past the end moves it: with size 100, 20 bytes at 90 make it 110, while 20
        // bytes at 10 leave it.
        FSize = std::max(FSize, offset + count);
        return true;
    }
    bool Truncate(std::uint64_t size) override
    {
        // Sets the end directly, without moving the file pointer; a size beyond the present end
        // lengthens the file.
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
        if (!::SetFileInformationByHandle(FFile.Get(), FileEndOfFileInfo, &end, sizeof end))
            return false;
        FSize = size;
        return true;
    }

private:
    TOwnedHandle FFile;
    std::uint64_t FSize = 0;
};

} // namespace

std::unique_ptr<IByteSource> OpenFile(const std::string& path)
{
    const HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<TFileSource>(file);
}

std::unique_ptr<IByteFile> OpenFileInPlace(const std::string& path)
{
    // Others may read meanwhile but not write or delete; the open fails if someone already holds
    // the file for writing.
    const HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<TWinFile>(file);
}

std::unique_ptr<IByteFile> CreateNewFile(const std::string& path)
{
    // CREATE_NEW tests and creates in one step, so of two callers wanting the same name only one
    // gets a file.
    const HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<TWinFile>(file);
}

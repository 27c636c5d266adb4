#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

// What every format reader reads through: a reader asks for the few bytes it
// needs at a time, so that nothing ever holds a whole file.
class IByteSource {
public:
    virtual ~IByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // false when fewer than `count` bytes are there
    virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) = 0;
    // For a file another program is writing: Size() becomes the size it has
    // now. False, Size() as it was, where that cannot be told.
    virtual bool Refresh() { return false; }
};

// A file read and written in place: a WAV being prepared, an output being tagged.
class IByteFile : public IByteSource {
public:
    // Writes past the end grow the file.
    virtual bool WriteAt(std::uint64_t offset, const void* data, std::size_t count) = 0;
    virtual bool Truncate(std::uint64_t size) = 0;
};

// Bytes held in memory: for tests and small data.
class TMemorySource final : public IByteSource {
public:
    explicit TMemorySource(std::string bytes) : FBytes(std::move(bytes)) {}
    std::uint64_t Size() const override { return FBytes.size(); }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;

private:
    std::string FBytes;
};

class TMemoryFile final : public IByteFile {
public:
    explicit TMemoryFile(std::string bytes = {}) : Bytes(std::move(bytes)) {}
    std::uint64_t Size() const override { return Bytes.size(); }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t count) override;
    bool Truncate(std::uint64_t size) override;

    std::string Bytes;
};

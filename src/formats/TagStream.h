#pragma once
#include "ByteSource.h"

#include <tiostream.h>

#include <cstdint>

// TagLib's view of our own byte access, so that TagLib never opens a path
// itself (none goes through the system's code page) and the tests run on
// memory. TagLib 1.13 seeks with `long`, 32 bits on Windows: nothing over
// kMaxTagLibBytes may be handed to it.
constexpr std::uint64_t kMaxTagLibBytes = 0x7FFFFFFF;

class TTagStream final : public TagLib::IOStream {
public:
    explicit TTagStream(IByteSource& source) : FSource(source) {}
    explicit TTagStream(IByteFile& file) : FSource(file), FFile(&file) {}

    // A read, write or move that did not happen; TagLib's calls cannot say so.
    bool Failed() const { return FFailed; }

    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector& data) override;
    void insert(const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override;
    void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override { return FFile == nullptr; }
    bool isOpen() const override { return true; }
    void seek(long offset, Position p = Beginning) override;
    void clear() override {}
    long tell() const override { return static_cast<long>(FPosition); }
    long length() override { return static_cast<long>(FSource.Size()); }
    void truncate(long length) override;

private:
    bool Move(std::uint64_t from, std::uint64_t to, std::uint64_t count);

    IByteSource& FSource;
    IByteFile* FFile = nullptr;
    std::uint64_t FPosition = 0;
    bool FFailed = false;
};

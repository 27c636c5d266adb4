#include "formats/TagStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A file that remembers its largest single read and write.
class TWatchedFile final : public IByteFile {
public:
    explicit TWatchedFile(std::string bytes) : Inner(std::move(bytes)) {}
    std::uint64_t Size() const override { return Inner.Size(); }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override
    {
        LargestRead = std::max(LargestRead, count);
        return Inner.ReadAt(offset, buffer, count);
    }
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t count) override
    {
        LargestWrite = std::max(LargestWrite, count);
        return Inner.WriteAt(offset, data, count);
    }
    bool Truncate(std::uint64_t size) override { return Inner.Truncate(size); }

    TMemoryFile Inner;
    std::size_t LargestRead = 0, LargestWrite = 0;
};

std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

} // namespace

TEST(TagStream, InsertAndRemoveMoveTheRestInBlocks)
{
    // Larger than a few of the stream's 64 KiB blocks, so that moves take several.
    const std::string original = Pattern(300 * 1024 + 17);
    const std::string small(100, 'a'), large(200 * 1024, 'b');
    struct Case { const char* what; bool insert; unsigned long start, count; std::string data; } cases[] = {
        {"insert at the beginning", true, 0, 0, small},
        {"insert in the middle, growing", true, 1000, 10, large},
        {"replace the same size", true, 5000, 100, small},
        {"replace, shrinking", true, 5000, 150000, small},
        {"replace at the end", true, static_cast<unsigned long>(original.size()) - 50, 50, large},
        {"append", true, static_cast<unsigned long>(original.size()), 0, small},
        {"remove in the middle", false, 70000, 140000, {}},
        {"remove at the beginning", false, 0, 1, {}},
        {"remove past the end", false, static_cast<unsigned long>(original.size()) - 10, 1000, {}},
        {"remove beyond the end", false, static_cast<unsigned long>(original.size()) + 5, 10, {}},
    };
    for (const Case& c : cases) {
        TWatchedFile file(original);
        TTagStream stream(file);
        std::string expected = original;
        if (c.insert) {
            stream.insert(TagLib::ByteVector(c.data.data(), static_cast<unsigned int>(c.data.size())), c.start,
                          c.count);
            expected.replace(c.start, c.count, c.data);
        } else {
            stream.removeBlock(c.start, c.count);
            if (c.start < expected.size())
                expected.erase(c.start, c.count);
        }
        EXPECT_FALSE(stream.Failed()) << c.what;
        EXPECT_TRUE(file.Inner.Bytes == expected) << c.what;
        EXPECT_EQ(stream.length(), static_cast<long>(expected.size())) << c.what;
        // Only what TagLib gives is written whole; the rest moves 64 KiB at a time.
        EXPECT_LE(file.LargestRead, 64u * 1024) << c.what;
        EXPECT_LE(file.LargestWrite, std::max<std::size_t>(64 * 1024, c.data.size())) << c.what;
    }
}

TEST(TagStream, ReadsSeeksAndRefusesWritesWhenReadOnly)
{
    TMemorySource source("0123456789");
    TTagStream stream(source);
    EXPECT_TRUE(stream.readOnly());
    stream.seek(-3, TagLib::IOStream::End);
    EXPECT_EQ(stream.tell(), 7);
    EXPECT_EQ(stream.readBlock(100), TagLib::ByteVector("789"));
    EXPECT_EQ(stream.readBlock(1), TagLib::ByteVector());
    stream.seek(-20, TagLib::IOStream::Current); // before the beginning: it stays
    EXPECT_EQ(stream.tell(), 10);
    stream.seek(2);
    stream.seek(3, TagLib::IOStream::Current);
    EXPECT_EQ(stream.readBlock(2), TagLib::ByteVector("56"));
    EXPECT_FALSE(stream.Failed());

    stream.writeBlock("x");
    stream.insert("x", 0, 0);
    stream.removeBlock(0, 1);
    stream.truncate(2);
    EXPECT_TRUE(stream.Failed());
    EXPECT_EQ(stream.length(), 10);
    stream.seek(0);
    EXPECT_EQ(stream.readBlock(10), TagLib::ByteVector("0123456789"));

    TMemoryFile file("abc");
    TTagStream writable(file);
    EXPECT_FALSE(writable.readOnly());
    writable.seek(5);
    writable.writeBlock("z"); // past the end, as a file grows
    EXPECT_EQ(file.Bytes, std::string("abc\0\0z", 6));
    writable.truncate(1);
    EXPECT_EQ(file.Bytes, "a");
    EXPECT_FALSE(writable.Failed());
}

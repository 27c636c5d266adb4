#pragma once
// The bytes of a file tests/fixtures/make-format-fixtures.sh made, by its
// path below the fixtures' folder; a missing one fails the test that asked.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

inline std::string FixtureBytes(const std::string& name)
{
    const std::string path = std::string(QUORVANE_FORMAT_FIXTURES) + "/" + name;
    std::string bytes;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (file) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
            bytes.append(buffer, n);
    }
    EXPECT_FALSE(bytes.empty()) << "missing fixture " << path;
    return bytes;
}

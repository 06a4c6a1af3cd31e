#pragma once
// Text streams of a compound file as a backup holds them (UTF-16LE, no mark,
// no terminator), read and written through the compound-file library.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cfb/CompoundFile.h"
#include "common/Utf16Le.h"

namespace testcommon {

// The text of stream name in storage (a failure to open it fails the test).
inline std::u16string ReadUtf16Stream(cfb::Storage& storage, const std::u16string& name)
{
    cfb::Stream stream;
    EXPECT_EQ(storage.OpenStream(name, stream), cfb::S_OK);
    std::uint64_t size = 0;
    stream.Size(size);
    std::string bytes(size, '\0');
    stream.Read(bytes.data(), static_cast<std::uint32_t>(size), nullptr);
    return FromUtf16LeBytes(bytes);
}

// Creates (or replaces) stream name in storage with text.
inline void WriteUtf16Stream(cfb::Storage& storage, const std::u16string& name, const std::u16string& text)
{
    cfb::Stream stream;
    ASSERT_EQ(storage.CreateStream(name, stream), cfb::S_OK);
    const std::string bytes = Utf16LeBytes(text);
    ASSERT_EQ(stream.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr), cfb::S_OK);
}

} // namespace testcommon

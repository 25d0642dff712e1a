// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Pictures.h"
#include "PluginLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace kw::test {

// The three ways a host hands a plug-in its data.
enum class SourceForm
{
    FileAtStart,
    FileAfterJunk, // 128 unrelated bytes before the picture
    Memory
};
inline const char* nameOf(SourceForm form)
{
    switch (form) {
    case SourceForm::FileAtStart:
        return "FileAtStart";
    case SourceForm::FileAfterJunk:
        return "FileAfterJunk";
    case SourceForm::Memory:
        return "Memory";
    }
    return "?";
}
constexpr SourceForm allSourceForms[] = {SourceForm::FileAtStart, SourceForm::FileAfterJunk, SourceForm::Memory};
constexpr std::intptr_t junkLength = 128;

// A temporary file holding `data`, with `junk` bytes of something else first; removed when it goes.
class TempFile
{
public:
    TempFile(const Bytes& data, std::intptr_t junk)
    {
        static int counter = 0;
        path_ = (std::filesystem::temp_directory_path() /
                 ("kw-plugin-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
                    .string();
        std::ofstream out(path_, std::ios::binary);
        for (std::intptr_t i = 0; i < junk; ++i) {
            out.put(static_cast<char>(0xA5 ^ i));
        }
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The outcome of one GetPicture call; owns the blocks it got.
struct Decode
{
    int result = -100;
    kw_spi_handle info = nullptr;
    kw_spi_handle bits = nullptr;
    Decode() = default;
    Decode(const Decode&) = delete;
    Decode& operator=(const Decode&) = delete;
    ~Decode()
    {
        kw_spi_free(info);
        kw_spi_free(bits);
    }
};

inline void decodeFrom(const PluginLibrary& plugin, SourceForm form, const Bytes& data, Decode& out,
                       kw_spi_progress_callback callback = nullptr, std::intptr_t context = 0)
{
    if (form == SourceForm::Memory) {
        out.result =
            plugin.getPicture(reinterpret_cast<const char*>(data.data()), static_cast<std::intptr_t>(data.size()),
                              KW_SPI_SOURCE_MEMORY, &out.info, &out.bits, callback, context);
        return;
    }
    const std::intptr_t junk = form == SourceForm::FileAfterJunk ? junkLength : 0;
    const TempFile file(data, junk);
    out.result =
        plugin.getPicture(file.path().c_str(), junk, KW_SPI_SOURCE_FILE, &out.info, &out.bits, callback, context);
}

// Decodes `data` from every source form and checks the bitmap against `expected`, pixel by pixel.
inline void expectDecodesTo(const PluginLibrary& plugin, const Bytes& data, const RgbPicture& expected,
                            int expectedBitCount)
{
    ASSERT_FALSE(data.empty());
    ASSERT_GT(expected.width, 0) << "the reference decode failed";
    for (const SourceForm form : allSourceForms) {
        SCOPED_TRACE(nameOf(form));
        Decode decode;
        decodeFrom(plugin, form, data, decode);
        ASSERT_EQ(decode.result, KW_SPI_SUCCESS);
        const DecodedBitmap bitmap = readBitmap(decode.info, decode.bits);
        ASSERT_EQ(bitmap.problem, "");
        EXPECT_EQ(bitmap.bitCount, expectedBitCount);
        EXPECT_EQ(firstDifference(expected, bitmap.picture), "");
    }
}

} // namespace kw::test

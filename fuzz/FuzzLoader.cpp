// SPDX-License-Identifier: GPL-3.0-or-later
// The picture loader as a user meets it: the bytes of a file whose extension picks the reader. The
// first input byte picks the extension (or one of the in-memory readers, which run faster and so
// reach deeper); the rest is the file.
#include "DeclaredSize.h"
#include "TempFile.h"

#include "codecs/BmpReader.h"
#include "codecs/JpegCodec.h"
#include "files/PictureFiles.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    static constexpr std::array<const char*, 7> kNames = {"in.jpg", "in.bmp", "in.ico", "in.wmf",
                                                          "in.emf", nullptr,  nullptr};
    const std::size_t pick = data[0] % kNames.size();
    const std::uint8_t* file = data + 1;
    const std::size_t fileSize = size - 1;
    const bool jpeg = pick == 0 || pick == 5;
    const bool bmp = pick == 1 || pick == 6;
    if ((jpeg && kw::fuzz::DeclaredJpegPixels(file, fileSize) > kw::fuzz::kMaxFuzzPixels) ||
        (bmp && fileSize > 14 && kw::fuzz::DeclaredDibPixels(file + 14, fileSize - 14) > kw::fuzz::kMaxFuzzPixels)) {
        return 0;
    }
    std::string error;
    if (pick == 5) {
        kw::TABitmap out;
        kw::DecodeJpeg(file, fileSize, out, &error);
    } else if (pick == 6) {
        kw::BitmapData out;
        kw::ReadBmp(file, fileSize, out, &error);
    } else {
        const std::string path = kw::fuzz::WriteScratchFile(kNames[pick], file, fileSize);
        kw::TABitmap out;
        kw::LoadPictureFile(path, out, &error);
    }
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LoadFailure.h"
#include "codecs/OutputFormats.h"
#include "imaging/ABitmap.h"
#include "platform/PictureFormats.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reading a picture file into a pixel image, and writing a result in an output format. File names
// are byte strings handed to the system unchanged (any encoding); messages are UTF-8 text.

namespace kw {

class TMemoryStream;
class TPicture;
struct TGraphicClass;

// ".JPG" or ".JPEG" in any letter case.
bool IsJpegExtension(std::string_view extension);

// A JPEG or ".BMP" extension (as ExtensionOf gives it): files the program has readers of its own
// for, without any plug-in.
bool HasOwnReader(std::string_view extension);

// The format a result named `fileName` is written in: the output format whose suffix the name's
// extension (ExtensionOf) is, in any letter case: JPEG for ".jpg"/".jpeg", PNG for ".png"; a 32-bit
// BMP for every other name.
const OutputFormat& SaveFormatFor(std::string_view fileName);

// Reads a picture file into a 32-bit pixel image, choosing the way by the extension alone:
// ".JPG"/".JPEG" (any case) through the JPEG decoder, every other name through the picture-format
// registry into `holder`, which keeps that picture (even one that cannot become a bitmap, such as an
// icon) until its next load. The picture carries the colour profile it was read with, its pixels as
// stored; one that cannot stay with it (grey, or no conversion's destination) is converted to sRGB
// (SettleLoadedProfile, codecs/ColourManagement.h). Answers false on any failure, with the reason and
// its kind in `report` (a file that cannot be read, is empty, has no reader, holds another format, is
// damaged, or does not fit in memory are told before the reader runs where the file's first bytes
// tell); on success `report` says whether the reader found the data damaged. `out` is replaced only on
// success.
bool LoadSourcePicture(const std::string& fileName, TPicture& holder, TABitmap& out, LoadReport& report);

// The same with the reason's text alone.
bool LoadSourcePicture(const std::string& fileName, TPicture& holder, TABitmap& out, std::string* error);

// The same with a picture holder of its own.
bool LoadPictureFile(const std::string& path, TABitmap& out, LoadReport& report);
bool LoadPictureFile(const std::string& path, TABitmap& out, std::string* error);

// Whether the bytes start as a JPEG file does (FF D8 FF).
bool StartsAsJpeg(const std::uint8_t* data, std::size_t size);

// Reads a picture held in memory (standard input's bytes), with its colour profile as
// LoadSourcePicture takes it, its format told by its content: a JPEG
// file through the JPEG decoder, turned upright as loading a file turns it; a BMP file ("BM") through
// the bitmap reader first; any other data, and a BMP file that reader refuses, through a picture of
// `otherKind` read from the stream when it is given (the plug-ins' kind: any picture a plug-in
// recognises, and BMP). Answers false with the reason on any failure; `out` is replaced only on
// success. *damaged (when given) tells, on success, that the JPEG decoder found the data corrupt or
// ending early.
bool LoadPictureBytes(TMemoryStream& bytes, const TGraphicClass* otherKind, TABitmap& out, std::string* error,
                      bool* damaged = nullptr);

// The bytes that loading the picture file at `path` takes at its peak, the file's own bytes included,
// as far as its header tells (the start of the file is read): the decoded pixels and the decoder's
// buffers for JPEG and BMP files. For other kinds, and headers that cannot be read, the file's size;
// 0 when the file cannot be looked at (its load will fail).
std::uint64_t PictureLoadBytes(const std::string& path);

// A picture's width and height as its file's header declares them, upright (a JPEG's EXIF orientation
// applied), for the JPEG and BMP files the program reads itself (as the name's extension chooses):
// nullopt for other kinds and for headers that cannot be read.
struct HeaderSize
{
    int width = 0;
    int height = 0;
};
std::optional<HeaderSize> PictureHeaderSize(const std::string& path);

// The same for a picture held in memory, its kind told by its content (JPEG or BMP data).
std::optional<HeaderSize> PictureHeaderSize(const std::uint8_t* data, std::size_t size);

// Writes the result under `fileName` in the format SaveFormatFor gives (JPEG at `jpegQuality` kept
// inside 1..100), with the picture's colour profile as SavePictureFile writes it. On failure answers
// false and gives the error box's text: the format's title ("Jpegｾｰﾌﾞｴﾗｰ", "PNGｾｰﾌﾞｴﾗｰ" or
// "BMPｾｰﾌﾞｴﾗｰ"), CR LF, then the file's name and the failure's own text in the core's words for a file
// that cannot be written (CoreTexts::kCannotWrite).
bool SaveResultPicture(const std::string& fileName, const TABitmap& picture, int jpegQuality, std::string* errorText);

// Writes a width x height picture whose rows come from `producer` in `format` (as its encoder
// writes it: JPEG at the quality of `options`, an 8-bit RGB PNG, a 32-bit bottom-up BMP). The rows are
// in the colours of the profile of `options`: a format that carries a profile (the table's column)
// writes it with them; one that cannot (BMP) gets the rows converted to sRGB. An empty
// picture, and one beyond the limits that the format checks first, is refused before the file is
// opened. The file is written through AtomicFile: a failure leaves any old file untouched and no
// partial file behind. An existing FIFO or character device (named directly or through links) is
// written into as a stream; a block device, a socket or a directory is refused. Answers false with
// the failure's own text.
bool SavePictureFile(const std::string& path, const OutputFormat& format, int width, int height,
                     const RowProducer& producer, const EncodeOptions& options, std::string* error);

// Writes the picture in `format` as SavePictureFile does into the open descriptor `fd` as a stream,
// standard output for instance: the bytes go out as they are encoded, nothing is renamed or synced.
// Answers false with the system's reason when a write fails ("Broken pipe" when the reader has gone).
bool WritePictureStream(int fd, const OutputFormat& format, int width, int height, const RowProducer& producer,
                        const EncodeOptions& options, std::string* error);

// A whole pixel image through SavePictureFile, as JPEG at `quality`, as PNG or as BMP, with its
// profile; the rows are produced on the calling thread.
bool SaveJpegFile(const std::string& path, const TABitmap& picture, int quality, std::string* error);
bool SavePngFile(const std::string& path, const TABitmap& picture, std::string* error);
bool SaveBmpFile(const std::string& path, const TABitmap& picture, std::string* error);

} // namespace kw

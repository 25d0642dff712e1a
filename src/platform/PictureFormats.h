// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

// The picture-format registry: lower-case extensions to a description and a picture kind.

namespace kw {

struct TGraphicClass;

// The extension of a file name: from the last "." to the end, dot included, provided that no path
// delimiter ("\", ":" or "/") follows that dot; otherwise empty. ASCII letters are upper-cased.
std::string ExtensionOf(std::string_view fileName);

class PictureFormatRegistry
{
public:
    struct Row
    {
        std::string extension;   // lower case, without the dot
        std::string description; // UTF-8
        const TGraphicClass* graphicClass;
    };

    // The program's one registry, holding the built-in rows (wmf, emf, ico, bmp, jpeg, jpg).
    static PictureFormatRegistry& Instance();

    // Adds a row; it is found before every older row with the same extension.
    void Register(std::string_view extension, std::string_view description, const TGraphicClass* graphicClass);
    // Removes every row of the picture kind.
    void UnregisterClass(const TGraphicClass* graphicClass);

    // The picture kind for an extension (any case, without the dot): the newest equal row, or null.
    const TGraphicClass* Lookup(std::string_view extension) const;

    // All rows, oldest first.
    std::vector<Row> Rows() const;

    // The open dialog's filter (UTF-8): the entry for all formats (when there is more than one entry),
    // then one entry per format, newest first: "NAME 画像 (*.ext;*.ext2)|*.ext;*.ext2", joined by "|". A
    // format is the rows whose names (FormatName) are equal, the place of its newest row deciding its
    // entry's; kinds that cannot become a bitmap (icons, metafiles) are left out.
    std::string OpenDialogFilter() const;

    // The even name of a format whose rows are of `kind` and described as `description`: JPEG and BMP
    // for the built-in kinds, for the others the description without its generic words ("pictures",
    // "images", "files", "sequences", "画像", "ファイル"), and a format's other names as its own ("HEIC"
    // is HEIF).
    static std::string FormatName(const TGraphicClass* kind, std::string_view description);

    // Back to the built-in rows only (for tests).
    void Reset();

private:
    PictureFormatRegistry();
    mutable std::shared_mutex m_mutex;
    std::vector<Row> m_rows;
};

} // namespace kw

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// A shared library opened at run time (dlopen with every symbol bound at once and kept local to the
// library), its exports looked up by name.

namespace kw {

class DynamicLibrary
{
public:
    DynamicLibrary() = default;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary() { Close(); }

    // Opens the library at `path` (closing any held before). On failure answers false with the
    // loader's reason in *error. A Windows library (see IsWindowsLibrary) is refused without trying.
    bool Open(const std::string& path, std::string* error = nullptr);
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }

    // The export's address, or null when the library lacks it (or none is open).
    void* Symbol(const char* name) const;

    // The open library's real path: the loader's name for it with every link resolved; empty when
    // the loader names none.
    std::string RealPath() const;

    // Whether the file starts as a Windows executable or library does ("MZ", then a "PE" header where
    // that header points). Such a file is no library of this platform.
    static bool IsWindowsLibrary(const std::string& path);

private:
    void* m_handle = nullptr;
};

} // namespace kw

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mutex>

namespace kw::plugin {

// A shared library opened at its first use (dlopen by its soname) instead of when the plug-in is loaded: the
// window loads every plug-in at its start, and a picture library with its codecs costs milliseconds to load
// that a start should not pay for a format it may never open. A plug-in that needs one answers its
// information and IsSupported from its own code, and opens the library for the first picture.
class LazyLibrary
{
public:
    explicit LazyLibrary(const char* soname)
        : soname_(soname)
    {
    }
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Opens the library once (every later call answers the same); false when it cannot be opened.
    bool open();
    // The export's address, or null (also when the library is not open).
    void* symbol(const char* name) const;

    // Binds a function pointer to the export of the same name: KW_LAZY_BIND(library, table.heif_context_alloc,
    // heif_context_alloc). Answers whether it was found.
    template <class F> bool bind(F& pointer, const char* name) const
    {
        pointer = reinterpret_cast<F>(symbol(name));
        return pointer != nullptr;
    }

private:
    const char* soname_;
    std::once_flag once_;
    void* handle_ = nullptr;
};

} // namespace kw::plugin

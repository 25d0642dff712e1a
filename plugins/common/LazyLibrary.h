// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace kw::plugin {

// A shared library opened at its first use (dlopen by its soname) instead of when the plug-in is loaded: the
// window loads every plug-in at its start, and a picture library with its codecs costs milliseconds to load
// that a start should not pay for a format it may never open. A plug-in that needs one answers its
// information and IsSupported from its own code, and opens the library for the first picture.
//
// A plug-in describes each such library as a class of its own that names every function it calls once, with
// KW_LAZY_FUNCTION, and reaches it through opened():
//
//     struct Tiff : LazyLibrary
//     {
//         Tiff() : LazyLibrary(KW_LIBTIFF_SONAME) {}
//         KW_LAZY_FUNCTION(TIFFClientOpenExt);
//         KW_LAZY_FUNCTION(TIFFClose);
//     };
//     const Tiff* tiff = opened<Tiff>(); // null when libtiff or one of the two is missing
//     tiff->TIFFClose(tif);
//
// A library that needs a call of its own once it is bound (libheif's heif_init) hides bind() with one that calls
// LazyLibrary::bind() first.
class LazyLibrary
{
public:
    // One function of the library, registered with it when constructed (in the order of the list) and bound by
    // bind(); LazyFunction gives it its type.
    class Function
    {
    public:
        Function(LazyLibrary& library, const char* name);
        Function(const Function&) = delete;
        Function& operator=(const Function&) = delete;

    protected:
        void* address() const { return address_; }

    private:
        friend LazyLibrary;
        const char* name_;
        void* address_ = nullptr;
        Function* next_ = nullptr;
    };

    explicit LazyLibrary(const char* soname)
        : soname_(soname)
    {
    }
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Opens the library and binds every function of the list. False when the library cannot be opened or lacks
    // one of them; failure() then says which. Called once, by opened().
    bool bind();
    // Why bind() failed: "SONAME: " and the loader's reason, or "SONAME has no function NAME" for the first
    // function missing. Empty while nothing failed.
    const std::string& failure() const { return failure_; }

private:
    const char* soname_;
    Function* first_ = nullptr;
    Function* last_ = nullptr;
    std::string failure_;
};

// A function of a LazyLibrary as a member of its class, called like the function itself (the member converts to
// the function's pointer): F is the function's pointer type. Null until its library is bound.
template <class F> class LazyFunction : public LazyLibrary::Function
{
public:
    using Function::Function;
    operator F() const { return reinterpret_cast<F>(address()); }
};

// The member of a LazyLibrary's class for the library's function `name`, bound by that name and called by it.
#define KW_LAZY_FUNCTION(name)                                                                                         \
    ::kw::plugin::LazyFunction<decltype(&::name)> name                                                                 \
    {                                                                                                                  \
        *this, #name                                                                                                   \
    }

// The library of class `Library` (a LazyLibrary with its functions), opened and bound at the first call, once for
// the plug-in's life even when threads call at once; null, at that call and every later one, when it cannot be.
// Kept open while the plug-in is loaded: the process may call into it until then, and a library loaded by a
// library is released with it by the loader's own count.
template <class Library> const Library* opened()
{
    static Library library;
    static const bool bound = library.bind();
    return bound ? &library : nullptr;
}

} // namespace kw::plugin

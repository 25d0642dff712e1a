// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// A shared library that the program opens at its first use (dlopen by its soname) instead of at its start:
// the loader's work for a library the run never calls (Little CMS for a picture without a colour profile,
// libspng when nothing is written as PNG, libexif for a picture without EXIF data) costs more than the
// whole of a small job. Each library is a class of its own that names every function it calls once, with
// KW_LAZY_FUNCTION, and is reached through Opened():
//
//     struct Exif : LazyLibrary
//     {
//         Exif() : LazyLibrary(KW_LIBEXIF_SONAME) {}
//         KW_LAZY_FUNCTION(exif_data_unref);
//     };
//     const Exif* exif = Opened<Exif>(); // null when libexif or its function is missing
//     exif->exif_data_unref(data);

namespace kw {

class LazyLibrary
{
public:
    // One function of the library, registered with it when constructed and bound by Bind().
    class Function
    {
    public:
        Function(LazyLibrary& library, const char* name);
        Function(const Function&) = delete;
        Function& operator=(const Function&) = delete;

    protected:
        void* Address() const { return m_address; }

    private:
        friend LazyLibrary;
        const char* m_name;
        void* m_address = nullptr;
        Function* m_next = nullptr;
    };

    explicit LazyLibrary(const char* soname)
        : m_soname(soname)
    {
    }
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Opens the library and binds every function of the list; false when the library cannot be opened or
    // lacks one of them, and Failure() says which. Called once, by Opened().
    bool Bind();
    // "SONAME: " and the loader's reason, or "SONAME has no function NAME"; empty while nothing failed.
    const std::string& Failure() const { return m_failure; }

private:
    const char* m_soname;
    Function* m_first = nullptr;
    Function* m_last = nullptr;
    std::string m_failure;
};

// A function of a LazyLibrary as a member of its class, called like the function itself: F is the
// function's pointer type. Null until its library is bound.
template <class F> class LazyFunction : public LazyLibrary::Function
{
public:
    using Function::Function;
    operator F() const { return reinterpret_cast<F>(Address()); }
};

#define KW_LAZY_FUNCTION(name)                                                                                         \
    ::kw::LazyFunction<decltype(&::name)> name                                                                         \
    {                                                                                                                  \
        *this, #name                                                                                                   \
    }

// The one object of class `Library` in the run (unbound until Opened() is called).
template <class Library> Library& LibraryObject()
{
    static Library library;
    return library;
}

// The library of class `Library`, opened and bound at the first call, once for the run even when threads
// call at once (and never closed); null at that call and every later one when it cannot be.
template <class Library> const Library* Opened()
{
    static const bool bound = LibraryObject<Library>().Bind();
    return bound ? &LibraryObject<Library>() : nullptr;
}

// Why Opened<Library>() answers null; empty when it does not.
template <class Library> std::string OpenFailure()
{
    return Opened<Library>() ? std::string() : LibraryObject<Library>().Failure();
}

} // namespace kw

// SPDX-License-Identifier: GPL-3.0-or-later
#include "LazyLibrary.h"

#include <dlfcn.h>

namespace kw {

// Members of the derived class are constructed after the LazyLibrary base, so m_first and m_last
// are already null when the first one links itself in; later ones go behind m_last, in declaration
// order.
LazyLibrary::Function::Function(LazyLibrary& library, const char* name)
    : m_name(name)
{
    (library.m_last != nullptr ? library.m_last->m_next : library.m_first) = this;
    library.m_last = this;
}

bool LazyLibrary::Bind()
{
    // Never closed: the library's functions may be called until the program ends.
    void* handle = dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror() clears its message when read, so it is called once and kept.
        const char* reason = dlerror();
        m_failure = std::string(m_soname) + ": " + (reason != nullptr ? reason : "cannot be opened");
        return false;
    }
    // Stops at the first missing name; functions bound before it keep their addresses, but
    // Opened() then answers null.
    for (Function* function = m_first; function != nullptr; function = function->m_next) {
        function->m_address = dlsym(handle, function->m_name);
        if (function->m_address == nullptr) {
            m_failure = std::string(m_soname) + " has no function " + function->m_name;
            return false;
        }
    }
    return true;
}

} // namespace kw

// SPDX-License-Identifier: GPL-3.0-or-later
#include "LazyLibrary.h"

#include <dlfcn.h>

namespace kw::plugin {

bool LazyLibrary::open()
{
    // Kept open for the plug-in's life: the process may call into it until the plug-in is unloaded, and a
    // library loaded by a library is released with it by the loader's own count.
    std::call_once(once_, [this] { handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL); });
    return handle_ != nullptr;
}

void* LazyLibrary::symbol(const char* name) const
{
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

} // namespace kw::plugin

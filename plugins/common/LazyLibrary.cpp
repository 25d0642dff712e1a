// SPDX-License-Identifier: GPL-3.0-or-later
#include "LazyLibrary.h"

#include <dlfcn.h>

namespace kw::plugin {

// Chains each Function into its library's list as it is constructed, then opens the library and
// resolves the names by walking that list.
LazyLibrary::Function::Function(LazyLibrary& library, const char* name)
    : name_(name)
{
    (library.last_ != nullptr ? library.last_->next_ : library.first_) = this;
    library.last_ = this;
}

bool LazyLibrary::bind()
{
    // Never closed: see opened().
    void* handle = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Read at once, because dlerror() reports only the latest error and clears it.
        const char* reason = dlerror();
        failure_ = std::string(soname_) + ": " + (reason != nullptr ? reason : "cannot be opened");
        return false;
    }
    for (Function* function = first_; function != nullptr; function = function->next_) {
        // On a missing name, functions earlier in the list stay bound.
        function->address_ = dlsym(handle, function->name_);
        if (function->address_ == nullptr) {
            failure_ = std::string(soname_) + " has no function " + function->name_;
            return false;
        }
    }
    return true;
}

} // namespace kw::plugin

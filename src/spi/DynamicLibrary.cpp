// SPDX-License-Identifier: GPL-3.0-or-later
#include "DynamicLibrary.h"

#include "codecs/LittleEndian.h"
#include "util/FileBytes.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <dlfcn.h>
#include <link.h>

namespace kw {

// Wraps one loader handle: Open fills it, Close releases and clears it, and Symbol and RealPath
// give null or empty while there is none. Open closes the former library first, so a failed open
// leaves nothing held.
bool DynamicLibrary::Open(const std::string& path, std::string* error)
{
    Close();
    if (IsWindowsLibrary(path)) {
        if (error)
            *error = path + ": a Windows library";
        return false;
    }
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        // dlerror clears its message as it returns it, so it is called once and the answer kept.
        const char* reason = dlerror();
        if (error)
            *error = reason ? reason : path + ": cannot be opened";
        return false;
    }
    return true;
}

void DynamicLibrary::Close()
{
    if (m_handle) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}

void* DynamicLibrary::Symbol(const char* name) const
{
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

std::string DynamicLibrary::RealPath() const
{
    if (!m_handle)
        return {};
    link_map* map = nullptr;
    if (dlinfo(m_handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name)
        return {};
    // realpath allocates its answer with malloc, hence the free deleter.
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(map->l_name, nullptr), &std::free);
    return real ? std::string(real.get()) : std::string(map->l_name);
}

bool DynamicLibrary::IsWindowsLibrary(const std::string& path)
{
    // The DOS header's word at 0x3C gives the offset of the "PE\0\0" signature; 4 KiB covers every real one.
    std::vector<std::uint8_t> head;
    if (!ReadFileBytes(path, head, nullptr, 4096) || head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z')
        return false;
    const std::uint32_t pe = ReadLE32(head, 0x3C);
    // The first test keeps all four reads inside head: with 4096 bytes read, pe is at most 4092.
    // The size check above keeps the subtraction from wrapping.
    return pe <= head.size() - 4 && head[pe] == 'P' && head[pe + 1] == 'E' && head[pe + 2] == 0 && head[pe + 3] == 0;
}

} // namespace kw

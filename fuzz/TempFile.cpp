// SPDX-License-Identifier: GPL-3.0-or-later
#include "TempFile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kw::fuzz {
namespace {

std::string g_folder;

void RemoveFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

const std::string& Folder()
{
    if (g_folder.empty()) {
        // Memory-backed /dev/shm when there is one: a fuzzer writes its file thousands of times a second.
        const char* tmp = std::getenv("TMPDIR");
        std::error_code ignored;
        const char* base = tmp && *tmp ? tmp : std::filesystem::is_directory("/dev/shm", ignored) ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/kw-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        g_folder = pattern;
        std::atexit(RemoveFolder);
    }
    return g_folder;
}

} // namespace

std::string WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    const std::string path = Folder() + "/" + name;
    // A new file each time: truncating the old one makes some file systems flush it to disk on close.
    std::remove(path.c_str());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write the scratch file %s\n", path.c_str());
        std::abort();
    }
    return path;
}

} // namespace kw::fuzz

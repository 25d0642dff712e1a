// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the small decoding programs share: the memory for the file and the decoded pixels, and the
// whole file read into it in one go.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>

// Memory for `bytes` of decoded pixels: plain malloc, or with KW_BENCH_HUGE_PAGES=1 in the
// environment memory offered for huge pages as the program's own pictures are, so that a comparison
// can leave out what page faults cost on the machine.
inline void* PixelMemory(std::size_t bytes)
{
    const char* huge = std::getenv("KW_BENCH_HUGE_PAGES");
    if (huge == nullptr || huge[0] != '1')
        return std::malloc(bytes);
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p != nullptr)
        ::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

// A whole file in memory from PixelMemory: the bytes at data(), size() of them.
class WholeFile
{
public:
    explicit WholeFile(const char* path);
    ~WholeFile() { std::free(m_data); }
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

inline WholeFile::WholeFile(const char* path)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return;
    struct stat st
    {
    };
    if (::fstat(::fileno(file), &st) == 0 && st.st_size > 0) {
        m_data = static_cast<std::uint8_t*>(PixelMemory(static_cast<std::size_t>(st.st_size)));
        if (m_data != nullptr)
            m_size = std::fread(m_data, 1, static_cast<std::size_t>(st.st_size), file);
    }
    std::fclose(file);
}

// Hands a whole file's bytes out piece by piece, as the libraries' read callbacks ask for them.
struct FileCursor
{
    const WholeFile* file;
    std::size_t position = 0;

    // Copies up to `count` bytes to `out`; answers how many there were.
    std::size_t Read(void* out, std::size_t count)
    {
        const std::size_t left = file->size() - position;
        const std::size_t n = count < left ? count : left;
        std::memcpy(out, file->data() + position, n);
        position += n;
        return n;
    }
};

// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileBytes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw {

namespace {

// Reads files by name, or whatever an open descriptor gives, into memory, and reports failure as
// false with a text. Reads by name share one template for both vector types: it checks the kind of
// file on the open descriptor, sizes the block once and fills it. Descriptor reads may have no
// size to go by, so they grow the block until read answers 0, and leave the caller's descriptor
// open.
bool Fail(std::string* error, std::string message)
{
    if (error)
        *error = std::move(message);
    return false;
}

// Closes the file on every return path of ReadInto. Copying is deleted because two copies would
// close the same number twice.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Reads from `fd` until `out`, already sized, is full or the data ends; `out` keeps what was read (a file that got
// shorter while it was read keeps what is there), or is emptied on a read error.
template <typename Bytes> bool FillFrom(int fd, Bytes& out, std::string* error)
{
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int reason = errno;
            out.clear();
            return Fail(error, std::strerror(reason));
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return true;
}

template <typename Bytes> bool ReadInto(const std::string& path, Bytes& out, std::string* error, std::size_t maxBytes)
{
    out.clear();
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever. It changes nothing
    // for a regular file, the only kind read on.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0)
        return Fail(error, std::strerror(errno));
    struct stat st
    {
    };
    if (::fstat(file.Get(), &st) != 0)
        return Fail(error, std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return Fail(error, std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode))
        return Fail(error, "Not a regular file");
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, maxBytes));
    try {
        out.resize(wanted);
    } catch (const std::bad_alloc&) {
        return Fail(error, "Out of memory reading a file of " + std::to_string(size) + " bytes");
    }
    return FillFrom(file.Get(), out, error);
}

} // namespace

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& out, std::string* error, std::size_t maxBytes)
{
    return ReadInto(path, out, error, maxBytes);
}

bool ReadFileBytes(const std::string& path, LargeBytes& out, std::string* error)
{
    return ReadInto(path, out, error, std::numeric_limits<std::size_t>::max());
}

namespace {

constexpr std::size_t kBlockBytes = std::size_t{8} << 20;

// Blocks of the data read so far, straight from the system (and back to it when freed), so that a heap that
// keeps what is freed does not hold them once they are copied.
class Blocks
{
public:
    Blocks() = default;
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;
    ~Blocks()
    {
        for (std::uint8_t* block : m_blocks)
            ::munmap(block, kBlockBytes);
    }

    // Room for more data: the free end of the last block, or a new block.
    std::uint8_t* Room(std::size_t& size)
    {
        if (m_blocks.empty() || m_last == kBlockBytes) {
            void* block = ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED)
                throw std::bad_alloc();
            m_blocks.push_back(static_cast<std::uint8_t*>(block));
            m_last = 0;
        }
        size = kBlockBytes - m_last;
        return m_blocks.back() + m_last;
    }
    void Took(std::size_t count)
    {
        m_last += count;
        m_total += count;
    }
    std::uint64_t Total() const { return m_total; }

    // Moves the data into `out`, each block given back once it is copied.
    template <typename Bytes> void MoveTo(Bytes& out)
    {
        out.resize(static_cast<std::size_t>(m_total));
        std::size_t at = 0;
        for (std::size_t i = 0; i < m_blocks.size(); ++i) {
            const std::size_t count = i + 1 == m_blocks.size() ? m_last : kBlockBytes;
            if (count > 0)
                std::memcpy(out.data() + at, m_blocks[i], count);
            at += count;
            ::munmap(m_blocks[i], kBlockBytes);
            m_blocks[i] = nullptr;
        }
        m_blocks.clear();
    }

private:
    std::vector<std::uint8_t*> m_blocks;
    std::size_t m_last = 0;
    std::uint64_t m_total = 0;
};

// A regular file's bytes from where `fd` stands: its size is known, and `out` is made once.
template <typename Bytes>
bool ReadKnownSize(int fd, std::uint64_t size, Bytes& out, std::string* error, std::uint64_t maxBytes, bool* overLimit)
{
    if (size > maxBytes) {
        if (overLimit)
            *overLimit = true;
        return Fail(error, "more than " + std::to_string(maxBytes) + " bytes");
    }
    out.resize(static_cast<std::size_t>(size));
    return FillFrom(fd, out, error);
}

template <typename Bytes>
bool ReadDescriptorInto(int fd, Bytes& out, std::string* error, std::uint64_t maxBytes, bool* overLimit)
{
    out.clear();
    if (overLimit)
        *overLimit = false;
    struct stat st
    {
    };
    try {
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            const off_t at = ::lseek(fd, 0, SEEK_CUR);
            if (at >= 0 && at <= st.st_size)
                return ReadKnownSize(fd, static_cast<std::uint64_t>(st.st_size - at), out, error, maxBytes, overLimit);
        }
        Blocks blocks;
        for (;;) {
            std::size_t room = 0;
            std::uint8_t* into = blocks.Room(room);
            const ssize_t n = ::read(fd, into, room);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return Fail(error, std::strerror(errno));
            if (n == 0)
                break;
            blocks.Took(static_cast<std::size_t>(n));
            if (blocks.Total() > maxBytes) {
                if (overLimit)
                    *overLimit = true;
                return Fail(error, "more than " + std::to_string(maxBytes) + " bytes");
            }
        }
        blocks.MoveTo(out);
    } catch (const std::bad_alloc&) {
        out.clear();
        return Fail(error, "Out of memory reading the data");
    }
    return true;
}

} // namespace

bool ReadDescriptorBytes(int fd, std::vector<std::uint8_t>& out, std::string* error, std::uint64_t maxBytes,
                         bool* overLimit)
{
    return ReadDescriptorInto(fd, out, error, maxBytes, overLimit);
}

bool ReadDescriptorBytes(int fd, LargeBytes& out, std::string* error, std::uint64_t maxBytes, bool* overLimit)
{
    return ReadDescriptorInto(fd, out, error, maxBytes, overLimit);
}

bool IsRegularFile(const std::string& path)
{
    struct stat st
    {
    };
    // A failed stat, as for a missing name, also answers false.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace kw

// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileBytes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include <fcntl.h>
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
    // The open descriptor is asked, not the path, so the file checked is the file read even if the
    // name is replaced meanwhile.
    if (::fstat(file.Get(), &st) != 0)
        return Fail(error, std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return Fail(error, std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode))
        return Fail(error, "Not a regular file");
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    // The smaller value is taken in 64 bits before narrowing to size_t. A 5000-byte file with
    // maxBytes 16 gives 16 bytes and still succeeds.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, maxBytes));
    try {
        out.resize(wanted);
    } catch (const std::bad_alloc&) {
        return Fail(error, "Out of memory reading a file of " + std::to_string(size) + " bytes");
    }
    std::size_t done = 0;
    while (done < wanted) {
        const ssize_t n = ::read(file.Get(), out.data() + done, wanted - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved at once, since later calls may overwrite errno.
            const int reason = errno;
            out.clear();
            return Fail(error, std::strerror(reason));
        }
        if (n == 0)
            break; // the file got shorter while it was read: keep what is there
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return true;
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

bool ReadDescriptorBytes(int fd, std::vector<std::uint8_t>& out, std::string* error, std::uint64_t maxBytes,
                         bool* overLimit)
{
    out.clear();
    if (overLimit)
        *overLimit = false;
    // The block never grows more than one byte past the limit: that byte tells that the data goes on.
    const std::uint64_t cap = std::min<std::uint64_t>(maxBytes, SIZE_MAX - 1) + 1;
    // A regular file tells its size, and the block is made once; other sources grow it as they give.
    constexpr std::uint64_t kChunk = std::uint64_t{1} << 16;
    std::uint64_t first = kChunk;
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        // The extra byte leaves room for the read that finds the end: with 1000 bytes left the
        // block is 1001, so the second read answers 0 without growing it.
        if (at >= 0 && at < st.st_size)
            first = static_cast<std::uint64_t>(st.st_size - at) + 1;
    }
    std::size_t done = 0;
    try {
        for (;;) {
            if (done == out.size()) {
                const std::uint64_t grown =
                    out.empty() ? first : std::max<std::uint64_t>(out.size() * 2, done + kChunk);
                // A block full at the cap holds maxBytes + 1 bytes, which the test below has
                // already refused. So this resize adds room, and read is not given a zero count,
                // whose answer would look like the end.
                out.resize(static_cast<std::size_t>(std::min(grown, cap)));
            }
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
            // With maxBytes 10 the block may reach 11 bytes: ten bytes pass, an eleventh fails.
            if (done > maxBytes) {
                out.clear();
                if (overLimit)
                    *overLimit = true;
                return Fail(error, "more than " + std::to_string(maxBytes) + " bytes");
            }
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        return Fail(error, "Out of memory after " + std::to_string(done) + " bytes");
    }
    out.resize(done);
    return true;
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

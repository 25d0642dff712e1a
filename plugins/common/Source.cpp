// SPDX-License-Identifier: GPL-3.0-or-later
#include "Source.h"

#include <kaleidoweaver/spi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kw::plugin {

// Gives decoders one way to read a picture from the host's memory or from a file, starting at an
// offset. open() comes first and chooses the mode: a set data_ means memory, otherwise file_ is
// used. read() moves a sequential position, while readAt() takes its own position and leaves that
// one alone. loadAll() reads the rest of a file into owned_ and points data_ at it, so later calls
// take the memory path.
Source::~Source()
{
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

int Source::open(const char* source, std::intptr_t length, unsigned int flag)
{
    // length has two meanings: the number of bytes for a memory source, and the offset where the
    // picture starts for a file.
    if (source == nullptr || length < 0) {
        return KW_SPI_INVALID_ARGUMENT;
    }
    if (flag == KW_SPI_SOURCE_MEMORY) {
        // The bytes are not copied, so the caller's memory has to outlive this object's reads.
        data_ = reinterpret_cast<const std::uint8_t*>(source);
        size_ = static_cast<std::size_t>(length);
        length_ = size_;
        return KW_SPI_SUCCESS;
    }
    if (flag != KW_SPI_SOURCE_FILE) {
        return KW_SPI_INVALID_ARGUMENT;
    }
    file_ = std::fopen(source, "rb");
    if (file_ == nullptr) {
        return KW_SPI_FILE_READ_ERROR;
    }
    // A larger stdio buffer: the decoders ask for many small pieces.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    // setvbuf() has to come before any other operation on the stream, this seek included. Seeking
    // past the end succeeds; length_ then becomes 0.
    if (fseeko(file_, static_cast<off_t>(length), SEEK_SET) != 0) {
        return KW_SPI_FILE_READ_ERROR;
    }
    descriptor_ = fileno(file_);
    struct stat status = {};
    if (fstat(descriptor_, &status) != 0) {
        return KW_SPI_FILE_READ_ERROR;
    }
    start_ = static_cast<std::uint64_t>(length);
    const auto fileSize = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
    // A file of 1000 bytes opened at 200 has length 800; opened at 1200 it has length 0 instead of
    // a wrapped, huge value.
    length_ = fileSize > start_ ? fileSize - start_ : 0;
    return KW_SPI_SUCCESS;
}

std::size_t Source::read(void* out, std::size_t count)
{
    if (data_ != nullptr) {
        const std::size_t available = size_ - position_;
        const std::size_t n = count < available ? count : available;
        std::memcpy(out, data_ + position_, n);
        position_ += n;
        return n;
    }
    if (file_ == nullptr) {
        return 0;
    }
    const std::size_t n = std::fread(out, 1, count, file_);
    // A short count is also normal at the end of the file, so only the stream's error flag marks a
    // failure.
    if (n < count && std::ferror(file_) != 0) {
        readFailed_ = true;
    }
    return n;
}

std::size_t Source::readAt(std::uint64_t position, void* out, std::size_t count)
{
    if (data_ != nullptr) {
        // Checked first so that the subtraction below cannot wrap.
        if (position >= size_) {
            return 0;
        }
        const std::size_t n = std::min<std::size_t>(count, size_ - static_cast<std::size_t>(position));
        std::memcpy(out, data_ + position, n);
        return n;
    }
    // The file as it was when opened: a file that grew since is not read past that end, and no position beyond it
    // reaches the system.
    if (file_ == nullptr || position >= length_) {
        return 0;
    }
    // With a length of 800, asking for 64 bytes at 790 is cut to 10.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, length_ - position));
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < wanted) {
        // pread() does not move the file offset, so read() continues where it was. It may deliver
        // fewer bytes than asked, hence the loop.
        const ssize_t n = pread(descriptor_, bytes + done, wanted - done, static_cast<off_t>(start_ + position + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            readFailed_ = true;
        }
        // Zero means the file has become shorter since it was opened; the bytes read so far are
        // still returned.
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

int Source::loadAll()
{
    if (data_ != nullptr) {
        return KW_SPI_SUCCESS;
    }
    if (file_ == nullptr) {
        return KW_SPI_INVALID_ARGUMENT;
    }
    struct stat status = {};
    // ftello() accounts for what read() has already consumed, so only the remainder is loaded and
    // its first byte becomes position 0.
    const off_t start = ftello(file_);
    if (fstat(fileno(file_), &status) != 0 || start < 0) {
        return KW_SPI_FILE_READ_ERROR;
    }
    const off_t remaining = status.st_size > start ? status.st_size - start : 0;
    if (static_cast<std::uint64_t>(remaining) > SIZE_MAX / 2) {
        return KW_SPI_OUT_OF_MEMORY;
    }
    owned_.resize(static_cast<std::size_t>(remaining));
    const std::size_t got = owned_.empty() ? 0 : std::fread(owned_.data(), 1, owned_.size(), file_);
    if (std::ferror(file_) != 0) {
        return KW_SPI_FILE_READ_ERROR;
    }
    // Trims the buffer if the file shrank between fstat() and the read.
    owned_.resize(got);
    // Set only after every check has passed, so a failed load does not switch modes. owned_ must
    // not be resized from here on, as data_ points into it.
    data_ = owned_.data();
    size_ = owned_.size();
    position_ = 0;
    return KW_SPI_SUCCESS;
}

} // namespace kw::plugin

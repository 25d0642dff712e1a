// SPDX-License-Identifier: GPL-3.0-or-later
#include "Source.h"

#include <kaleidoweaver/spi.h>

#include <cstring>
#include <sys/stat.h>

namespace kw::plugin {

Source::~Source()
{
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

int Source::open(const char* source, std::intptr_t length, unsigned int flag)
{
    if (source == nullptr || length < 0) {
        return KW_SPI_INVALID_ARGUMENT;
    }
    if (flag == KW_SPI_SOURCE_MEMORY) {
        data_ = reinterpret_cast<const std::uint8_t*>(source);
        size_ = static_cast<std::size_t>(length);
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
    if (fseeko(file_, static_cast<off_t>(length), SEEK_SET) != 0) {
        return KW_SPI_FILE_READ_ERROR;
    }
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
    if (n < count && std::ferror(file_) != 0) {
        readFailed_ = true;
    }
    return n;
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
    owned_.resize(got);
    data_ = owned_.data();
    size_ = owned_.size();
    position_ = 0;
    return KW_SPI_SUCCESS;
}

} // namespace kw::plugin

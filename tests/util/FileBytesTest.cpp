// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/FileBytes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kw {
namespace {

// Checks that reading a descriptor takes all that is left in it, refuses more than a limit and
// reports a failed read. Bytes makes recognisable content, which each table row sends through a
// pipe from a second thread or puts in a temporary file. The result is compared with what lay
// ahead of the descriptor's position.
std::vector<std::uint8_t> Bytes(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    // i * 31 alone would repeat every 256 bytes; the slowly growing i / 251 breaks that, so a lost
    // or doubled block shows. Byte 0 is 0 and byte 256 is 1.
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
    return bytes;
}

// Where the bytes come from: a pipe (they arrive in pieces, the size unknown) or a temporary file,
// read from where its descriptor stands.
enum class Source
{
    Pipe,
    File,
    FileFromItsMiddle,
};

struct DescriptorCase
{
    const char* name;
    Source source;
    // The length of the whole source; reading from the middle leaves only the second half of it.
    std::size_t size;
    std::uint64_t limit;
    bool read; // else refused as more than the limit
};

// The limit is inclusive and counts from the descriptor's position: 70000 bytes pass a limit of
// 70000 but 70001 do not, and a file of 200000 read from its middle just fits 100000.
const DescriptorCase kDescriptorCases[] = {
    {"PipeLargerThanItsBuffer", Source::Pipe, 300000, ~std::uint64_t{0}, true},
    {"EmptyPipe", Source::Pipe, 0, ~std::uint64_t{0}, true},
    {"PipeOfExactlyTheLimit", Source::Pipe, 70000, 70000, true},
    {"PipeOneBytePastTheLimit", Source::Pipe, 70001, 70000, false},
    {"EmptyPipeWithNothingAllowed", Source::Pipe, 0, 0, true},
    {"File", Source::File, 200000, ~std::uint64_t{0}, true},
    {"FileFromItsMiddle", Source::FileFromItsMiddle, 200000, 100000, true},
    {"FilePastTheLimit", Source::File, 200000, 199999, false},
};

void PrintTo(const DescriptorCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReadDescriptor : public testing::TestWithParam<DescriptorCase>
{
};

TEST_P(ReadDescriptor, TakesEverythingUpToTheLimit)
{
    const DescriptorCase& c = GetParam();
    const std::vector<std::uint8_t> all = Bytes(c.size);
    std::vector<std::uint8_t> expected = all;
    int fd = -1;
    std::thread writer;
    if (c.source == Source::Pipe) {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        fd = ends[0];
        // A pipe holds a limited amount, so writing 300000 bytes before reading would block for
        // good. `end` is copied because `ends` goes out of scope while the thread may still run;
        // `all` outlives the join.
        writer = std::thread([&all, end = ends[1]] {
            // In uneven pieces, as a producer on the other side of a pipe gives them.
            for (std::size_t done = 0, piece = 1; done < all.size(); piece = piece * 3 % 65521 + 1) {
                // The pieces grow as 1, 4, 13, 40 and so on, and the added 1 keeps them from
                // becoming 0.
                const ssize_t n = ::write(end, all.data() + done, std::min(piece, all.size() - done));
                if (n <= 0)
                    break;
                // A write may take less than it was offered, so only what was accepted is counted.
                done += static_cast<std::size_t>(n);
            }
            ::close(end);
        });
    } else {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(all.data(), 1, all.size(), file), all.size());
        // Pushes the buffered bytes into the file, where a read through the descriptor can find
        // them.
        std::fflush(file);
        // The duplicate keeps the file open after fclose, which closes the original descriptor.
        fd = ::dup(::fileno(file));
        std::fclose(file);
        const off_t start = c.source == Source::FileFromItsMiddle ? static_cast<off_t>(c.size / 2) : 0;
        // Writing left the position at the end, so even a read from the start needs this seek.
        ASSERT_EQ(::lseek(fd, start, SEEK_SET), start);
        expected.erase(expected.begin(), expected.begin() + start);
    }
    // Filled beforehand to show that old content is replaced on success and cleared on refusal.
    std::vector<std::uint8_t> out{1, 2, 3};
    std::string error;
    // Starts as true, so a successful read has to reset it.
    bool overLimit = true;
    const bool read = ReadDescriptorBytes(fd, out, &error, c.limit, &overLimit);
    ::close(fd); // a writer still going meets a closed pipe and ends
    // Only a pipe has a writer, and destroying a thread that was not joined would end the program.
    if (writer.joinable())
        writer.join();
    EXPECT_EQ(read, c.read) << error;
    EXPECT_EQ(overLimit, !c.read);
    if (c.read) {
        EXPECT_EQ(out, expected);
    } else {
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(error, "more than " + std::to_string(c.limit) + " bytes");
    }
}

INSTANTIATE_TEST_SUITE_P(FileBytes, ReadDescriptor, testing::ValuesIn(kDescriptorCases),
                         [](const testing::TestParamInfo<DescriptorCase>& p) { return p.param.name; });

// A directory can be opened for reading, but read fails on it, which gives a system error without
// relying on permissions.
TEST(FileBytes, ADescriptorThatCannotBeReadGivesTheReason)
{
    const test::TempFolder folder("kw-read-descriptor");
    const int directory = ::open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::uint8_t> out{1};
    std::string error;
    const bool read = ReadDescriptorBytes(directory, out, &error);
    ::close(directory);
    EXPECT_FALSE(read);
    EXPECT_EQ(error, "Is a directory");
    EXPECT_TRUE(out.empty());
}

} // namespace
} // namespace kw

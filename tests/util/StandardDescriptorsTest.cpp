// SPDX-License-Identifier: GPL-3.0-or-later
// The standard descriptors that a program finds closed at its start are opened on /dev/null, so that no
// file it opens later takes their numbers.
#include "util/StandardDescriptors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kw {
namespace {

struct ClosedCase
{
    const char* name;
    bool input, output, errors;
};

void PrintTo(const ClosedCase& c, std::ostream* out)
{
    *out << c.name;
}

class StandardDescriptors : public testing::TestWithParam<ClosedCase>
{
};

// What a child finds after closing the case's descriptors and calling the function, as bits of its exit
// status: 1 a descriptor is not /dev/null where it was closed (or not open at all), 2 the answer is wrong,
// 4 a file opened afterwards got one of the three numbers.
int ChildOutcome(const ClosedCase& c)
{
    struct stat null
    {
    };
    if (::stat("/dev/null", &null) != 0)
        return 8;
    const bool closed[3] = {c.input, c.output, c.errors};
    for (int fd = 0; fd < 3; ++fd)
        if (closed[fd])
            ::close(fd);
    const ClosedStandardDescriptors found = OpenClosedStandardDescriptors();
    int outcome = 0;
    for (int fd = 0; fd < 3; ++fd) {
        struct stat st
        {
        };
        if (::fstat(fd, &st) != 0 || (closed[fd] && st.st_rdev != null.st_rdev))
            outcome |= 1;
    }
    if (found.input != c.input || found.output != c.output || found.errors != c.errors)
        outcome |= 2;
    const int next = ::open("/dev/null", O_RDONLY);
    if (next >= 0 && next <= 2)
        outcome |= 4;
    return outcome;
}

TEST_P(StandardDescriptors, ClosedOnesAreOpenedOnDevNull)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(ChildOutcome(GetParam()));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not /dev/null, 2: wrong answer, 4: a later file took a standard number";
}

INSTANTIATE_TEST_SUITE_P(Util, StandardDescriptors,
                         testing::Values(ClosedCase{"None", false, false, false},
                                         ClosedCase{"Errors", false, false, true},
                                         ClosedCase{"Output", false, true, false},
                                         ClosedCase{"InputAndErrors", true, false, true},
                                         ClosedCase{"All", true, true, true}),
                         [](const testing::TestParamInfo<ClosedCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace kw

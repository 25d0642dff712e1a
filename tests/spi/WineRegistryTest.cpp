// SPDX-License-Identifier: GPL-3.0-or-later
#include "SpiTestSupport.h"

#include "spi/WineRegistry.h"

#include <filesystem>
#include <optional>

namespace kw::test {
namespace {

// Checks the two steps that lead from a Windows setting to a folder on this system: reading a
// string value from the text of a Wine registry file, and mapping a Windows path through the drive
// links of a Wine prefix. The registry cases hand over the text directly, so they need neither
// Wine nor a file. The path tests build a small prefix in a temporary folder, with a dosdevices
// link standing for the drive. Both functions return an empty optional when there is no usable
// answer, and the tests tell that apart from a wrong one.
struct RegCase
{
    const char* name;
    // The registry text itself, not the path of a file.
    const char* file;
    // std::nullopt means that no string was found, which differs from finding an empty one.
    std::optional<std::string> expected;
};

void PrintTo(const RegCase& c, std::ostream* out)
{
    *out << c.name;
}

class RegistryValue : public testing::TestWithParam<RegCase>
{
};

TEST_P(RegistryValue, IsReadWithTheFilesEscapes)
{
    // The key is asked for with a leading backslash and single separators, while the section
    // headers in the text have no leading one and double the others. The lookup has to bridge both
    // differences.
    EXPECT_EQ(ReadRegistryString(GetParam().file, "\\Software\\Takechin\\Susie\\Plug-in", "Path"), GetParam().expected);
}

// Escapes are undone after the C++ literal is: \x30d7 is the character プ, and octal \101 is 65,
// the letter A. In HexUtf16 the bytes 43,00 3a,00 5c,00 are the UTF-16 units of C:\, the closing
// 00,00 is dropped, and the backslash at the line's end continues the list on the next line.
// SubKeyOnly shows that a key must match in full, not just as a prefix. A dword is not turned into
// text, and a string without its closing quote counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Forms, RegistryValue,
    testing::Values(
        RegCase{"Plain", "[Software\\\\Takechin\\\\Susie\\\\Plug-in] 1\n\"Path\"=\"C:\\\\Susie\\\\\"\n", "C:\\Susie\\"},
        RegCase{"KeyAndValueInOtherCase", "[software\\\\TAKECHIN\\\\susie\\\\plug-IN] 1\n\"path\"=\"D:\\\\x\"\n",
                "D:\\x"},
        RegCase{"HexEscapes",
                "[Software\\\\Takechin\\\\Susie\\\\Plug-in] 1\n\"Path\"=\"C:\\\\\\x30d7\\x30e9\\x30b0\"\n",
                "C:\\プラグ"},
        RegCase{"RawUtf8", "[Software\\\\Takechin\\\\Susie\\\\Plug-in] 1\n\"Path\"=\"C:\\\\プラグ\"\n", "C:\\プラグ"},
        RegCase{"QuoteAndOctal", "[Software\\\\Takechin\\\\Susie\\\\Plug-in] 1\n\"Path\"=\"a\\\"b\\101\"\n", "a\"bA"},
        RegCase{"ExpandString", "[Software\\\\Takechin\\\\Susie\\\\Plug-in] 1\n\"Path\"=str(2):\"C:\\\\s\"\n", "C:\\s"},
        RegCase{"HexUtf16",
                "[Software\\\\Takechin\\\\Susie\\\\Plug-in] 1\n\"Path\"=hex(2):43,00,3a,00,\\\n  5c,00,00,00\n",
                "C:\\"},
        RegCase{"CrLfLines", "[Software\\\\Takechin\\\\Susie\\\\Plug-in] 1\r\n\"Path\"=\"E:\\\\\"\r\n", "E:\\"},
        RegCase{"OtherKey", "[Software\\\\Other] 1\n\"Path\"=\"C:\\\\\"\n", std::nullopt},
        RegCase{"SubKeyOnly", "[Software\\\\Takechin\\\\Susie\\\\Plug-in\\\\Sub] 1\n\"Path\"=\"C:\\\\\"\n",
                std::nullopt},
        RegCase{"NoValue", "[Software\\\\Takechin\\\\Susie\\\\Plug-in] 1\n\"Other\"=\"C:\\\\\"\n", std::nullopt},
        RegCase{"NumberValue", "[Software\\\\Takechin\\\\Susie\\\\Plug-in] 1\n\"Path\"=dword:00000001\n", std::nullopt},
        RegCase{"Unterminated", "[Software\\\\Takechin\\\\Susie\\\\Plug-in] 1\n\"Path\"=\"C:\\\\", std::nullopt}),
    [](const testing::TestParamInfo<RegCase>& param) { return std::string(param.param.name); });

TEST(WinePath, MapsThroughTheDriveLinksInAnyCase)
{
    TempDir prefix;
    std::filesystem::create_directories(prefix.File("drive_c/Program Files/Susie"));
    std::filesystem::create_directories(prefix.File("dosdevices"));
    // The target is relative, so it is resolved from dosdevices and leads to the drive_c folder
    // beside it.
    std::filesystem::create_directory_symlink("../drive_c", prefix.File("dosdevices/c:"));
    // The drive letter already matches the link, but the folder names differ in case from those on
    // disk. On a case-sensitive file system they are found only by comparing directory entries.
    const auto mapped = MapWindowsPath(prefix.Path(), "c:\\PROGRAM FILES\\susie\\");
    ASSERT_TRUE(mapped.has_value());
    // One path runs through the link and the other does not, so they are compared after links are
    // resolved.
    EXPECT_EQ(std::filesystem::canonical(*mapped),
              std::filesystem::canonical(prefix.File("drive_c/Program Files/Susie")));
    EXPECT_EQ(MapWindowsPath(prefix.Path(), "D:\\Susie"), std::nullopt);         // no link for the drive
    EXPECT_EQ(MapWindowsPath(prefix.Path(), "\\\\server\\share"), std::nullopt); // no drive letter
    // A path without a backslash after the colon is relative to the drive's current folder, which
    // a prefix does not record.
    EXPECT_EQ(MapWindowsPath(prefix.Path(), "C:relative"), std::nullopt);
    EXPECT_EQ(MapWindowsPath("", "C:\\"), std::nullopt);
}

struct PathCase
{
    const char* name;
    const char* windowsPath;
    const char* insideDrive; // the mapped folder relative to the drive's own; "." for the drive itself
};

void PrintTo(const PathCase& c, std::ostream* out)
{
    *out << c.name;
}

class DotParts : public testing::TestWithParam<PathCase>
{
};

// "." and ".." are resolved as Windows does: ".." of the drive's root stays at the root, so a path never
// leaves the drive's folder.
TEST_P(DotParts, ResolveInsideTheDrive)
{
    TempDir prefix;
    // Only a, a/b and b exist. The cases with x and missing therefore show that a path is mapped
    // even when one of its parts is not on disk.
    std::filesystem::create_directories(prefix.File("drive_c/a/b"));
    std::filesystem::create_directories(prefix.File("drive_c/b"));
    std::filesystem::create_directories(prefix.File("dosdevices"));
    std::filesystem::create_directory_symlink("../drive_c", prefix.File("dosdevices/c:"));
    const auto mapped = MapWindowsPath(prefix.Path(), GetParam().windowsPath);
    ASSERT_TRUE(mapped.has_value());
    // lexically_relative compares the text without following links, so the result must still be
    // spelled through dosdevices/c:. It would also keep a ".." left behind the drive, and the
    // comparison would fail.
    EXPECT_EQ(std::filesystem::path(*mapped).lexically_relative(prefix.File("dosdevices/c:")).generic_string(),
              GetParam().insideDrive);
}

// ClimbPastRoot goes a, root, root, b: the second ".." has nothing left to remove and is dropped.
// DeepClimb does the same with three steps up from a/b before it enters a/b again.
// ClimbPastRootOtherCase expects the spelling on disk, b, although the path says B.
INSTANTIATE_TEST_SUITE_P(Paths, DotParts,
                         testing::Values(PathCase{"ParentOfRoot", "C:\\..", "."},
                                         PathCase{"ParentsOfRoot", "C:\\..\\..\\", "."},
                                         PathCase{"ParentOfRootThenFolder", "C:\\..\\x", "x"},
                                         PathCase{"ClimbPastRoot", "C:\\a\\..\\..\\b", "b"},
                                         PathCase{"ClimbPastRootOtherCase", "c:\\A\\..\\..\\B\\", "b"},
                                         PathCase{"ClimbPastRootForwardSlashes", "C:/a/../../b", "b"},
                                         PathCase{"CurrentFolder", "C:\\a\\.\\b", "a/b"},
                                         PathCase{"ParentInside", "C:\\a\\..\\b", "b"},
                                         PathCase{"ParentOfMissingFolder", "C:\\missing\\..\\a", "a"},
                                         PathCase{"DeepClimb", "C:\\a\\b\\..\\..\\..\\a\\b", "a/b"}),
                         [](const testing::TestParamInfo<PathCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace kw::test

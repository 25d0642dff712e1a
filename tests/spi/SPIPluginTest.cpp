// SPDX-License-Identifier: GPL-3.0-or-later
#include "SpiTestSupport.h"

#include <filesystem>

namespace kw::test {
namespace {

// Checks how CreateSPI turns a fixture library into a plug-in object, and what happens when it
// cannot. The parameterised cases map the version text a library reports to the class of the
// object, its loader flag and its real path. The remaining tests cover title and filter texts,
// functions a library lacks, and files that are no library. Failure shows in two ways: a null
// pointer for what cannot be opened, an ESPIInvalidAPI for a library that opens but lacks a
// required function.
enum class Kind
{
    Plain,
    Picture,
    Archive,
    Other,
};

// Pointer casts give null on a mismatch instead of throwing, so an object that is none of the
// three classes falls through to Plain.
Kind KindOf(const TSPI& plugin)
{
    if (dynamic_cast<const TInSPI*>(&plugin))
        return Kind::Picture;
    if (dynamic_cast<const TAmSPI*>(&plugin))
        return Kind::Archive;
    if (dynamic_cast<const TXnSPI*>(&plugin))
        return Kind::Other;
    return Kind::Plain;
}

struct KindCase
{
    // Also serves as the test's name suffix, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* fixture;
    Kind kind;
    const char* apiVersion;
    bool isLoader;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const KindCase& c, std::ostream* out)
{
    *out << c.fixture;
}

class PluginKind : public testing::TestWithParam<KindCase>
{
};

TEST_P(PluginKind, FollowsTheExactApiVersion)
{
    const std::unique_ptr<TSPI> plugin = CreateSPI(FixturePath(GetParam().fixture));
    // ASSERT leaves the test on failure, which keeps the dereferences below from reaching a null
    // pointer.
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(KindOf(*plugin), GetParam().kind);
    EXPECT_EQ(plugin->APIVersion(), GetParam().apiVersion);
    EXPECT_EQ(plugin->IsLoader(), GetParam().isLoader);
    EXPECT_EQ(plugin->FileName(), std::filesystem::canonical(FixturePath(GetParam().fixture)).native());
}

// The version must match in case and length: "00IN" gives Picture, while "00in" and "00IN " give
// Plain. A recognised class need not be a loader, as "00XN" shows.
INSTANTIATE_TEST_SUITE_P(Fixtures, PluginKind,
                         testing::Values(KindCase{"picture", Kind::Picture, "00IN", true},
                                         KindCase{"nopreview", Kind::Picture, "00IN", true},
                                         KindCase{"lowercase", Kind::Plain, "00in", false},
                                         KindCase{"trailingblank", Kind::Plain, "00IN ", false},
                                         KindCase{"noversion", Kind::Plain, "", false},
                                         KindCase{"archive", Kind::Archive, "00AM", true},
                                         KindCase{"other", Kind::Other, "00XN", false}),
                         [](const testing::TestParamInfo<KindCase>& param) {
                             return std::string(param.param.fixture);
                         });

TEST(Plugin, ReadsItsTitleAndFilterEntries)
{
    const std::unique_ptr<TSPI> plugin = CreateSPI(FixturePath("picture"));
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->PluginTitle(), "Fixture plug-in");
    EXPECT_EQ(plugin->Extensions(), std::vector<std::string>{"*.fx"});
    EXPECT_EQ(plugin->Descriptions(), std::vector<std::string>{"Fixture pictures"});
}

TEST(Plugin, AnEntryWithoutDescriptionEndsTheList)
{
    const std::unique_ptr<TSPI> plugin = CreateSPI(FixturePath("index2only"));
    ASSERT_NE(plugin, nullptr);
    // The extension is dropped along with the missing description, so the two lists stay the same
    // length.
    EXPECT_TRUE(plugin->Extensions().empty());
    EXPECT_TRUE(plugin->Descriptions().empty());
}

TEST(Plugin, ATextOf255BytesIsTakenWhole)
{
    const std::unique_ptr<TSPI> plugin = CreateSPI(FixturePath("title255"));
    ASSERT_NE(plugin, nullptr);
    // 255 bytes and the closing zero fill 256 bytes exactly.
    EXPECT_EQ(plugin->PluginTitle(), std::string(255, 'T'));
}

TEST(Plugin, ATextWithoutZeroStopsAtTheBuffersEnd)
{
    const std::unique_ptr<TSPI> plugin = CreateSPI(FixturePath("title256"));
    ASSERT_NE(plugin, nullptr);
    // With no zero to stop at, the length must come from the buffer's size: 256 characters, no
    // more.
    EXPECT_EQ(plugin->PluginTitle(), std::string(256, 'U'));
}

TEST(Plugin, APictureReaderWithoutGetPictureFailsNamingItAndThePath)
{
    // The message is compared whole and carries the resolved path, so the expected text needs the
    // canonical form too.
    const std::string path = std::filesystem::canonical(FixturePath("nogetpicture")).native();
    try {
        CreateSPI(path);
        // Reached only if nothing was thrown; an exception of another type escapes the catch and
        // fails the test as well.
        FAIL() << "no ESPIInvalidAPI";
    } catch (const ESPIInvalidAPI& e) {
        EXPECT_EQ(std::string(e.what()), "GetPictureは[" + path + "]では使えないSusie Plugin APIです");
    }
}

TEST(Plugin, ALibraryWithoutGetPluginInfoFailsAtTheFirstOpening)
{
    try {
        CreateSPI(FixturePath("nopluginfo"));
        FAIL() << "no ESPIInvalidAPI";
    } catch (const ESPIInvalidAPI& e) {
        // Only the start is compared, which is enough to name the missing function; the full
        // message is printed on a mismatch.
        EXPECT_TRUE(std::string(e.what()).starts_with("GetPluginInfoは[")) << e.what();
    }
}

TEST(Plugin, APreviewOfAPluginWithoutOneFailsWhenAskedFor)
{
    const std::unique_ptr<TSPI> plugin = CreateSPI(FixturePath("nopreview"));
    auto* reader = dynamic_cast<TInSPI*>(plugin.get());
    // Covers a failed creation too, since casting a null pointer gives null. The missing preview
    // must not prevent loading; only the call below throws.
    ASSERT_NE(reader, nullptr);
    kw_spi_handle info = nullptr, bits = nullptr;
    EXPECT_THROW(reader->GetPreview("", 0, KW_SPI_SOURCE_MEMORY, &info, &bits, nullptr, 0), ESPIInvalidAPI);
}

TEST(Plugin, WhatCannotBeOpenedGivesNoPlugin)
{
    TempDir dir;
    EXPECT_EQ(CreateSPI(dir.File("missing.spi")), nullptr);
    EXPECT_EQ(CreateSPI(dir.Write("text.spi", {'n', 'o', 't', ' ', 'E', 'L', 'F'})), nullptr);
    // The same missing file that gives null through CreateSPI raises an exception through
    // TSPI::Create.
    try {
        TSPI::Create<TSPI>(dir.File("missing.spi"));
        FAIL() << "no ESPIFOpenErrorSPI";
    } catch (const ESPIFOpenErrorSPI& e) {
        EXPECT_EQ(std::string(e.what()), dir.File("missing.spi") + ":Susie Pluginがロードできませんでした");
    }
}

TEST(Plugin, AWindowsLibraryOfNoMachineThisSystemRunsIsNoPlugin)
{
    TempDir dir;
    ByteVector dll(0x100, 0);
    dll[0] = 'M';
    dll[1] = 'Z';
    // The four bytes at 0x3C hold the little-endian offset of the PE signature, here 0x80. The
    // machine field follows the signature at 0x84 and keeps the zeros of the fill.
    dll[0x3C] = 0x80;
    dll[0x80] = 'P';
    dll[0x81] = 'E';
    const std::string path = dir.Write("windows.spi", dll);
    EXPECT_EQ(CreateSPI(path), nullptr); // machine 0: neither x86-64 nor i386
}

TEST(Plugin, FileNameIsTheRealPathBehindALink)
{
    TempDir dir;
    std::filesystem::create_symlink(FixturePath("picture"), dir.File("link.spi"));
    const std::unique_ptr<TSPI> plugin = CreateSPI(dir.File("link.spi"));
    ASSERT_NE(plugin, nullptr);
    // The expected path is the fixture's own, so returning the link's name would fail here.
    EXPECT_EQ(plugin->FileName(), std::filesystem::canonical(FixturePath("picture")).native());
}

} // namespace
} // namespace kw::test

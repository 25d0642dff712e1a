// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/SettingsFile.h"

#include "support/ScopedEnvironment.h"
#include "support/SpecialFiles.h"
#include "support/TempFolder.h"
#include "support/TestPictures.h"
#include "util/VB.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw {
namespace {

namespace fs = std::filesystem;

// Both directions of the file format are checked against this text: the first save must produce it
// byte for byte, and the "DesignFile" load case must read it back as clLime and 75. BackColor is
// written in decimal, so 65280 is 0x00FF00. The view covers a whole string literal, so data() ends
// in a zero byte and can be passed on as a C string; a view cut from a longer text could not.
constexpr std::string_view kDesignFile = "[About]\r\nSignature=Kaleidoweaver\r\nVersion=1.00\r\n"
                                         "[Config]\r\nBackColor=65280\r\nJpegQuality=75\r\n";

// Stands for an error text that no call should have touched.
const std::string kUntouched = "untouched";

// Binary mode keeps each CR LF pair as it is on disk, which the exact comparisons depend on. A
// file that cannot be opened gives an empty string, so this helper alone cannot tell a missing
// file from an empty one.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held before. The stream is a temporary that is flushed and closed at
// the end of the statement, so the bytes are in the file before the caller goes on to load it.
// Errors are not reported.
void WriteBytes(const std::string& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every entry under a directory, files with their bytes: equal snapshots before and after a failed
// save mean that nothing was changed, added or left behind.
std::map<std::string, std::string> Snapshot(const std::string& dir)
{
    std::map<std::string, std::string> entries;
    // The walk is recursive so that a stray file in a subfolder shows up too, such as the one
    // inside the folder that takes the settings file's name. The map sorts by path, so the order
    // in which the directory is read does not affect the comparison.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string path = entry.path().string();
        // Folders get a fixed marker instead of bytes, so that a newly created empty folder also
        // makes two snapshots differ.
        entries[path] = entry.is_directory() ? std::string("<directory>") : ReadBytes(path);
    }
    return entries;
}

// Shared base of the tests that touch a real file. Paths are derived from the temporary directory
// m_dir, and the parameterised suites below inherit from this class to get the same helpers.
class SettingsFileTest : public test::TempDirTest
{
protected:
    std::string Dir() const { return m_dir.string(); }
    std::string SettingsPath() const { return SettingsFilePath(Dir()); }
    // Names directly under the temporary directory, without descending. The order of a directory
    // listing is unspecified, so callers compare the list only when at most one name is expected,
    // or look at its size.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(SettingsFileTest, FirstSaveWritesTheSixLinesExactly)
{
    std::string error = kUntouched;
    // The directory starts without a settings file, so this takes the path where there is nothing
    // to replace.
    ASSERT_TRUE(SaveSettingsFile(SettingsPath(), Settings{clLime, 75}, &error));
    EXPECT_EQ(ReadBytes(SettingsPath()), kDesignFile);
    // Success must leave the caller's error text alone, not clear it; an empty string here would
    // fail.
    EXPECT_EQ(error, kUntouched);
    // The listing must hold the settings file and nothing else, so a leftover temporary file would
    // fail here.
    EXPECT_EQ(Entries(), std::vector<std::string>{"Kaleidoweaver.bak"});
}

TEST_F(SettingsFileTest, SaveReplacesTheWholeFileSoAddedSectionsAreLost)
{
    WriteBytes(SettingsPath(), "[About]\r\nSignature=Kaleidoweaver\r\nVersion=1.00\r\nComment=mine\r\n"
                               "[Config]\r\nBackColor=255\r\nJpegQuality=90\r\nExtraKey=1\r\n"
                               "[Extra]\r\nSomething=else\r\n");
    // Starts from values other than those in the file, so the 255 and 90 expected below can only
    // have come from the load.
    Settings settings{clLime, 75};
    ASSERT_TRUE(LoadSettingsFile(SettingsPath(), settings, nullptr));
    ASSERT_TRUE(SaveSettingsFile(SettingsPath(), settings, nullptr));
    // Comment, ExtraKey and the whole [Extra] section are gone: loading keeps just the two
    // settings, and saving builds the text from them without merging in the old file.
    EXPECT_EQ(ReadBytes(SettingsPath()), "[About]\r\nSignature=Kaleidoweaver\r\nVersion=1.00\r\n"
                                         "[Config]\r\nBackColor=255\r\nJpegQuality=90\r\n");
}

// One pair of settings for the save and load test; the name becomes part of the test's name.
struct RoundTripCase
{
    const char* name;
    Settings settings;
};

// GoogleTest finds this overload through the argument's namespace and uses it when it prints a
// parameter. Without it the struct would be shown as raw bytes, pointer values included.
void PrintTo(const RoundTripCase& c, std::ostream* out)
{
    *out << c.name;
}

// TEST_P needs a fixture with a parameter interface; adding it to SettingsFileTest keeps the
// temporary directory and path helpers.
class SettingsRoundTrip : public SettingsFileTest, public testing::WithParamInterface<RoundTripCase>
{
};

TEST_P(SettingsRoundTrip, LoadGivesBackWhatWasSaved)
{
    ASSERT_TRUE(SaveSettingsFile(SettingsPath(), GetParam().settings, nullptr));
    // These starting values occur in none of the cases, so a load that succeeded without setting a
    // field would be noticed.
    Settings loaded{0x123456, 33};
    std::string error = kUntouched;
    ASSERT_TRUE(LoadSettingsFile(SettingsPath(), loaded, &error));
    EXPECT_EQ(loaded.backColor, GetParam().settings.backColor);
    EXPECT_EQ(loaded.jpegQuality, GetParam().settings.jpegQuality);
    EXPECT_EQ(error, kUntouched);
}

// Saving and loading must pass values through without clamping: 500 comes back as 500, and both
// ends of the 32-bit range survive. The colour -16777201 has the bit pattern 0xFF00000F and is
// written as a signed decimal. The lambda at the end supplies the test names, which GoogleTest
// requires to be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(SettingsFile, SettingsRoundTrip,
                         testing::Values(RoundTripCase{"Design", {clLime, 75}},
                                         RoundTripCase{"RedAndQuality42", {0x0000FF, 42}},
                                         // A system colour is negative; an edited quality may lie outside 1..100.
                                         RoundTripCase{"SystemColourAndQuality500", {-16777201, 500}},
                                         RoundTripCase{"Int32Extremes",
                                                       {std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max()}}),
                         [](const testing::TestParamInfo<RoundTripCase>& p) { return p.param.name; });

// A missing file differs from a file without the keys. Here the quality stays at 33, while the
// "EmptyFile" case further down expects 75 from a file that exists but says nothing.
TEST_F(SettingsFileTest, MissingFileLoadsAsSuccessAndChangesNothing)
{
    Settings settings{0x123456, 33};
    std::string error = kUntouched;
    EXPECT_TRUE(LoadSettingsFile(SettingsPath(), settings, &error));
    EXPECT_EQ(settings.backColor, 0x123456);
    EXPECT_EQ(settings.jpegQuality, 33);
    EXPECT_EQ(error, kUntouched);
    // Loading must not create the file as a side effect.
    EXPECT_FALSE(fs::exists(SettingsPath()));
}

TEST_F(SettingsFileTest, EmptyPathDoesNothingEitherWay)
{
    // Run from inside the temporary directory: an empty path must not turn into a file there.
    const fs::path previous = fs::current_path();
    // The current directory belongs to the whole process, so it is put back right after the two
    // calls and before the results are checked.
    fs::current_path(m_dir);
    Settings settings{0x123456, 33};
    const bool saved = SaveSettingsFile(std::string(), settings, nullptr);
    const bool loaded = LoadSettingsFile(std::string(), settings, nullptr);
    fs::current_path(previous);

    // An empty path counts as success in both directions. This fits SettingsFilePath, which
    // answers an empty path for an empty directory.
    EXPECT_TRUE(saved);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(settings.backColor, 0x123456);
    EXPECT_EQ(settings.jpegQuality, 33);
    EXPECT_TRUE(Entries().empty());
}

// A directory, a FIFO (which would block a plain open) or an unreadable file in the settings file's
// place counts as no settings file: no message, nothing changed, and nothing waits.
TEST_F(SettingsFileTest, SomethingOtherThanAReadableFileCountsAsNoFile)
{
    for (const char* kind : {"directory", "fifo", "unreadable"}) {
        // Each round puts something else under the same name, so the previous one has to go first.
        // remove_all also handles a name that does not exist, as in the first round.
        fs::remove_all(SettingsPath());
        if (std::string(kind) == "directory") {
            fs::create_directory(SettingsPath());
        } else if (std::string(kind) == "fifo") {
            // Nobody opens the other end of this FIFO, so a load that opened it for reading in the
            // ordinary way would hang the test instead of failing it.
            ASSERT_EQ(::mkfifo(SettingsPath().c_str(), 0600), 0);
        } else {
            // The content is valid and says 90, so if the load did get at it the quality would
            // change from 33 and the check below would fail.
            WriteBytes(SettingsPath(), "[Config]\r\nJpegQuality=90\r\n");
            // The permissions are taken away only after the content has been written; the other
            // order would leave nothing to read.
            fs::permissions(SettingsPath(), fs::perms::none);
            if (std::ifstream(SettingsPath()).good())
                continue; // running as root: every file is readable
        }
        Settings settings{0x123456, 33};
        std::string error = kUntouched;
        EXPECT_TRUE(LoadSettingsFile(SettingsPath(), settings, &error)) << kind;
        EXPECT_EQ(error, kUntouched) << kind;
        EXPECT_EQ(settings.backColor, 0x123456) << kind;
        EXPECT_EQ(settings.jpegQuality, 33) << kind;
    }
}

// The colour the swatch has before loading, and a quality other than 75: a key that cannot be read
// must give the current colour but 75, not the current quality.
constexpr TColor kCurrentColor = 0x123456;
constexpr std::int32_t kCurrentQuality = 33;
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// One file text and the settings expected after loading it. The text is handed on as a C string,
// so a case cannot contain a zero byte.
struct IniFormCase
{
    const char* name;
    const char* text;
    TColor backColor;
    std::int32_t jpegQuality;
};

void PrintTo(const IniFormCase& c, std::ostream* out)
{
    *out << c.name;
}

class IniForms : public SettingsFileTest, public testing::WithParamInterface<IniFormCase>
{
};

// The load must return true and leave the error alone for every text in the table. Bad content is
// no failure; it shows only in the values that come out.
TEST_P(IniForms, LoadAsTheIntegerAndLineRulesSay)
{
    WriteBytes(SettingsPath(), GetParam().text);
    Settings settings{kCurrentColor, kCurrentQuality};
    std::string error = kUntouched;
    ASSERT_TRUE(LoadSettingsFile(SettingsPath(), settings, &error));
    EXPECT_EQ(settings.backColor, GetParam().backColor);
    EXPECT_EQ(settings.jpegQuality, GetParam().jpegQuality);
    EXPECT_EQ(error, kUntouched);
}

// Shortens the cases whose text has no BackColor: the colour must then stay at the value set
// before loading, so only the expected quality has to be given.
IniFormCase Quality(const char* name, const char* text, std::int32_t quality)
{
    return {name, text, kCurrentColor, quality};
}

// An expected 75 means that the value was rejected or not found, and 90 mostly that it was read:
// 0x5A is 5 * 16 + 10 = 90. Range limits are tested on both sides, with 2147483647 accepted and
// 2147483648 giving 75. Sections with the same name count as one regardless of letter case, so the
// 90 under the later [config] is found while the 10 under [Extra] is not. When a key occurs twice,
// the first one wins.
INSTANTIATE_TEST_SUITE_P(
    SettingsFile, IniForms,
    testing::Values(
        // Integer forms, read from JpegQuality.
        Quality("HexLowerPrefix", "[Config]\r\nJpegQuality=0x5A\r\n", 90),
        Quality("HexDollar", "[Config]\r\nJpegQuality=$5A\r\n", 90),
        Quality("HexUpperPrefixMixedDigits", "[Config]\r\nJpegQuality=0X5a\r\n", 90),
        Quality("HexLeadingZeros", "[Config]\r\nJpegQuality=0x000000005A\r\n", 90),
        Quality("HexInt32Max", "[Config]\r\nJpegQuality=0x7FFFFFFF\r\n", kInt32Max),
        // Hexadecimal is a magnitude: above 0x7FFFFFFF lies outside the range, no two's complement.
        Quality("HexAboveInt32Max", "[Config]\r\nJpegQuality=0x80000000\r\n", 75),
        Quality("DollarAllOnes", "[Config]\r\nJpegQuality=$FFFFFFFF\r\n", 75),
        Quality("HexBadDigit", "[Config]\r\nJpegQuality=0x5G\r\n", 75),
        Quality("PrefixOnly", "[Config]\r\nJpegQuality=0x\r\n", 75),
        Quality("DollarOnly", "[Config]\r\nJpegQuality=$\r\n", 75),
        Quality("NegativeHexIsMalformed", "[Config]\r\nJpegQuality=-0x5A\r\n", 75),
        Quality("BlanksAroundValue", "[Config]\r\nJpegQuality=  90  \r\n", 90),
        Quality("TabsAroundValue", "[Config]\r\nJpegQuality=\t90\t\r\n", 90),
        Quality("Negative", "[Config]\r\nJpegQuality=-5\r\n", -5),
        Quality("PlusSign", "[Config]\r\nJpegQuality=+90\r\n", 90),
        Quality("FiveHundredKeptUnchecked", "[Config]\r\nJpegQuality=500\r\n", 500),
        Quality("Letters", "[Config]\r\nJpegQuality=abc\r\n", 75),
        Quality("DigitsThenText", "[Config]\r\nJpegQuality=90%\r\n", 75),
        Quality("BlankInsideNumber", "[Config]\r\nJpegQuality=9 0\r\n", 75),
        Quality("Empty", "[Config]\r\nJpegQuality=\r\n", 75), Quality("SignOnly", "[Config]\r\nJpegQuality=-\r\n", 75),
        Quality("Int32Max", "[Config]\r\nJpegQuality=2147483647\r\n", kInt32Max),
        Quality("JustAboveInt32Max", "[Config]\r\nJpegQuality=2147483648\r\n", 75),
        Quality("Int32Min", "[Config]\r\nJpegQuality=-2147483648\r\n", kInt32Min),
        Quality("JustBelowInt32Min", "[Config]\r\nJpegQuality=-2147483649\r\n", 75),
        Quality("FarOutsideInt32", "[Config]\r\nJpegQuality=99999999999999999999999\r\n", 75),
        // Names and lines.
        IniFormCase{"NameCaseIgnored", "[cOnFiG]\r\nbackcolor=255\r\nJPEGQUALITY=90\r\n", 0x0000FF, 90},
        IniFormCase{"BlanksAroundNames", "[ Config ]\r\n  BackColor  =255\r\n", 0x0000FF, 75},
        IniFormCase{"BlankLines", "\r\n\r\n[Config]\r\n\r\nBackColor=255\r\n\r\nJpegQuality=90\r\n\r\n", 0x0000FF, 90},
        IniFormCase{"LfLineEnds", "[Config]\nBackColor=255\nJpegQuality=90\n", 0x0000FF, 90},
        IniFormCase{"NoFinalLineEnd", "[Config]\r\nBackColor=255\r\nJpegQuality=90", 0x0000FF, 90},
        IniFormCase{"Utf8ByteOrderMark", "\xEF\xBB\xBF[Config]\r\nJpegQuality=90\r\n", kCurrentColor, 90},
        IniFormCase{"UnparseableLinesSkipped",
                    "[Config]\r\nno equals sign here\r\n=5\r\n; JpegQuality=10\r\n[Broken\r\nJpegQuality=90\r\n",
                    kCurrentColor, 90},
        IniFormCase{"PairsBeforeAnySectionIgnored", "JpegQuality=90\r\n[Config]\r\nBackColor=255\r\n", 0x0000FF, 75},
        IniFormCase{"KeysInAnotherSectionIgnored", "[Extra]\r\nBackColor=255\r\nJpegQuality=90\r\n", kCurrentColor, 75},
        IniFormCase{"FirstOfTwoKeysCounts", "[Config]\r\nJpegQuality=90\r\nJpegQuality=10\r\n", kCurrentColor, 90},
        IniFormCase{"SectionSplitInTwo",
                    "[Config]\r\nBackColor=255\r\n[Extra]\r\nJpegQuality=10\r\n[config]\r\n"
                    "JpegQuality=90\r\n",
                    0x0000FF, 90},
        IniFormCase{"EmptyFile", "", kCurrentColor, 75},
        // The settings themselves.
        IniFormCase{"OnlyConfigJpegQuality", "[Config]\r\nJpegQuality=90\r\n", kCurrentColor, 90},
        IniFormCase{"BackColorRed", "[Config]\r\nBackColor=255\r\n", 0x0000FF, 75},
        IniFormCase{"BackColorWhite", "[Config]\r\nBackColor=16777215\r\n", clWhite, 75},
        IniFormCase{"BadBackColorKeepsCurrent", "[Config]\r\nBackColor=green\r\nJpegQuality=90\r\n", kCurrentColor, 90},
        IniFormCase{"OtherSignature",
                    "[About]\r\nSignature=Somethingelse\r\nVersion=9.99\r\n[Config]\r\nBackColor=255\r\n"
                    "JpegQuality=90\r\n",
                    0x0000FF, 90},
        IniFormCase{"NoAboutSection", "[Config]\r\nBackColor=255\r\nJpegQuality=90\r\n", 0x0000FF, 90},
        IniFormCase{"DesignFile", kDesignFile.data(), clLime, 75}),
    [](const testing::TestParamInfo<IniFormCase>& p) { return p.param.name; });

// Lowers the size limit for files this process writes, so that a write is cut short after a few
// bytes (as on a full disk) even when the tests run as root. The signal that would end the process
// is ignored, so the write itself fails instead.
class FileSizeLimit
{
public:
    // The limit applies to the whole process, so an object should live only around the write under
    // test. Nothing is reported from here; callers ask Active() whether the limit took effect.
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The old limits are read before anything changes, because the destructor puts exactly
        // these back.
        getrlimit(RLIMIT_FSIZE, &m_previous);
        // The signal is ignored before the limit goes down, so there is no moment in which a write
        // could hit the limit and end the process.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        // Only the soft limit is lowered. The hard limit stays as it was, so a process without
        // special rights may raise the soft one again afterwards.
        limit.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Undoes the constructor in reverse order: the limit goes back up while the signal is still
    // ignored, and only then does the old handler return.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    // A copy would restore the limit and the handler a second time, possibly while another object
    // still relies on them.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // False when setrlimit refused. The write would then go through, and a test expecting a
    // failure would mislead, so the caller checks this first.
    bool Active() const { return m_active; }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_active = false;
};

// Differs from what the failing saves try to write (0x0000FF and 42) in both values and in the
// extra section, so even a partial replacement shows up in the snapshot.
const std::string kOldFile = "[About]\r\nSignature=Kaleidoweaver\r\nVersion=1.00\r\n"
                             "[Config]\r\nBackColor=16777215\r\nJpegQuality=90\r\n[Extra]\r\nKept=yes\r\n";

// Describes one way for a save to fail. The arrange step is a plain function pointer, so its
// lambdas cannot capture anything and get the directory as an argument.
struct SaveFailureCase
{
    const char* name;
    // Prepares the directory and answers the target path.
    std::string (*arrange)(const std::string& dir);
    // When true, the save runs under FileSizeLimit. The arrange step has finished by then, so the
    // old file is still written whole.
    bool cutWritesShort;
    const char* reason; // the system's own words for it
};

void PrintTo(const SaveFailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class SaveFailures : public SettingsFileTest, public testing::WithParamInterface<SaveFailureCase>
{
};

TEST_P(SaveFailures, ReportTheRefusedWriteAndLeaveEverythingAsItWas)
{
    const std::string target = GetParam().arrange(Dir());
    // Taken after the arrange step and before the save, so that any difference later on is the
    // save's doing.
    const auto before = Snapshot(Dir());
    // Without an old file, the comparison at the end could pass by finding two empty directories.
    ASSERT_FALSE(before.empty()) << "each case starts with an old file to keep";

    std::string error;
    bool saved = true;
    if (GetParam().cutWritesShort) {
        // Eight bytes are fewer than the first line of the new file needs, so the write cannot
        // complete. The block ends right after the save, which lifts the limit before GoogleTest
        // or the snapshot does further work.
        FileSizeLimit limit(8);
        ASSERT_TRUE(limit.Active());
        saved = SaveSettingsFile(target, Settings{0x0000FF, 42}, &error);
    } else {
        saved = SaveSettingsFile(target, Settings{0x0000FF, 42}, &error);
    }

    EXPECT_FALSE(saved);
    // The message is a fixed heading, a CR LF, the full target path and the reason in brackets.
    // The reason must match the English system text exactly, so the test depends on messages not
    // being translated.
    EXPECT_EQ(error, "ﾃﾞｰﾀﾌｧｲﾙｾｰﾌﾞｴﾗｰ\r\n" + target + " に書き込めません (" + GetParam().reason + ")");
    EXPECT_EQ(Snapshot(Dir()), before) << "old files byte-identical, no temporary file left";
}

// The cases fail at different points: no folder to write into, a target that cannot be replaced by
// a file, and a write that breaks off partway. The reason expected for each is the system's text
// for ENOENT, EISDIR and EFBIG.
INSTANTIATE_TEST_SUITE_P(SettingsFile, SaveFailures,
                         testing::Values(
                             // An old settings file beside a folder that does not exist.
                             SaveFailureCase{"TargetInMissingDirectory",
                                             [](const std::string& dir) {
                                                 // This file is not the target; it is there so that
                                                 // the snapshot has something to protect.
                                                 WriteBytes(SettingsFilePath(dir), kOldFile);
                                                 // The folder "missing" is not created here, and the
                                                 // save must not create it either: a new folder would
                                                 // appear in the second snapshot.
                                                 return SettingsFilePath(dir + "/missing");
                                             },
                                             false, "No such file or directory"},
                             // The settings file's name taken by a folder that holds a file.
                             SaveFailureCase{"TargetIsDirectory",
                                             [](const std::string& dir) {
                                                 fs::create_directory(SettingsFilePath(dir));
                                                 // The file inside makes the folder non-empty, and
                                                 // the snapshot shows whether the save removed or
                                                 // altered either of them.
                                                 WriteBytes(SettingsFilePath(dir) + "/inside.txt", kOldFile);
                                                 return SettingsFilePath(dir);
                                             },
                                             false, "Is a directory"},
                             // An old settings file, and the new one cannot be written whole.
                             SaveFailureCase{"WriteCutShort",
                                             [](const std::string& dir) {
                                                 WriteBytes(SettingsFilePath(dir), kOldFile);
                                                 return SettingsFilePath(dir);
                                             },
                                             true, "File too large"}),
                         [](const testing::TestParamInfo<SaveFailureCase>& p) { return p.param.name; });

// The settings file is only ever a regular file: any other kind, named directly or through a link,
// is left alone and the error says why.
TEST_F(SettingsFileTest, ASpecialFileIsNeverWrittenOrReplaced)
{
    // These reasons describe the kind of file found rather than a failed system call, unlike those
    // in the table of save failures above.
    const struct
    {
        test::Special kind;
        const char* reason;
    } kinds[] = {{test::Special::Fifo, "Is a FIFO"},
                 {test::Special::CharDevice, "Is a character device"},
                 {test::Special::BlockDevice, "Is a block device"},
                 {test::Special::Socket, "Is a socket"}};
    for (const auto& k : kinds) {
        for (const bool throughLink : {false, true}) {
            SCOPED_TRACE(std::string(test::SpecialName(k.kind)) + (throughLink ? " through a link" : ""));
            // Starts every combination from an empty directory, so that the count of entries at
            // the end is exact.
            fs::remove_all(m_dir);
            fs::create_directories(m_dir);
            // For the link case the special file gets another name, and the settings file's name
            // is then given to a link that leads to it.
            const std::string special = throughLink ? Path("elsewhere") : SettingsPath();
            if (!test::MakeSpecial(special, k.kind))
                continue; // a device needs root
            if (throughLink)
                fs::create_symlink("elsewhere", SettingsPath());
            std::string error;
            EXPECT_FALSE(SaveSettingsFile(SettingsPath(), Settings{0x0000FF, 42}, &error));
            EXPECT_EQ(error, "ﾃﾞｰﾀﾌｧｲﾙｾｰﾌﾞｴﾗｰ\r\n" + SettingsPath() + " に書き込めません (" + k.reason + ")");
            // Looks at the special file itself, under its own name, to see that no regular file
            // has taken its place.
            EXPECT_EQ(test::KindAt(special), test::ModeOf(k.kind));
            // With a link there are two entries, the link and what it points to; without one there
            // is only the special file.
            EXPECT_EQ(Entries().size(), throughLink ? 2u : 1u) << "no temporary file left";
        }
    }
}

// A trailing slash must not be doubled, and the root directory keeps its single slash. An empty
// directory gives an empty path, which saving and loading treat as nothing to do; appending the
// name regardless would give "/Kaleidoweaver.bak".
TEST(SettingsPath, IsTheProgramDirectoryWithOneSeparatorThenTheName)
{
    EXPECT_EQ(SettingsFilePath("/opt/kaleidoweaver"), "/opt/kaleidoweaver/Kaleidoweaver.bak");
    EXPECT_EQ(SettingsFilePath("/opt/kaleidoweaver/"), "/opt/kaleidoweaver/Kaleidoweaver.bak");
    EXPECT_EQ(SettingsFilePath("/"), "/Kaleidoweaver.bak");
    EXPECT_EQ(SettingsFilePath(""), "") << "never a path relative to the current directory";
}

TEST(IniFileWriter, KeepsTheOrderOfFirstWritesAndReplacesValuesInPlace)
{
    IniFile ini;
    ini.WriteString("Second", "b", "1");
    ini.WriteString("First", "a", "2");
    ini.WriteInteger("Second", "c", -3);
    // The lookup ignores letter case, so this turns b=1 into b=4 where it stands. The spelling
    // from the first write is kept, which is why the output shows [Second] and b.
    ini.WriteString("SECOND", "B", "4"); // same section and key, other letter case
    // Second comes before First because it was written first, and c joins its section although
    // First was started in between.
    EXPECT_EQ(ini.ToText(), "[Second]\r\nb=4\r\nc=-3\r\n[First]\r\na=2\r\n");
    EXPECT_EQ(ini.ReadInteger("second", "C", 0), -3);
    EXPECT_TRUE(ini.SectionExists("first"));
}

TEST(IniFileWriter, RewritesReadTextInItsOwnForm)
{
    // The text before the first section is dropped, blanks around names and values are trimmed,
    // and LF becomes CR LF on output. The later [a] continues [A], so z=2 moves up in front of
    // [B].
    const IniFile ini = IniFile::FromText("junk\n[ A ]\n x = 1 \n\n[B]\ny=$10\n[a]\nz=2\n");
    EXPECT_EQ(ini.ToText(), "[A]\r\nx=1\r\nz=2\r\n[B]\r\ny=$10\r\n");
    // Values are kept as text and converted only when asked for: the same entry reads as "$10" and
    // as the integer 16, and is written back in its hexadecimal form.
    EXPECT_EQ(ini.ReadString("b", "Y"), "$10");
    EXPECT_EQ(ini.ReadInteger("b", "y", 0), 16);
    // A missing key gives no value at all, so a caller can tell it from a key with empty text.
    EXPECT_EQ(ini.ReadString("B", "missing"), std::nullopt);
}

struct QualityCase
{
    const char* name;
    const char* typed;
    std::int32_t stored;
};

void PrintTo(const QualityCase& c, std::ostream* out)
{
    *out << c.name;
}

// Pure conversions need no temporary directory, so this suite does not build on SettingsFileTest.
class QualityFromText : public testing::TestWithParam<QualityCase>
{
};

TEST_P(QualityFromText, KeepsOneToHundredElse75)
{
    EXPECT_EQ(JpegQualityFromText(GetParam().typed), GetParam().stored);
}

// Typed text is read more leniently than the file: "80%" gives 80 here, while JpegQuality=90% in a
// file gives 75. Fractions are cut off, so 3.9 becomes 3 and not 4. A number out of range falls
// back to 75 instead of the nearest limit, so 101 gives 75 and not 100.
INSTANTIATE_TEST_SUITE_P(SettingsFile, QualityFromText,
                         testing::Values(QualityCase{"Plain", "80", 80}, QualityCase{"Percent", "80%", 80},
                                         QualityCase{"Fraction", "3.9", 3}, QualityCase{"Lowest", "1", 1},
                                         QualityCase{"Highest", "100", 100}, QualityCase{"Zero", "0", 75},
                                         QualityCase{"Empty", "", 75}, QualityCase{"Letters", "abc", 75},
                                         QualityCase{"AboveHundred", "101", 75}, QualityCase{"Negative", "-5", 75},
                                         QualityCase{"Blanks", "  42  ", 42}),
                         [](const testing::TestParamInfo<QualityCase>& p) { return p.param.name; });

// Numbers one step beyond either end of the 32-bit range raise an exception, whereas other
// unusable text gives 75. Callers have to be ready for it. The same numbers in a settings file
// load as 75 without one.
TEST(QualityFromTextOverflow, NumbersOutside32BitsThrowTheOverflowError)
{
    EXPECT_THROW(JpegQualityFromText("2147483648"), EVariantOverflow);
    EXPECT_THROW(JpegQualityFromText("-2147483649"), EVariantOverflow);
}

struct SaveQualityCase
{
    const char* name;
    std::int32_t stored;
    int used;
};

void PrintTo(const SaveQualityCase& c, std::ostream* out)
{
    *out << c.name;
}

class QualityForSave : public testing::TestWithParam<SaveQualityCase>
{
};

// Loading keeps an edited value such as 500 as it is, so the stored number can lie anywhere in the
// 32-bit range and is brought into 1..100 only here. Unlike typed text, it goes to the nearest
// limit: 0 gives 1 and 101 gives 100, not 75.
TEST_P(QualityForSave, ClampsToOneToHundred)
{
    EXPECT_EQ(JpegQualityForSave(GetParam().stored), GetParam().used);
}

INSTANTIATE_TEST_SUITE_P(SettingsFile, QualityForSave,
                         testing::Values(SaveQualityCase{"Int32Min", kInt32Min, 1}, SaveQualityCase{"Negative", -5, 1},
                                         SaveQualityCase{"Zero", 0, 1}, SaveQualityCase{"One", 1, 1},
                                         SaveQualityCase{"Default", 75, 75}, SaveQualityCase{"Hundred", 100, 100},
                                         SaveQualityCase{"AboveHundred", 101, 100},
                                         SaveQualityCase{"FiveHundred", 500, 100},
                                         // 256 + 10: the low byte alone would give 10.
                                         SaveQualityCase{"LowByteWouldMislead", 266, 100},
                                         SaveQualityCase{"Int32Max", kInt32Max, 100}),
                         [](const testing::TestParamInfo<SaveQualityCase>& p) { return p.param.name; });

} // namespace
} // namespace kw

namespace kw {
namespace {

// A copy in a folder of its own: beside the program when its directory is writable, otherwise in the
// user's configuration directory. Reading takes the file where it is found, beside the program first.
TEST(SettingsLocation, BesideAWritableProgramElseInTheUsersConfiguration)
{
    const test::TempFolder folder("kw-settings-location");
    const fs::path root = folder.Path();
    // Only the program folder is made. The configuration folder stays missing at first, so the
    // first lookups run with no settings file in either place.
    fs::create_directories(root / "program");
    const std::string program = (root / "program").string();
    const std::string config = (root / "config").string();
    const std::string user = config + "/kaleidoweaver/Kaleidoweaver.bak";

    SettingsLocation writable = LocateSettingsFile(program, config);
    EXPECT_EQ(writable.writePath, program + "/Kaleidoweaver.bak");
    EXPECT_EQ(writable.readPath, program + "/Kaleidoweaver.bak");
    // An empty writeDirectory goes with a file beside the program, whose folder already exists.
    // When the user's configuration is chosen, it names the folder that is to hold the file.
    EXPECT_TRUE(writable.writeDirectory.empty());

    // A program directory that cannot be written (here: one that does not exist, as root can write
    // anywhere else).
    const std::string installed = (root / "read-only").string();
    SettingsLocation read = LocateSettingsFile(installed, config);
    EXPECT_EQ(read.writePath, user);
    EXPECT_EQ(read.writeDirectory, config + "/kaleidoweaver");
    fs::create_directories(config + "/kaleidoweaver");
    WriteBytes(user, "[Config]\r\nJpegQuality=90\r\n");
    EXPECT_EQ(LocateSettingsFile(installed, config).readPath, user);
    // Reading and writing are decided separately: the program folder is writable, yet the file is
    // read from the only place that has one.
    EXPECT_EQ(LocateSettingsFile(program, config).readPath, user) << "found only in the user's directory";
    // Now both files exist, and for a copy that is not installed the one beside the program wins.
    WriteBytes(program + "/Kaleidoweaver.bak", "[Config]\r\nJpegQuality=80\r\n");
    EXPECT_EQ(LocateSettingsFile(program, config).readPath, program + "/Kaleidoweaver.bak");
}

// An installed copy (its prefix holds lib/kaleidoweaver, which every install has) writes only the user's
// file, even when its folder is writable (as for root), and reads the user's file before a stale one
// beside the program. The documentation folder, which a system may leave out, decides nothing; a portable
// folder or a build tree beside the libraries of other programs stays as before.
TEST(SettingsLocation, AnInstalledCopyKeepsItsSettingsInTheUsersConfiguration)
{
    const test::TempFolder folder("kw-settings-installed");
    const fs::path root = folder.Path();
    const std::string config = (root / "config").string();
    const std::string user = config + "/kaleidoweaver/Kaleidoweaver.bak";
    // The name also serves as the folder name of the case's prefix, so the cases do not share a
    // program directory.
    struct Case
    {
        const char* name;
        const char* folder; // made under the prefix, or nullptr
        bool installed;
    };
    for (const Case& c :
         {Case{"installed", "lib/kaleidoweaver", true}, Case{"documentation only", "share/doc/kaleidoweaver", false},
          Case{"portable", nullptr, false}, Case{"other program's libraries", "lib/other", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path prefix = root / c.name;
        fs::create_directories(prefix / "bin");
        if (c.folder)
            fs::create_directories(prefix / c.folder);
        const std::string program = (prefix / "bin").string();
        const std::string beside = program + "/Kaleidoweaver.bak";
        // The answer comes from the prefix above the program's bin folder, and a trailing slash
        // must not shift which folder counts as its parent.
        EXPECT_EQ(IsInstalledCopy(program), c.installed);
        EXPECT_EQ(IsInstalledCopy(program + "/"), c.installed);

        // With no settings file anywhere, the read path equals the write path.
        const SettingsLocation none = LocateSettingsFile(program, config);
        EXPECT_EQ(none.writePath, c.installed ? user : beside);
        EXPECT_EQ(none.readPath, c.installed ? user : beside);
        EXPECT_EQ(none.writeDirectory, c.installed ? config + "/kaleidoweaver" : "");

        WriteBytes(beside, "[Config]\r\nJpegQuality=80\r\n");
        // Holds for installed copies as well: until the user has a file, the one beside the
        // program is still read, though it is not where an installed copy writes.
        EXPECT_EQ(LocateSettingsFile(program, config).readPath, beside) << "the user has none yet";
        fs::create_directories(config + "/kaleidoweaver");
        WriteBytes(user, "[Config]\r\nJpegQuality=90\r\n");
        const SettingsLocation both = LocateSettingsFile(program, config);
        EXPECT_EQ(both.readPath, c.installed ? user : beside)
            << "a stale copy beside the program never hides the user's";
        EXPECT_EQ(both.writePath, c.installed ? user : beside);
        // The configuration folder is shared by all cases, so the user's file has to go; otherwise
        // the next case would find it in the lookup that expects none.
        fs::remove_all(config);
    }
    EXPECT_FALSE(IsInstalledCopy(""));
}

// A folder that another user owns is never written into, even where this user may write it (root, or a
// folder open to everybody): the settings go to the user's configuration instead.
TEST(SettingsLocation, AProgramFolderOfAnotherUserIsNeverWrittenInto)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "skipped: only root can give a folder to another user";
    const test::TempFolder folder("kw-settings-foreign");
    const fs::path program = fs::path(folder.Path()) / "program";
    const std::string config = (fs::path(folder.Path()) / "config").string();
    fs::create_directories(program);
    // Set explicitly because the mode given at creation is reduced by the process's umask.
    ASSERT_EQ(::chmod(program.c_str(), 0777), 0);
    ASSERT_EQ(::chown(program.c_str(), 65534, 65534), 0);
    // Confirms that this process may write to the folder, so an answer pointing elsewhere must
    // come from the ownership and not from missing rights.
    ASSERT_EQ(::access(program.c_str(), W_OK), 0);
    const SettingsLocation location = LocateSettingsFile(program.string(), config);
    EXPECT_EQ(location.writePath, config + "/kaleidoweaver/Kaleidoweaver.bak");
    EXPECT_EQ(location.writeDirectory, config + "/kaleidoweaver");
    // Only the owner changes back; the folder stays open to everybody. The answer now turns to the
    // program folder, which shows that the owner made the difference.
    ASSERT_EQ(::chown(program.c_str(), 0, 0), 0);
    EXPECT_EQ(LocateSettingsFile(program.string(), config).writePath, (program / "Kaleidoweaver.bak").string());
}

TEST(SettingsLocation, ConfigHomeFollowsXdgElseHome)
{
    // Both variables are set for the test, so the result does not depend on the account that runs
    // it.
    const test::ScopedEnvironment xdg("XDG_CONFIG_HOME", "/somewhere/config");
    const test::ScopedEnvironment home("HOME", "/home/me");
    EXPECT_EQ(UserConfigHome(), "/somewhere/config");
    // XDG_CONFIG_HOME counts only as an absolute path. A relative one is treated as if it were not
    // set, and .config under HOME is used. The new answer also shows that the variable is read
    // again on each call.
    xdg.Set("relative/ignored");
    EXPECT_EQ(UserConfigHome(), "/home/me/.config");
    xdg.Set(std::nullopt);
    EXPECT_EQ(UserConfigHome(), "/home/me/.config");
}

} // namespace
} // namespace kw

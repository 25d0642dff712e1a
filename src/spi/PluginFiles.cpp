// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginFiles.h"

#include "SPICollection.h"
#include "codecs/LittleEndian.h"
#include "util/ScopeExit.h"

#include <kw/Version.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw {

namespace {

// Tells what a plug-in file is by reading its bytes, without loading it, and decides whether it
// may run in the program's process. PluginBinaryKindOf sorts files by their ELF or PE headers.
// RunsInProcess looks at the environment first, then holds the file's real folder against the
// user's, the program's and the added folders, and opens the file last, to find the mark in its
// ELF notes. A file that cannot be opened, read or resolved counts as unknown, unmarked or
// foreign. The added folders, kept here, are shared by the whole process.
std::vector<std::string> g_ownFolders;

constexpr std::uint32_t kPtNote = 4;
constexpr std::size_t kNotesLimit = 64 * 1024; // note segments are a few hundred bytes
constexpr char kNoteName[] = "Kaleidoweaver";

// `count` bytes at `offset`, or false when the file is shorter.
bool ReadAt(int fd, std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out)
{
    out.resize(count);
    std::size_t done = 0;
    while (done < count) {
        // pread may return fewer bytes than asked, hence the loop; 0 is the end of the file. After
        // a failure `out` has its full size but not its full content, so callers must not use it.
        const ssize_t n = pread(fd, out.data() + done, count - done, static_cast<off_t>(offset + done));
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint64_t ReadLE64(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    // The upper half is widened before the shift, which would otherwise push its bits out of 32:
    // the halves 1 and 2 give 0x200000001.
    return ReadLE32(bytes, at) | static_cast<std::uint64_t>(ReadLE32(bytes, at + 4)) << 32;
}

constexpr std::size_t Padded(std::size_t size)
{
    // Rounds up to a multiple of 4, as the fields of a note are laid out: 14 + 3 = 17 becomes 16,
    // while 16 stays 16 and 0 stays 0.
    return (size + 3) & ~std::size_t{3};
}

// Whether one note segment's notes hold the mark.
bool NotesHoldMark(const std::vector<std::uint8_t>& notes, const std::string& mark)
{
    std::size_t at = 0;
    // A note starts with three 32-bit words (12 bytes): name size, description size, type. Each
    // round moves on by at least those 12, so the loop ends even on notes with empty fields.
    while (at + 12 <= notes.size()) {
        const std::size_t nameSize = ReadLE32(notes, at), descSize = ReadLE32(notes, at + 4);
        const std::uint32_t type = ReadLE32(notes, at + 8);
        const std::size_t name = at + 12;
        // Each size is held against the segment before it enters a sum, so that the sums cannot
        // wrap even where size_t has 32 bits.
        if (nameSize > notes.size() || descSize > notes.size() || name + Padded(nameSize) > notes.size())
            return false;
        const std::size_t desc = name + Padded(nameSize);
        if (desc + Padded(descSize) > notes.size())
            return false;
        // Both sizes count the closing NUL: the name is 13 letters and a NUL, 14 bytes padded to
        // 16, so the description of a note at 0 starts at 12 + 16 = 28.
        const bool named = nameSize == sizeof kNoteName && std::memcmp(&notes[name], kNoteName, nameSize) == 0;
        if (named && type == kOwnPluginNoteType && descSize == mark.size() + 1 &&
            std::memcmp(&notes[desc], mark.c_str(), descSize) == 0)
            return true;
        at = desc + Padded(descSize);
    }
    return false;
}

bool FileHoldsMark(int fd, const std::string& mark)
{
    std::vector<std::uint8_t> header;
    if (!ReadAt(fd, 0, 64, header) ||
        std::memcmp(header.data(),
                    "\x7F"
                    "ELF",
                    4) != 0 ||
        header[4] != 2 || header[5] != 1)
        return false; // the program is a 64-bit little-endian one; so are its plug-ins
    const std::uint64_t tableAt = ReadLE64(header, 0x20);
    const std::size_t entrySize = ReadLE16(header, 0x36), entries = ReadLE16(header, 0x38);
    std::vector<std::uint8_t> table;
    // The fields read below lie within the 56 bytes of a 64-bit program header; larger entries are
    // fine, since the loop steps by the size the file states.
    if (entrySize < 56 || !ReadAt(fd, tableAt, entrySize * entries, table))
        return false;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = i * entrySize;
        const std::uint64_t offset = ReadLE64(table, entry + 8), size = ReadLE64(table, entry + 32);
        std::vector<std::uint8_t> notes;
        // The size is tested before ReadAt, which allocates what it is asked for: a header that
        // claims gigabytes is passed over unread.
        if (ReadLE32(table, entry) == kPtNote && size <= kNotesLimit && ReadAt(fd, offset, size, notes) &&
            NotesHoldMark(notes, mark))
            return true;
    }
    return false;
}

// Links are resolved before the parent is taken, so a link counts as lying where its target lies.
// Empty when the path does not resolve.
std::string RealFolderOf(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    return error ? std::string() : real.parent_path().native();
}

std::string RealPath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    return error ? std::string() : real.native();
}

bool OutOfProcessForced()
{
    const char* value = std::getenv("KALEIDOWEAVER_PLUGINS_OUT_OF_PROCESS");
    return value && *value && std::strcmp(value, "0") != 0;
}

} // namespace

PluginBinaryKind PluginBinaryKindOf(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the
    // S_ISREG test then turns the pipe away.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return PluginBinaryKind::Unknown;
    const ScopeExit closeFile([fd] { close(fd); });
    struct stat status;
    std::vector<std::uint8_t> head;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || !ReadAt(fd, 0, 64, head))
        return PluginBinaryKind::Unknown;
    if (std::memcmp(head.data(),
                    "\x7F"
                    "ELF",
                    4) == 0)
        return PluginBinaryKind::Native;
    std::vector<std::uint8_t> pe;
    // The word at 0x3C is the offset of the PE header; six bytes there are the four of the
    // signature and the two of the machine type.
    if (head[0] != 'M' || head[1] != 'Z' || !ReadAt(fd, ReadLE32(head, 0x3C), 6, pe) ||
        std::memcmp(pe.data(), "PE\0\0", 4) != 0)
        return PluginBinaryKind::Unknown;
    switch (ReadLE16(pe, 4)) {
    case 0x8664:
        return PluginBinaryKind::Windows64;
    case 0x014C:
        return PluginBinaryKind::Windows32;
    default:
        return PluginBinaryKind::WindowsOther;
    }
}

// The version is part of the text and the whole of it is compared, so a plug-in marked for another
// version does not count as the program's own and goes to a helper.
std::string OwnPluginMark()
{
    return std::string(kNoteName) + " " + KW_VERSION;
}

bool HasOwnPluginMark(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const ScopeExit closeFile([fd] { close(fd); });
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && FileHoldsMark(fd, OwnPluginMark());
}

bool RunsInProcess(const std::string& path)
{
    if (OutOfProcessForced())
        return false;
    const std::string folder = RealFolderOf(path);
    if (folder.empty())
        return false;
    // The user's own plug-ins are foreign wherever that folder lies, marked or not.
    if (const std::string user = SPIUserDirectory(); !user.empty() && RealPath(user) == folder)
        return false;
    const std::vector<std::string> programs = SPIApplicationDirectories();
    const bool inProgramFolder = std::any_of(
        programs.begin(), programs.end(), [&](const std::string& candidate) { return RealPath(candidate) == folder; });
    const bool inAddedFolder = std::any_of(g_ownFolders.begin(), g_ownFolders.end(), [&](const std::string& added) {
        const std::string real = RealPath(added);
        // An added folder covers its subfolders, while a program folder must match exactly. The
        // slash keeps "/a/plug" from covering "/a/plugins".
        return !real.empty() && (folder == real || folder.starts_with(real + "/"));
    });
    return (inProgramFolder || inAddedFolder) && HasOwnPluginMark(path);
}

std::vector<std::string> SetOwnPluginFolders(std::vector<std::string> folders)
{
    return std::exchange(g_ownFolders, std::move(folders));
}

} // namespace kw

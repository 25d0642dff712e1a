// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw {

namespace {

int OpenTemporary(char* pattern)
{
    return ::mkostemp(pattern, O_CLOEXEC);
}

int Reserve(int fd, off_t offset, off_t length)
{
    return ::posix_fallocate(fd, offset, length);
}

int MayWrite(const char* path, int mode)
{
    return ::faccessat(AT_FDCWD, path, mode, AT_EACCESS);
}

int OpenUnnamed(const char* directory, mode_t mode)
{
    return ::open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

int NoUnnamedFiles(const char*, mode_t)
{
    errno = EOPNOTSUPP;
    return -1;
}

constexpr FileWriteOps kSystemOps{&::write, &::fdatasync, &::rename,    &OpenTemporary,
                                  &Reserve, &MayWrite,    &OpenUnnamed, &::fsync};
FileWriteOps g_testOps{};
const FileWriteOps* g_given = nullptr; // what the test gave, for it to put back
const FileWriteOps* g_ops = &kSystemOps;

bool Fail(std::string* error, int reason)
{
    if (error)
        *error = std::strerror(reason);
    return false;
}

bool Fail(std::string* error, const char* text)
{
    if (error)
        *error = text;
    return false;
}

// Why a file of this kind is not written, in the system's manner of speaking.
const char* KindRefused(mode_t mode)
{
    if (S_ISDIR(mode))
        return std::strerror(EISDIR);
    if (S_ISFIFO(mode))
        return "Is a FIFO";
    if (S_ISCHR(mode))
        return "Is a character device";
    if (S_ISBLK(mode))
        return "Is a block device";
    if (S_ISSOCK(mode))
        return "Is a socket";
    return "Is not a regular file";
}

std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether the system would follow the link at `link`: not when it lies in a sticky folder that
// everybody may write and belongs neither to the one who follows it nor to the folder's owner.
bool MayFollow(const std::string& link)
{
    struct stat linkStat
    {
    };
    struct stat folder
    {
    };
    if (::lstat(link.c_str(), &linkStat) != 0 || ::stat(DirectoryOf(link).c_str(), &folder) != 0)
        return true; // nothing to judge by: the writes that follow fail on their own
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || linkStat.st_uid == ::geteuid() || linkStat.st_uid == folder.st_uid;
}

// The file a name finally stands for: symbolic links are followed, also one that points to a file
// that does not exist yet (the link is kept and its target written). `refused` tells why a link on
// the way may not be followed.
std::string ResolveLinks(const std::string& name, std::string& refused)
{
    namespace fs = std::filesystem;
    fs::path path(name);
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec)))
            break;
        if (!MayFollow(path.string())) {
            refused = "Permission denied (a link that another user made in a shared folder is not followed)";
            break;
        }
        const fs::path to = fs::read_symlink(path, ec);
        if (ec)
            break;
        path = to.is_absolute() ? to : path.parent_path() / to;
    }
    return path.string();
}

bool WriteAll(int fd, const char* data, std::size_t size, std::string* error)
{
    while (size > 0) {
        const ssize_t n = g_ops->write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail(error, errno);
        if (n == 0)
            return Fail(error, ENOSPC);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Twelve letters and digits that no other writer is likely to pick.
std::string RandomLetters()
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<unsigned> counter{0};
    unsigned char bytes[12];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No randomness to be had yet: the process, the time and a counter still tell names apart.
        std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u ^
                             static_cast<std::uint64_t>(std::time(nullptr)) ^
                             (counter.fetch_add(1) * 0xBF58476D1CE4E5B9u);
        for (unsigned char& byte : bytes) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            byte = static_cast<unsigned char>(seed >> 56);
        }
    }
    std::string letters;
    for (const unsigned char byte : bytes)
        letters += kLetters[byte % (sizeof kLetters - 1)];
    return letters;
}

// Writes `content` over the existing file `target` without truncating it first: the room for the
// whole content is reserved, the bytes are written from the start, and only then is the file cut to
// the new length. A disk without room fails the reservation and leaves the old file as it was.
bool WriteOver(const std::string& target, const std::vector<char>& content, std::string* error)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Fail(error, errno);
    struct stat old
    {
    };
    if (::fstat(fd, &old) != 0 || !S_ISREG(old.st_mode)) {
        const int reason = errno;
        ::close(fd);
        return Fail(error, S_ISREG(old.st_mode) ? reason : EINVAL);
    }
    const auto size = static_cast<off_t>(content.size());
    if (size > 0) {
        const int reserved = g_ops->reserve(fd, 0, size);
        if (reserved != 0) {
            // A reservation that failed part of the way may have lengthened the file: give it back.
            struct stat now
            {
            };
            if (::fstat(fd, &now) == 0 && now.st_size > old.st_size) {
                [[maybe_unused]] const int cut = ::ftruncate(fd, old.st_size);
            }
            ::close(fd);
            return Fail(error, reserved);
        }
    }
    bool ok = WriteAll(fd, content.data(), content.size(), error);
    if (ok && ::ftruncate(fd, size) != 0)
        ok = Fail(error, errno);
    if (ok && g_ops->fdatasync(fd) != 0)
        ok = Fail(error, errno);
    ::close(fd);
    return ok;
}

} // namespace

const FileWriteOps* SetFileWriteOpsForTesting(const FileWriteOps* ops)
{
    const FileWriteOps* previous = g_given;
    g_given = ops;
    if (!ops) {
        g_ops = &kSystemOps;
        return previous;
    }
    g_testOps = *ops;
    const auto fill = [](auto& call, auto system) {
        if (!call)
            call = system;
    };
    fill(g_testOps.write, kSystemOps.write);
    fill(g_testOps.fdatasync, kSystemOps.fdatasync);
    fill(g_testOps.rename, kSystemOps.rename);
    fill(g_testOps.openTemporary, kSystemOps.openTemporary);
    fill(g_testOps.reserve, kSystemOps.reserve);
    fill(g_testOps.mayWrite, kSystemOps.mayWrite);
    if (ops->openTemporary && !ops->openUnnamed)
        g_testOps.openUnnamed = &NoUnnamedFiles;
    fill(g_testOps.openUnnamed, kSystemOps.openUnnamed);
    fill(g_testOps.fsync, kSystemOps.fsync);
    g_ops = &g_testOps;
    return previous;
}

AtomicFile::AtomicFile(std::string target, SpecialFiles special)
    : m_name(std::move(target))
    , m_target(ResolveLinks(m_name, m_refused))
    , m_special(special)
{
}

AtomicFile::~AtomicFile()
{
    Abandon();
}

void AtomicFile::Abandon()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_stream = false;
    if (!m_temporary.empty()) {
        TemporaryNaming naming;
        ::unlink(m_temporary.c_str());
        naming.Forget(m_slot);
    }
    m_temporary.clear();
    m_slot = -1;
    m_buffer.clear();
}

// An existing target that is no regular file: a pipe or a device takes the bytes as they come, as
// from any other program, and is never replaced (opening a FIFO waits for its reader); any other
// kind is refused with the reason.
bool AtomicFile::OpenSpecial(mode_t mode, std::string* error)
{
    if (m_special != SpecialFiles::Streamed || !(S_ISFIFO(mode) || S_ISCHR(mode)))
        return Fail(error, KindRefused(mode));
    m_fd = ::open(m_name.c_str(), O_WRONLY | O_CLOEXEC);
    if (m_fd < 0)
        return Fail(error, errno);
    m_stream = true;
    return true;
}

// The temporary file in `directory`: unnamed where the file system allows, else named and recorded
// for the stop handlers. Leaves m_fd open, or answers the system's reason.
int AtomicFile::CreateTemporary(const std::string& directory, bool exists)
{
    m_fd = g_ops->openUnnamed(directory.c_str(), exists ? 0600 : 0666);
    int reason = errno;
    if (m_fd < 0 && (reason == EOPNOTSUPP || reason == EISDIR || reason == EINVAL)) {
        std::string pattern = directory + "/.kaleidoweaver-XXXXXX";
        TemporaryNaming naming;
        m_fd = g_ops->openTemporary(pattern.data());
        reason = errno;
        if (m_fd >= 0) {
            m_temporary = pattern;
            m_slot = naming.Record(m_temporary.c_str());
        }
    }
    return m_fd < 0 ? reason : 0;
}

bool AtomicFile::Open(std::string* error)
{
    Abandon();
    if (!m_refused.empty())
        return Fail(error, m_refused.c_str());
    // What the name finally stands for, as the system follows its links (also the system's own
    // links, such as those naming a descriptor of this process).
    struct stat old
    {
    };
    bool exists = ::stat(m_name.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        return Fail(error, errno);
    if (exists && !S_ISREG(old.st_mode))
        return OpenSpecial(old.st_mode, error);
    exists = ::stat(m_target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        return Fail(error, KindRefused(old.st_mode));
    // A file the user may not write stays as it is, as it would for a plain write.
    if (exists && g_ops->mayWrite(m_target.c_str(), W_OK) != 0)
        return Fail(error, errno);

    // The temporary file: unnamed where the file system allows, else named and recorded.
    RemoveTemporariesAtStop();
    const std::string directory = DirectoryOf(m_target);
    const int reason = CreateTemporary(directory, exists);
    if (m_fd < 0) {
        // A directory that takes no new file, holding a file we may write (checked above): write
        // that file in place.
        if ((reason == EACCES || reason == EPERM) && exists) {
            m_inPlace = true;
            return true;
        }
        return Fail(error, reason);
    }
    if (exists) {
        // The new file takes the old one's permissions (and owner, where we may set it).
        ::fchmod(m_fd, old.st_mode & 07777);
        [[maybe_unused]] const int owned = ::fchown(m_fd, old.st_uid, old.st_gid);
    } else if (!m_temporary.empty()) {
        // A named temporary file is made for its owner alone; an unnamed one had the umask applied.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(m_fd, 0666 & ~mask);
    }
    return true;
}

bool AtomicFile::Write(const void* data, std::size_t size, std::string* error)
{
    if (m_inPlace) {
        try {
            m_buffer.insert(m_buffer.end(), static_cast<const char*>(data), static_cast<const char*>(data) + size);
        } catch (const std::bad_alloc&) {
            return Fail(error, ENOMEM);
        }
        return true;
    }
    if (m_fd < 0)
        return Fail(error, EBADF);
    if (!WriteAll(m_fd, static_cast<const char*>(data), size, error)) {
        Abandon();
        return false;
    }
    return true;
}

bool AtomicFile::Commit(std::string* error)
{
    if (m_inPlace) {
        m_inPlace = false;
        const std::vector<char> content = std::move(m_buffer);
        m_buffer.clear();
        return WriteOver(m_target, content, error);
    }
    if (m_fd < 0)
        return Fail(error, EBADF);
    if (m_stream) {
        const bool closed = ::close(m_fd) == 0;
        const int reason = errno;
        m_fd = -1;
        m_stream = false;
        return closed || Fail(error, reason);
    }
    const bool synced = g_ops->fdatasync(m_fd) == 0;
    int reason = errno;
    // An unnamed file gets a hidden name beside the target, to be renamed over it.
    if (synced && m_temporary.empty() && !GiveName(error)) {
        Abandon();
        return false;
    }
    const bool closed = ::close(m_fd) == 0;
    if (synced && !closed)
        reason = errno;
    m_fd = -1;
    if (!synced || !closed) {
        Abandon();
        return Fail(error, reason);
    }
    if (g_ops->rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        reason = errno;
        Abandon();
        return Fail(error, reason);
    }
    {
        TemporaryNaming naming;
        naming.Forget(m_slot);
    }
    m_temporary.clear();
    m_slot = -1;
    return SyncFolder(error);
}

bool AtomicFile::SyncFolder(std::string* error) const
{
    // The new name is in the folder: it lasts through a power loss only once the folder is synced.
    const int folder = ::open(DirectoryOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return Fail(error, errno);
    const bool synced = g_ops->fsync(folder) == 0 || errno == EINVAL; // EINVAL: nothing to sync there
    const int reason = errno;
    ::close(folder);
    return synced || Fail(error, reason);
}

bool AtomicFile::GiveName(std::string* error)
{
    const std::string directory = DirectoryOf(m_target);
    const std::string descriptor = "/proc/self/fd/" + std::to_string(m_fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = directory + "/.kaleidoweaver-" + RandomLetters();
        TemporaryNaming naming;
        int linked = ::linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT) // no /proc: the call that needs the right to do this
            linked = ::linkat(m_fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        if (linked == 0) {
            m_temporary = std::move(name);
            m_slot = naming.Record(m_temporary.c_str());
            return true;
        }
        if (errno != EEXIST)
            return Fail(error, errno);
    }
    return Fail(error, EEXIST);
}

bool WriteFileAtomically(const std::string& target, std::string_view bytes, std::string* error)
{
    AtomicFile file(target);
    return file.Open(error) && file.Write(bytes.data(), bytes.size(), error) && file.Commit(error);
}

} // namespace kw

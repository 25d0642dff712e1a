// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "TemporaryNames.h"

// Writing a file so that a failure never destroys what it replaces.

namespace kw {

// Writes a new file under `target`: the bytes go to a temporary file in the target's directory,
// which is synced to disk and renamed over the target only when everything was written. Until then
// an existing target is untouched, and a failed or abandoned write removes the temporary file.
// Where the file system allows, the temporary file has no name while it is written (O_TMPFILE) and
// is given a hidden one only for the rename, so that a process killed in the middle leaves nothing
// behind; elsewhere its name is recorded, and SIGINT, SIGTERM and SIGHUP remove it before they end
// the process (with the status 128 + the signal's number). The
// new file keeps an existing target's permissions; a target that is a symbolic link has its final
// target replaced (the link stays). An existing file that the user may not write is refused
// ("Permission denied"), as a plain write would be: the rename is never a way around its
// permissions or its owner. Once renamed, the folder is synced too, so that the new name survives a
// power loss.
//
// Links are followed as the system itself follows them: one in a sticky folder that everybody may
// write (such as /tmp) only when it belongs to the writer or to the folder's owner; any other is
// refused, so that nobody can make the writer replace a file elsewhere by planting a link. Every failure answers false
// with the system's own reason
// ("No space left on device", "Permission denied", ...).
//
// When no new file can be created in the directory but the target exists and is writable, the
// bytes are kept in memory and written over the target in place at Commit(), once the whole
// content is there: the only way to save such a file. The room for the whole new content is
// reserved first, so a full disk leaves the old file as it was; what an in-place write cannot
// promise is the outcome of a process killed or a machine stopped while it writes.
//
// A target that is not a regular file is never replaced. With SpecialFiles::Streamed, a FIFO or a
// character device (named directly or through links) is written into as a stream, as by any other
// program: its reader or device takes the bytes as they come. Every other kind (a block device, a
// socket, a directory, and with SpecialFiles::Refused also a FIFO or a character device) is refused
// with the reason ("Is a block device", ...).
enum class SpecialFiles
{
    Refused,
    Streamed,
};

class AtomicFile
{
public:
    explicit AtomicFile(std::string target, SpecialFiles special = SpecialFiles::Refused);
    ~AtomicFile(); // abandons an uncommitted write
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool Open(std::string* error);
    bool Write(const void* data, std::size_t size, std::string* error);
    bool Commit(std::string* error);

    bool InPlace() const { return m_inPlace; }

private:
    bool OpenSpecial(mode_t mode, std::string* error);
    int CreateTemporary(const std::string& directory, bool exists);
    void Abandon();
    bool GiveName(std::string* error);
    bool SyncFolder(std::string* error) const;

    std::string m_name;      // as given
    std::string m_refused;   // why a link on the way is not followed; empty when none is
    std::string m_target;    // the final file (symbolic links resolved; needs m_refused first)
    std::string m_temporary; // empty while no named temporary file exists
    TemporarySlot m_slot = -1;
    int m_fd = -1;
    SpecialFiles m_special;
    bool m_inPlace = false;
    bool m_stream = false;      // m_fd is the target itself, a FIFO or a character device
    std::vector<char> m_buffer; // the content, for an in-place write
};

// The whole of `bytes` through an AtomicFile that takes regular files only.
bool WriteFileAtomically(const std::string& target, std::string_view bytes, std::string* error);

// The system calls the writer makes, replaceable by tests that inject faults (a disk that fills,
// a rename that fails). nullptr restores the real calls; so does a member left null. Returns the
// calls replaced (nullptr for the real ones), for a test to put back.
struct FileWriteOps
{
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    int (*fdatasync)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*openTemporary)(char* pattern); // mkstemp-like: fills the XXXXXX, returns the descriptor
    // posix_fallocate-like: answers 0 or the error number.
    int (*reserve)(int fd, off_t offset, off_t length);
    // access-like, with the effective user's rights: may this process write the existing file?
    int (*mayWrite)(const char* path, int mode);
    // open(directory, O_TMPFILE)-like: an unnamed file in the directory. Left null while
    // openTemporary is given, no unnamed file is made, so that the given opener sees every creation.
    int (*openUnnamed)(const char* directory, mode_t mode);
    int (*fsync)(int fd); // syncs the folder once the new name is in place
};
const FileWriteOps* SetFileWriteOpsForTesting(const FileWriteOps* ops);

} // namespace kw

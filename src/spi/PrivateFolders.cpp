// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrivateFolders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace kw {

namespace {

// Finds and makes folders whose entries other users cannot replace. MakePrivateFolder first has
// KeepsEntries accept the base, then goes down one name at a time, checking each folder before it
// makes the next one inside. A refusal leaves through Fail, which fills in the reason if one is
// wanted. CacheBase only reads the environment and neither makes nor checks the folder it names.
bool Fail(std::string* reason, std::string text)
{
    if (reason)
        *reason = std::move(text);
    return false;
}

} // namespace

bool KeepsEntries(const std::string& folder)
{
    struct stat status;
    if (folder.empty() || folder.front() != '/' || ::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        ::access(folder.c_str(), W_OK | X_OK) != 0)
        return false;
    // A sticky folder passes whoever owns it; any other must be this user's, without write
    // permission for group or others: 0755 passes, 0775 does not (0775 & 022 is 020).
    return (status.st_mode & S_ISVTX) || (status.st_uid == ::geteuid() && (status.st_mode & 022) == 0);
}

bool MakePrivateFolder(const std::string& base, const std::string& relative, std::string* reason)
{
    std::error_code ignored;
    if (!base.empty() && base.front() == '/' && !std::filesystem::exists(base, ignored)) {
        // Errors are ignored because KeepsEntries below refuses a base that is still missing.
        std::filesystem::create_directories(base, ignored); // ~/.cache on a new account
        ::chmod(base.c_str(), 0700);
    }
    if (!KeepsEntries(base))
        return Fail(reason, base + " may be changed by other users");
    std::string path = base;
    for (std::size_t start = 0; start < relative.size();) {
        // For "a/b" the first round makes base/a and the second base/a/b; with no slash left, the
        // name ends at the end of the text.
        const std::size_t slash = std::min(relative.find('/', start), relative.size());
        path.push_back('/');
        path.append(relative, start, slash - start);
        start = slash + 1;
        // A folder that is already there is no failure, but it has to pass the same checks as a
        // new one.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return Fail(reason, path + ": " + std::strerror(errno));
        struct stat status;
        // Not followed: a link in its place could lead anywhere.
        if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            return Fail(reason, path + " is not a folder");
        if (status.st_uid != ::geteuid() || (status.st_mode & 022) != 0)
            return Fail(reason, path + " belongs to another user or may be written by others");
    }
    return true;
}

std::string CacheBase()
{
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        return cache;
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.cache";
    return {};
}

} // namespace kw

// SPDX-License-Identifier: GPL-3.0-or-later
#include "HelperCommand.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include <unistd.h>

namespace kw {

namespace {

namespace fs = std::filesystem;

// The folders where the helper programs are installed: the program's own, then <prefix>/libexec/kaleidoweaver.
std::vector<fs::path> HelperFolders()
{
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error).parent_path();
    // Without a readable link the list stays empty, so FindHelper finds nothing and the command
    // keeps an empty program.
    if (error)
        return {};
    std::vector<fs::path> folders{program};
    // A program in /usr/bin also looks in /usr/libexec/kaleidoweaver; one started from a folder of
    // another name looks only beside itself.
    if (program.filename() == "bin")
        folders.push_back(program.parent_path() / "libexec" / "kaleidoweaver");
    return folders;
}

std::string FindHelper(const std::string& name)
{
    for (const fs::path& folder : HelperFolders())
        if (access((folder / name).c_str(), R_OK) == 0)
            return (folder / name).native();
    return {};
}

std::string FindInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    // The default applies only when PATH is unset: a PATH set to an empty text skips the loop and
    // finds nothing.
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty entry between colons means the current folder: "/a::/b" tries /a, then ".",
        // then /b.
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// The first of the candidates that is an executable file: names without a "/" are looked up in PATH.
std::string FirstProgram(std::initializer_list<const char*> candidates)
{
    for (const char* candidate : candidates) {
        const std::string found =
            std::strchr(candidate, '/') ? (access(candidate, X_OK) == 0 ? candidate : "") : FindInPath(candidate);
        if (!found.empty())
            return found;
    }
    return {};
}

std::string WineLoader(HelperKind kind)
{
    // A non-empty choice is final: when it cannot be executed the result is empty, with no fall
    // back to the loaders below.
    if (const char* chosen = std::getenv("KALEIDOWEAVER_WINE"); chosen && *chosen)
        return access(chosen, X_OK) == 0 ? chosen : "";
    if (kind == HelperKind::Windows64)
        return FirstProgram({"wine64", "/usr/lib/wine/wine64", "wine"});
    // Finding a loader does not prove that it runs 32-bit programs; HelperLibrary::Open asks
    // WineRuns32Bit for that.
    return FirstProgram({"/usr/lib/wine/wine", "wine"});
}

HelperCommand FindHelperCommand(HelperKind kind)
{
    HelperCommand command;
    if (kind == HelperKind::Native) {
        command.program = FindHelper("kaleidoweaver-plugin-helper");
        return command;
    }
    const std::string helper = FindHelper(kind == HelperKind::Windows64 ? "kaleidoweaver-plugin-helper-x86_64.exe"
                                                                        : "kaleidoweaver-plugin-helper-i686.exe");
    const std::string loader = WineLoader(kind);
    // Both parts are needed. The command goes back with its program still empty, which
    // HelperLibrary::Open takes as no way to run this kind.
    if (helper.empty() || loader.empty())
        return command;
    command.program = loader;
    command.arguments = {helper};
    command.wine = true;
    return command;
}

} // namespace

HelperCommand HelperCommandFor(HelperKind kind)
{
    // Found once per run and kind: the programs do not move while the program runs, and a search over
    // PATH for every plug-in would cost a start.
    static std::mutex mutex;
    static std::map<std::pair<HelperKind, std::string>, HelperCommand> found;
    const char* chosen = std::getenv("KALEIDOWEAVER_WINE");
    // The chosen loader is part of the key, so a changed choice is searched anew. Unset and empty
    // share a key because WineLoader treats them alike.
    const std::pair<HelperKind, std::string> key{kind, chosen ? chosen : ""};
    // Held during the search too, so that threads asking at once wait for one result instead of
    // each searching.
    const std::lock_guard lock(mutex);
    if (const auto known = found.find(key); known != found.end())
        return known->second;
    // A failed search is kept as well: a helper or Wine installed later is not noticed under the
    // same key until the next run.
    return found[key] = FindHelperCommand(kind);
}

} // namespace kw

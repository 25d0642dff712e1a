// SPDX-License-Identifier: GPL-3.0-or-later
#include "HelperLibrary.h"

#include "HelperClient.h"
#include "HelperPool.h"
#include "PrivateFolders.h"
#include "util/ProgramName.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kw {

namespace {

namespace fs = std::filesystem;

constexpr char kCacheMagic[] = "KWPLUGINCACHE2\n";
constexpr char kProbeMagic[] = "KWWINE32PROBE1\n";
// A file above 1 MiB counts as a miss before memory is set aside for it.
constexpr std::size_t kCacheLimit = 1 << 20;
constexpr int kMostEntries = 128; // filter entries read into the cache at most

// The helpers of each library, by its path: the two plug-in objects that the factory makes of one library (the
// probe and the one of its kind) share them.
std::mutex g_liveMutex;
std::map<std::string, std::weak_ptr<HelperPool>> g_live;

// The identity of what a library's texts depend on: the file, the programs that read it and, for a Windows
// library, the Wine prefix it runs in. Whether a library can be loaded depends on its folder too (a library it
// needs may be added there): `folder` counts only for an entry of a library that could not be loaded.
struct CacheKey
{
    std::string path;
    std::uint64_t size = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    std::string stamp;
    std::string folder;
};

// Joins path, size and modification time, as in "/a/b:120:5.7". A file that stat cannot find gives
// "/a/b:-", so its later appearance changes the stamp too.
std::string FileStamp(const std::string& path)
{
    struct stat status;
    if (path.empty() || stat(path.c_str(), &status) != 0)
        return path + ":-";
    return path + ":" + std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec) + "." +
           std::to_string(status.st_mtim.tv_nsec);
}

// The helper programs and the Wine loader: a new Wine or helper asks every library again.
std::string HelperStamp(const HelperCommand& command)
{
    std::string stamp = FileStamp(command.program);
    // An argument that names no file still counts by its text, with the ":-" ending.
    for (const std::string& argument : command.arguments) {
        stamp += '|';
        stamp += FileStamp(argument);
    }
    return stamp;
}

// Turns a path of whatever length into 16 hex digits and ".cache". Should two paths share a name,
// the full path stored in the entry fails KeyMatches and the file counts as a miss.
std::string CacheFileName(const std::string& path)
{
    std::uint64_t hash = 0xCBF29CE484222325ULL; // FNV-1a
    // The cast keeps bytes above 0x7F from being sign-extended over the upper bits of the hash.
    for (const char c : path)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.cache", static_cast<unsigned long long>(hash));
    return name;
}

// Appends values in the machine's own byte layout, texts behind a 32-bit length. Reader takes them
// back in the same order, so the two must change together.
class Writer
{
public:
    // Copies the object's raw bytes, so it suits plain numbers and not types that hold pointers.
    template <class T> void Put(const T& value) { m_bytes.append(reinterpret_cast<const char*>(&value), sizeof value); }
    void PutText(const std::string& text)
    {
        Put(static_cast<std::uint32_t>(text.size()));
        m_bytes += text;
    }
    void PutRaw(const char* bytes, std::size_t size) { m_bytes.append(bytes, size); }
    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// Walks the bytes with m_at, which stays at or below the size because each step is checked before
// it is taken.
class Reader
{
public:
    explicit Reader(std::string bytes)
        : m_bytes(std::move(bytes))
    {
    }
    template <class T> bool Get(T& value) { return GetRaw(reinterpret_cast<char*>(&value), sizeof value); }
    bool GetText(std::string& text)
    {
        // When the length is too large, its four bytes are already consumed, so a reader that has
        // failed once is not to be read further.
        std::uint32_t size = 0;
        if (!Get(size) || size > m_bytes.size() - m_at)
            return false;
        text.assign(m_bytes, m_at, size);
        m_at += size;
        return true;
    }
    bool GetRaw(char* out, std::size_t size)
    {
        // Comparing with the bytes left cannot overflow, whereas adding size to m_at could.
        if (size > m_bytes.size() - m_at)
            return false;
        std::memcpy(out, m_bytes.data() + m_at, size);
        m_at += size;
        return true;
    }
    bool AtEnd() const { return m_at == m_bytes.size(); }

private:
    std::string m_bytes;
    std::size_t m_at = 0;
};

std::string Serialise(const CacheKey& key, const HelperLibraryTexts& texts)
{
    Writer writer;
    writer.PutRaw(kCacheMagic, sizeof kCacheMagic - 1);
    writer.PutText(key.path);
    writer.Put(key.size);
    writer.Put(key.seconds);
    writer.Put(key.nanoseconds);
    writer.PutText(key.stamp);
    writer.PutText(key.folder);
    writer.Put(static_cast<std::uint8_t>(texts.loadable));
    writer.Put(texts.exports);
    writer.Put(static_cast<std::uint32_t>(texts.texts.size()));
    for (const HelperLibraryTexts::Text& text : texts.texts) {
        writer.Put(text.index);
        writer.Put(text.result);
        writer.PutRaw(text.bytes.data(), text.bytes.size());
    }
    return writer.Bytes();
}

bool KeyMatches(Reader& reader, const CacheKey& key, std::string& folder)
{
    char magic[sizeof kCacheMagic - 1] = {};
    CacheKey stored;
    return reader.GetRaw(magic, sizeof magic) && std::memcmp(magic, kCacheMagic, sizeof magic) == 0 &&
           reader.GetText(stored.path) && reader.Get(stored.size) && reader.Get(stored.seconds) &&
           reader.Get(stored.nanoseconds) && reader.GetText(stored.stamp) && reader.GetText(folder) &&
           stored.path == key.path && stored.size == key.size && stored.seconds == key.seconds &&
           stored.nanoseconds == key.nanoseconds && stored.stamp == key.stamp;
}

std::optional<HelperLibraryTexts> Deserialise(std::string bytes, const CacheKey& key)
{
    Reader reader(std::move(bytes));
    HelperLibraryTexts texts;
    std::uint8_t loadable = 0;
    std::uint32_t count = 0;
    std::string folder;
    if (!KeyMatches(reader, key, folder) || !reader.Get(loadable) || !reader.Get(texts.exports) || !reader.Get(count) ||
        count > 2 * kMostEntries + 4 || (loadable == 0 && folder != key.folder))
        return std::nullopt;
    texts.loadable = loadable != 0;
    texts.texts.resize(count);
    for (HelperLibraryTexts::Text& text : texts.texts)
        if (!reader.Get(text.index) || !reader.Get(text.result) || !reader.GetRaw(text.bytes.data(), text.bytes.size()))
            return std::nullopt;
    return reader.AtEnd() ? std::optional(std::move(texts)) : std::nullopt;
}

// The cache's folder when it can be trusted (see MakePrivateFolder); else empty, and the program works without
// it (said once for each reason).
std::string UsableCacheFolder()
{
    std::string reason;
    if (CacheBase().empty() || MakePrivateFolder(CacheBase(), "kaleidoweaver/plugins", &reason))
        return HelperCacheFolder();
    static std::mutex mutex;
    static std::set<std::string> said;
    if (const std::lock_guard lock(mutex); said.insert(reason).second)
        std::fprintf(stderr, "%s: the plug-in cache is not used: %s\n", ProgramName(), reason.c_str());
    return {};
}

// The bytes of a cache file that only this user can have written: a regular file of the user's own (a link is
// not followed), writable by nobody else, at most `limit` bytes. Empty otherwise.
std::string ReadOwnFile(const std::string& path, std::size_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    struct stat status;
    std::string bytes;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_mode & 022) == 0 && status.st_size > 0 && static_cast<std::uint64_t>(status.st_size) <= limit) {
        bytes.resize(static_cast<std::size_t>(status.st_size));
        if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            bytes.clear();
    }
    ::close(fd);
    return bytes;
}

// Writes a cache file: a new file of a name nobody can have taken before (O_EXCL, no link followed), renamed into
// place once whole, so that a reader never sees half an entry and nothing planted at its name is written through.
// A cache that cannot be written only costs the next start a helper.
void WriteOwnFile(const std::string& target, const std::string& bytes)
{
    std::random_device random;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x%08x.new", random(), random());
    const std::string temporary = target + suffix;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (::close(fd) != 0 || !written || std::rename(temporary.c_str(), target.c_str()) != 0)
        ::unlink(temporary.c_str());
}

std::optional<HelperLibraryTexts> ReadCache(const CacheKey& key)
{
    const std::string folder = UsableCacheFolder();
    if (folder.empty())
        return std::nullopt;
    std::string bytes = ReadOwnFile(folder + "/" + CacheFileName(key.path), kCacheLimit);
    if (bytes.empty())
        return std::nullopt;
    return Deserialise(std::move(bytes), key);
}

void WriteCache(const CacheKey& key, const HelperLibraryTexts& texts)
{
    const std::string folder = UsableCacheFolder();
    if (!folder.empty())
        WriteOwnFile(folder + "/" + CacheFileName(key.path), Serialise(key, texts));
}

// The export with enum value 3 has bit 8. Masks of this form lie in the cache, so renumbering
// SPIExport would change what saved entries mean.
std::uint32_t ExportBit(SPIExport entry)
{
    return 1u << static_cast<unsigned>(entry);
}

// Asks a freshly loaded library for its texts as the plug-in objects read them: the API version, the title,
// then filter entries and descriptions in pairs until one of a pair is missing.
HelperLibraryTexts AskTexts(HelperClient& helper)
{
    HelperLibraryTexts texts;
    texts.loadable = true;
    texts.exports = helper.Loaded().exports;
    if (!(texts.exports & ExportBit(SPIExport::GetPluginInfo)))
        return texts;
    auto ask = [&](int index) {
        HelperLibraryTexts::Text text;
        text.index = index;
        kwh_result result{};
        if (!helper.PluginInfo(index, KW_SPI_INFO_BUFFER_LENGTH, result, text.bytes))
            return false;
        text.result = result.result;
        texts.texts.push_back(text);
        return text.result > 0;
    };
    ask(0);
    ask(1);
    for (int k = 1; k <= kMostEntries && ask(2 * k) && ask(2 * k + 1); ++k) {
    }
    return texts;
}

// The Wine prefix that a Windows library runs in: WINEPREFIX, else ~/.wine.
std::string WinePrefix()
{
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix)
        return prefix;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.wine";
}

// The state of the library's folder: its own time and each of its files (name, size and time), in name order.
std::string FolderState(const std::string& realPath)
{
    const std::string folder = fs::path(realPath).parent_path().native();
    std::string state = FileStamp(folder);
    std::vector<std::string> files;
    if (DIR* listing = ::opendir(folder.c_str())) {
        for (const dirent* entry; (entry = ::readdir(listing)) && files.size() < 4096;)
            if (entry->d_name[0] != '.')
                files.push_back(FileStamp(folder + "/" + entry->d_name));
        ::closedir(listing);
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files)
        state += "|" + file;
    return state;
}

std::optional<CacheKey> KeyOf(const std::string& realPath, const HelperCommand& command)
{
    struct stat status;
    if (stat(realPath.c_str(), &status) != 0)
        return std::nullopt;
    std::string stamp = HelperStamp(command);
    if (command.wine)
        stamp += "|prefix:" + WinePrefix();
    return CacheKey{realPath,
                    static_cast<std::uint64_t>(status.st_size),
                    status.st_mtim.tv_sec,
                    status.st_mtim.tv_nsec,
                    stamp,
                    FolderState(realPath)};
}

std::shared_ptr<HelperPool> PoolFor(const std::string& realPath, HelperKind kind)
{
    const std::lock_guard lock(g_liveMutex);
    std::weak_ptr<HelperPool>& live = g_live[realPath];
    std::shared_ptr<HelperPool> pool = live.lock();
    if (!pool) {
        pool = std::make_shared<HelperPool>(realPath, kind);
        live = pool;
    }
    return pool;
}

void SayNotUsed(const std::string& path, const char* why)
{
    std::fprintf(stderr, "%s: %s: not used: %s\n", ProgramName(), path.c_str(), why);
}

// ---- Whether Wine runs 32-bit programs here ----------------------------------------------------------------------

// Runs the 32-bit helper under the loader with no channel: a Wine that runs it answers with the helper's own status
// for a missing channel (1); one without its 32-bit part fails otherwise. Nothing found out when it takes too long.
std::optional<bool> Probe32Bit(const HelperCommand& command)
{
    std::vector<std::string> arguments{command.program};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, command.program.c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + HelperTimeLimit() + std::chrono::seconds(90);
    for (int status = 0;; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return std::nullopt;
        }
    }
}

// Whether 32-bit Windows plug-ins can run: found out once (for a Wine and a prefix) and kept in the cache.
bool WineRuns32Bit(const HelperCommand& command)
{
    static std::mutex mutex;
    static std::map<std::string, bool> known;
    const std::string identity = std::string(kProbeMagic) + HelperStamp(command) + "|prefix:" + WinePrefix() + "\n";
    const std::lock_guard lock(mutex);
    if (const auto found = known.find(identity); found != known.end())
        return found->second;
    const std::string folder = UsableCacheFolder();
    const std::string file = folder.empty() ? std::string() : folder + "/" + CacheFileName(identity) + ".wine32";
    if (const std::string stored = file.empty() ? std::string() : ReadOwnFile(file, kCacheLimit);
        stored.size() == identity.size() + 1 && stored.compare(0, identity.size(), identity) == 0)
        return known[identity] = stored.back() == '1';
    const std::optional<bool> runs = Probe32Bit(command);
    if (runs && !file.empty())
        WriteOwnFile(file, identity + (*runs ? "1" : "0"));
    return known[identity] = runs.value_or(false);
}

} // namespace

std::string HelperCacheFolder()
{
    const std::string base = CacheBase();
    return base.empty() ? std::string() : base + "/kaleidoweaver/plugins";
}

std::unique_ptr<HelperLibrary> HelperLibrary::Open(const std::string& path, HelperKind kind)
{
    const HelperCommand command = HelperCommandFor(kind);
    std::error_code error;
    const std::string realPath = fs::canonical(path, error).native();
    if (error)
        return nullptr;
    if (command.program.empty()) {
        // A 32-bit plug-in where nothing runs 32-bit Windows programs is passed over silently, as the system's
        // limit; any other is named, so that its pictures are not merely of an unknown kind.
        if (kind != HelperKind::Windows32)
            SayNotUsed(realPath, kind == HelperKind::Native ? "the plug-in helper program is missing"
                                                            : "Wine or the program's Windows helper is not installed");
        return nullptr;
    }
    if (kind == HelperKind::Windows32 && !WineRuns32Bit(command))
        return nullptr; // passed over silently: Wine here runs no 32-bit Windows program
    const std::optional<CacheKey> key = KeyOf(realPath, command);
    if (!key)
        return nullptr;
    if (HelperLoadTimedOut(realPath)) {
        SayNotUsed(realPath, "it did not load within the time limit earlier in this run");
        return nullptr;
    }
    std::shared_ptr<HelperPool> helpers = PoolFor(realPath, kind);
    if (std::optional<HelperLibraryTexts> cached = ReadCache(*key)) {
        if (!cached->loadable) {
            SayNotUsed(realPath, "it could not be loaded when last tried (tried again once it or its folder changes)");
            return nullptr;
        }
        return std::unique_ptr<HelperLibrary>(new HelperLibrary(realPath, std::move(*cached), std::move(helpers)));
    }
    HelperLibraryTexts texts;
    {
        HelperStart start;
        const HelperPool::Lease helper = helpers->Acquire(&start);
        if (!helper) {
            if (start.outcome == HelperStart::Refused) {
                SayNotUsed(realPath, "it cannot be loaded (a library it needs may be missing)");
                WriteCache(*key, HelperLibraryTexts{});
            }
            return nullptr;
        }
        texts = AskTexts(*helper);
        if (!helper->Alive())
            return nullptr; // the plug-in failed while it was asked: not cached, asked again next time
    }
    WriteCache(*key, texts);
    return std::unique_ptr<HelperLibrary>(new HelperLibrary(realPath, std::move(texts), std::move(helpers)));
}

HelperLibrary::HelperLibrary(std::string realPath, HelperLibraryTexts texts, std::shared_ptr<HelperPool> helpers)
    : m_realPath(std::move(realPath))
    , m_texts(std::move(texts))
    , m_helpers(std::move(helpers))
{
}

bool HelperLibrary::Has(SPIExport entry) const
{
    return (m_texts.exports & ExportBit(entry)) != 0;
}

bool HelperLibrary::HelperRunning() const
{
    return HelpersRunning() > 0;
}

int HelperLibrary::HelpersRunning() const
{
    return m_helpers->Running();
}

int HelperLibrary::GetPluginInfo(int index, char* buffer, int bufferLength)
{
    if (bufferLength <= 0)
        return 0;
    const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(bufferLength) + 1, KWH_INFO_TEXT_SIZE);
    const auto cached = std::find_if(m_texts.texts.begin(), m_texts.texts.end(),
                                     [&](const HelperLibraryTexts::Text& text) { return text.index == index; });
    if (cached != m_texts.texts.end() && bufferLength == KW_SPI_INFO_BUFFER_LENGTH) {
        std::memcpy(buffer, cached->bytes.data(), room);
        return cached->result;
    }
    std::array<char, KWH_INFO_TEXT_SIZE> text{};
    kwh_result result{};
    const HelperPool::Lease helper = m_helpers->Acquire();
    if (!helper || !helper->PluginInfo(index, bufferLength, result, text))
        return 0;
    std::memcpy(buffer, text.data(), room);
    return result.result;
}

int HelperLibrary::IsSupported(const char* fileName, const void* head)
{
    int result = 0;
    const HelperPool::Lease helper = m_helpers->Acquire();
    return helper && helper->IsSupported(fileName ? fileName : "", head, result) ? result : 0;
}

int HelperLibrary::GetPictureInfo(const char* source, std::intptr_t length, unsigned flag, kw_spi_picture_info* info)
{
    kwh_result result{};
    kwh_picture_info answer{};
    const HelperPool::Lease helper = m_helpers->Acquire();
    if (!helper || !helper->PictureInfo(source, length, flag, result, answer))
        return KW_SPI_INTERNAL_ERROR;
    *info = kw_spi_picture_info{answer.left,      answer.top,       answer.width,        answer.height,
                                answer.x_density, answer.y_density, answer.colour_depth, 0};
    return result.result;
}

int HelperLibrary::GetPicture(bool preview, const char* source, std::intptr_t length, unsigned flag,
                              kw_spi_handle* info, kw_spi_handle* bits, kw_spi_progress_callback progress,
                              std::intptr_t context)
{
    *info = *bits = nullptr;
    HelperPicture picture;
    const HelperPool::Lease helper = m_helpers->Acquire();
    if (!helper || !helper->Picture(preview, source, length, flag, progress, context, picture))
        return picture.result == KW_SPI_ABORTED ? KW_SPI_ABORTED : KW_SPI_INTERNAL_ERROR;
    *info = picture.info;
    *bits = picture.bits;
    return picture.result;
}

} // namespace kw

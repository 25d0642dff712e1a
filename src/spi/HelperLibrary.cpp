// SPDX-License-Identifier: GPL-3.0-or-later
#include "HelperLibrary.h"

#include "HelperClient.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace kw {

namespace {

namespace fs = std::filesystem;

constexpr char kCacheMagic[] = "KWPLUGINCACHE1\n";
constexpr std::size_t kCacheLimit = 1 << 20;
constexpr int kMostEntries = 128; // filter entries read into the cache at most

// The helpers running, by library path: the two plug-in objects that the factory makes of one library (the
// probe and the one of its kind) share one helper.
std::mutex g_liveMutex;
std::map<std::string, std::weak_ptr<HelperClient>> g_live;

// The identity of what a library's texts depend on: the file, and the programs that read it.
struct CacheKey
{
    std::string path;
    std::uint64_t size = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    std::string stamp;
};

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
    for (const std::string& argument : command.arguments) {
        stamp += '|';
        stamp += FileStamp(argument);
    }
    return stamp;
}

std::string CacheFileName(const std::string& path)
{
    std::uint64_t hash = 0xCBF29CE484222325ULL; // FNV-1a
    for (const char c : path)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.cache", static_cast<unsigned long long>(hash));
    return name;
}

class Writer
{
public:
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
        std::uint32_t size = 0;
        if (!Get(size) || size > m_bytes.size() - m_at)
            return false;
        text.assign(m_bytes, m_at, size);
        m_at += size;
        return true;
    }
    bool GetRaw(char* out, std::size_t size)
    {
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

bool KeyMatches(Reader& reader, const CacheKey& key)
{
    char magic[sizeof kCacheMagic - 1] = {};
    CacheKey stored;
    return reader.GetRaw(magic, sizeof magic) && std::memcmp(magic, kCacheMagic, sizeof magic) == 0 &&
           reader.GetText(stored.path) && reader.Get(stored.size) && reader.Get(stored.seconds) &&
           reader.Get(stored.nanoseconds) && reader.GetText(stored.stamp) && stored.path == key.path &&
           stored.size == key.size && stored.seconds == key.seconds && stored.nanoseconds == key.nanoseconds &&
           stored.stamp == key.stamp;
}

std::optional<HelperLibraryTexts> Deserialise(std::string bytes, const CacheKey& key)
{
    Reader reader(std::move(bytes));
    HelperLibraryTexts texts;
    std::uint8_t loadable = 0;
    std::uint32_t count = 0;
    if (!KeyMatches(reader, key) || !reader.Get(loadable) || !reader.Get(texts.exports) || !reader.Get(count) ||
        count > 2 * kMostEntries + 4)
        return std::nullopt;
    texts.loadable = loadable != 0;
    texts.texts.resize(count);
    for (HelperLibraryTexts::Text& text : texts.texts)
        if (!reader.Get(text.index) || !reader.Get(text.result) || !reader.GetRaw(text.bytes.data(), text.bytes.size()))
            return std::nullopt;
    return reader.AtEnd() ? std::optional(std::move(texts)) : std::nullopt;
}

std::optional<HelperLibraryTexts> ReadCache(const CacheKey& key)
{
    const std::string folder = HelperCacheFolder();
    if (folder.empty())
        return std::nullopt;
    // An entry is a few kilobytes: read as long as it is, no more than the limit.
    std::error_code error;
    const std::string path = folder + "/" + CacheFileName(key.path);
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size == 0 || size > kCacheLimit)
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!file.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return std::nullopt;
    return Deserialise(std::move(bytes), key);
}

// Written beside and renamed into place, so that a reader never sees half an entry. A cache that cannot be
// written only costs the next start a helper.
void WriteCache(const CacheKey& key, const HelperLibraryTexts& texts)
{
    const std::string folder = HelperCacheFolder();
    std::error_code error;
    if (folder.empty() || (fs::create_directories(folder, error), error))
        return;
    const std::string target = folder + "/" + CacheFileName(key.path);
    const std::string temporary = target + "." + std::to_string(getpid()) + ".new";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        const std::string bytes = Serialise(key, texts);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!file.flush())
            return (void)std::remove(temporary.c_str());
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
        std::remove(temporary.c_str());
}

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

std::optional<CacheKey> KeyOf(const std::string& realPath, const HelperCommand& command)
{
    struct stat status;
    if (stat(realPath.c_str(), &status) != 0)
        return std::nullopt;
    return CacheKey{realPath, static_cast<std::uint64_t>(status.st_size), status.st_mtim.tv_sec, status.st_mtim.tv_nsec,
                    HelperStamp(command)};
}

std::shared_ptr<HelperClient> StartShared(const std::string& realPath, HelperKind kind, bool* refused)
{
    const std::lock_guard lock(g_liveMutex);
    if (const auto live = g_live[realPath].lock(); live && live->Alive())
        return live;
    std::shared_ptr<HelperClient> helper = HelperClient::Start(realPath, kind, refused);
    // Wine's server may be ending just as a new helper connects to it (it ends a few seconds after its last
    // client): a helper that did not start, rather than one that could not load the library, gets one more try.
    if (!helper && kind != HelperKind::Native && !(refused && *refused))
        helper = HelperClient::Start(realPath, kind, refused);
    g_live[realPath] = helper;
    return helper;
}

} // namespace

std::string HelperCacheFolder()
{
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        return std::string(cache) + "/kaleidoweaver/plugins";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.cache/kaleidoweaver/plugins";
    return {};
}

std::unique_ptr<HelperLibrary> HelperLibrary::Open(const std::string& path, HelperKind kind)
{
    const HelperCommand command = HelperCommandFor(kind);
    std::error_code error;
    const std::string realPath = fs::canonical(path, error).native();
    const std::optional<CacheKey> key = error || command.program.empty() ? std::nullopt : KeyOf(realPath, command);
    if (!key)
        return nullptr;
    if (std::optional<HelperLibraryTexts> cached = ReadCache(*key)) {
        if (!cached->loadable)
            return nullptr;
        return std::unique_ptr<HelperLibrary>(new HelperLibrary(realPath, kind, std::move(*cached), nullptr));
    }
    bool refused = false;
    std::shared_ptr<HelperClient> helper = StartShared(realPath, kind, &refused);
    if (!helper) {
        if (refused)
            WriteCache(*key, HelperLibraryTexts{});
        return nullptr;
    }
    HelperLibraryTexts texts = AskTexts(*helper);
    if (!helper->Alive())
        return nullptr; // the plug-in failed while it was asked: not cached, asked again next time
    WriteCache(*key, texts);
    return std::unique_ptr<HelperLibrary>(new HelperLibrary(realPath, kind, std::move(texts), std::move(helper)));
}

HelperLibrary::HelperLibrary(std::string realPath, HelperKind kind, HelperLibraryTexts texts,
                             std::shared_ptr<HelperClient> helper)
    : m_realPath(std::move(realPath))
    , m_kind(kind)
    , m_texts(std::move(texts))
    , m_helper(std::move(helper))
{
}

bool HelperLibrary::Has(SPIExport entry) const
{
    return (m_texts.exports & ExportBit(entry)) != 0;
}

bool HelperLibrary::HelperRunning() const
{
    return m_helper && m_helper->Alive();
}

HelperClient* HelperLibrary::Helper()
{
    if (!HelperRunning())
        m_helper = StartShared(m_realPath, m_kind, nullptr);
    return m_helper.get();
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
    HelperClient* helper = Helper();
    if (!helper || !helper->PluginInfo(index, bufferLength, result, text))
        return 0;
    std::memcpy(buffer, text.data(), room);
    return result.result;
}

int HelperLibrary::IsSupported(const char* fileName, const void* head)
{
    int result = 0;
    HelperClient* helper = Helper();
    return helper && helper->IsSupported(fileName ? fileName : "", head, result) ? result : 0;
}

int HelperLibrary::GetPictureInfo(const char* source, std::intptr_t length, unsigned flag, kw_spi_picture_info* info)
{
    kwh_result result{};
    kwh_picture_info answer{};
    HelperClient* helper = Helper();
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
    HelperClient* helper = Helper();
    if (!helper || !helper->Picture(preview, source, length, flag, progress, context, picture))
        return picture.result == KW_SPI_ABORTED ? KW_SPI_ABORTED : KW_SPI_INTERNAL_ERROR;
    *info = picture.info;
    *bits = picture.bits;
    return picture.result;
}

} // namespace kw

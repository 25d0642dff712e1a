// SPDX-License-Identifier: GPL-3.0-or-later
#include "SPILibrary.h"

#include "DynamicLibrary.h"
#include "HelperLibrary.h"
#include "PluginFiles.h"
#include "util/Parallel.h"

#include <array>
#include <cstring>

namespace kw {

namespace {

// Opens a plug-in library and gives it one calling interface wherever its code runs.
// OpenSPILibrary looks at the kind of binary and either loads it into the program as an
// InProcessLibrary or hands the path to HelperLibrary. InProcessLibrary looks its exports up once,
// in Open, and later calls go straight through the stored pointers, so the caller has to ask Has
// first. The names below stand in the order of SPIExport, because the enum value is the index into
// the bound table.
constexpr std::array<const char*, 9> kExportNames = {
    KW_SPI_EXPORT_GET_PLUGIN_INFO,  KW_SPI_EXPORT_IS_SUPPORTED,  KW_SPI_EXPORT_GET_PICTURE_INFO,
    KW_SPI_EXPORT_GET_PICTURE,      KW_SPI_EXPORT_GET_PREVIEW,   KW_SPI_EXPORT_CONFIGURATION_DLG,
    KW_SPI_EXPORT_GET_ARCHIVE_INFO, KW_SPI_EXPORT_GET_FILE_INFO, KW_SPI_EXPORT_GET_FILE,
};

// A library loaded into the program, its exports bound once.
class InProcessLibrary final : public SPILibrary
{
public:
    bool Open(const std::string& path)
    {
        if (!m_library.Open(path))
            return false;
        // A missing export leaves a null entry and does not fail the opening; the CheckAPI of the
        // plug-in's kind decides later which ones are required.
        for (std::size_t i = 0; i < kExportNames.size(); ++i)
            m_entries[i] = m_library.Symbol(kExportNames[i]);
        m_setThreadCount =
            reinterpret_cast<kw_spi_set_thread_count_fn>(m_library.Symbol(KW_SPI_EXPORT_SET_THREAD_COUNT));
        m_getErrorText = reinterpret_cast<kw_spi_get_error_text_fn>(m_library.Symbol(KW_SPI_EXPORT_GET_ERROR_TEXT));
        return true;
    }

    bool Has(SPIExport entry) const override { return m_entries[static_cast<std::size_t>(entry)] != nullptr; }
    std::string RealPath() const override { return m_library.RealPath(); }

    int GetPluginInfo(int index, char* buffer, int bufferLength) override
    {
        return Entry<kw_spi_get_plugin_info_fn>(SPIExport::GetPluginInfo)(index, buffer, bufferLength);
    }
    int IsSupported(const char* fileName, const void* head) override
    {
        return Entry<kw_spi_is_supported_fn>(SPIExport::IsSupported)(fileName, head);
    }
    int GetPictureInfo(const char* source, std::intptr_t length, unsigned flag, kw_spi_picture_info* info) override
    {
        return Entry<kw_spi_get_picture_info_fn>(SPIExport::GetPictureInfo)(source, length, flag, info);
    }
    int GetPicture(bool preview, const char* source, std::intptr_t length, unsigned flag, kw_spi_handle* info,
                   kw_spi_handle* bits, kw_spi_progress_callback progress, std::intptr_t context) override
    {
        // Both exports share one signature, so a single call below serves either of them.
        const auto entry = Entry<kw_spi_get_picture_fn>(preview ? SPIExport::GetPreview : SPIExport::GetPicture);
        // The libraries of the plug-in get this thread's share of the cores: a batch worker's, or all of
        // them for the one picture of the window.
        if (m_setThreadCount)
            m_setThreadCount(WorkerCount());
        return entry(source, length, flag, info, bits, progress, context);
    }
    std::string ErrorText() override
    {
        if (!m_getErrorText)
            return {};
        char buffer[KW_SPI_INFO_BUFFER_SIZE] = {};
        // Only the sign of the result counts, not its value: a result of 500 with "bad" and a zero
        // in the buffer gives "bad".
        const int length = m_getErrorText(buffer, KW_SPI_INFO_BUFFER_LENGTH);
        // Up to the first zero, never past the buffer: the text is the plug-in's.
        return length > 0 ? std::string(buffer, strnlen(buffer, sizeof buffer)) : std::string();
    }

private:
    template <class F> F Entry(SPIExport entry) const
    {
        // GetPicture has the value 3, for example, and so reads the pointer bound from the fourth
        // name. The cast checks nothing: F must be the function type of that very export.
        return reinterpret_cast<F>(m_entries[static_cast<std::size_t>(entry)]);
    }

    // The pointers below lead into this library and are valid only while it stays loaded.
    DynamicLibrary m_library;
    std::array<void*, kExportNames.size()> m_entries{};
    kw_spi_set_thread_count_fn m_setThreadCount = nullptr; // optional: the program's own plug-ins have it
    kw_spi_get_error_text_fn m_getErrorText = nullptr;     // optional too
};

} // namespace

std::unique_ptr<SPILibrary> OpenSPILibrary(const std::string& path)
{
    switch (PluginBinaryKindOf(path)) {
    case PluginBinaryKind::Native:
        if (RunsInProcess(path)) {
            auto library = std::make_unique<InProcessLibrary>();
            return library->Open(path) ? std::move(library) : nullptr;
        }
        return HelperLibrary::Open(path, HelperKind::Native);
    case PluginBinaryKind::Windows64:
        return HelperLibrary::Open(path, HelperKind::Windows64);
    case PluginBinaryKind::Windows32:
        return HelperLibrary::Open(path, HelperKind::Windows32);
    // Leads to the null below, which TSPI::Open turns into ESPIFOpenErrorSPI.
    case PluginBinaryKind::WindowsOther:
    case PluginBinaryKind::Unknown:
        break;
    }
    return nullptr;
}

} // namespace kw

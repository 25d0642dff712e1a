// SPDX-License-Identifier: GPL-3.0-or-later
#include "SPIPlugin.h"
#include "util/CoreTexts.h"

#include <cstring>

namespace kw {

// Turns a library path into a plug-in object whose class fits the API version the library reports.
// CreateSPI opens the library as a plain TSPI to read that version, then opens it again as the
// matching kind. Each opening runs through TSPI::Open, which gets the library, checks its exports
// through the virtual CheckAPI and then reads the information texts. Every CheckAPI override calls
// its parent's first, so the required exports add up down the hierarchy. The call wrappers check
// their own export again before they reach the library.
TSPI::~TSPI() = default; // the lists go first, then the library (members in reverse order)

void TSPI::Open(const std::string& path)
{
    m_library = OpenSPILibrary(path);
    if (!m_library)
        throw ESPIFOpenErrorSPI(CoreTexts::FillPlaceholders(CoreTexts::kPluginNotLoaded, {path}));
    const std::string real = m_library->RealPath();
    // Set before CheckAPI, because RequireAPI puts this name into its message.
    m_fileName = real.empty() ? path : real;

    // Reaches the override of the kind being made, since Create calls Open only after the
    // constructor has finished; a call from TSPI's constructor would run TSPI's own check.
    CheckAPI();

    bool ok = false;
    // The flag is not looked at for these two texts: without a version or title the string stays
    // empty and the opening goes on.
    m_apiVersion = InfoText(0, ok);
    m_pluginTitle = InfoText(1, ok);
    // Format k takes two indexes: 2 and 3 for the first, 4 and 5 for the second. The first text
    // that is missing ends the list, and an entry without its description is dropped, so both
    // lists keep the same length and match by position.
    for (int k = 1;; ++k) {
        bool hasEntry = false, hasDescription = false;
        std::string entry = InfoText(2 * k, hasEntry);
        if (!hasEntry)
            break;
        std::string description = InfoText(2 * k + 1, hasDescription);
        if (!hasDescription)
            break;
        m_extensions.push_back(std::move(entry));
        m_descriptions.push_back(std::move(description));
    }
    m_isLoader = IsLoaderClass();
}

std::string TSPI::InfoText(int index, bool& ok) const
{
    char buffer[KW_SPI_INFO_BUFFER_SIZE] = {};
    ok = GetPluginInfo(index, buffer, KW_SPI_INFO_BUFFER_LENGTH) > 0;
    // Up to the first zero, never past the 256th byte: a plug-in may fill the buffer without one.
    return ok ? std::string(buffer, strnlen(buffer, sizeof buffer)) : std::string();
}

void TSPI::RequireAPI(SPIExport entry, const char* name) const
{
    // HasAPI is also false while no library is held, so passing this check makes the wrappers' use
    // of the library pointer valid.
    if (!HasAPI(entry))
        throw ESPIInvalidAPI(CoreTexts::FillPlaceholders(CoreTexts::kPluginApiMissing, {name, m_fileName}));
}

void TSPI::CheckAPI() const
{
    RequireAPI(SPIExport::GetPluginInfo, KW_SPI_EXPORT_GET_PLUGIN_INFO);
}

int TSPI::GetPluginInfo(int index, char* buffer, int bufferLength) const
{
    RequireAPI(SPIExport::GetPluginInfo, KW_SPI_EXPORT_GET_PLUGIN_INFO);
    return m_library->GetPluginInfo(index, buffer, bufferLength);
}

void TLoaderSPI::CheckAPI() const
{
    TSPI::CheckAPI();
    RequireAPI(SPIExport::IsSupported, KW_SPI_EXPORT_IS_SUPPORTED);
}

int TLoaderSPI::IsSupported(const char* fileName, const void* head) const
{
    RequireAPI(SPIExport::IsSupported, KW_SPI_EXPORT_IS_SUPPORTED);
    return Library().IsSupported(fileName, head);
}

void TInSPI::CheckAPI() const
{
    TLoaderSPI::CheckAPI();
    RequireAPI(SPIExport::GetPictureInfo, KW_SPI_EXPORT_GET_PICTURE_INFO);
    RequireAPI(SPIExport::GetPicture, KW_SPI_EXPORT_GET_PICTURE);
}

int TInSPI::GetPictureInfo(const char* source, std::intptr_t length, unsigned flag, kw_spi_picture_info* info) const
{
    RequireAPI(SPIExport::GetPictureInfo, KW_SPI_EXPORT_GET_PICTURE_INFO);
    return Library().GetPictureInfo(source, length, flag, info);
}

int TInSPI::GetPicture(const char* source, std::intptr_t length, unsigned flag, kw_spi_handle* info,
                       kw_spi_handle* bits, kw_spi_progress_callback progress, std::intptr_t context) const
{
    RequireAPI(SPIExport::GetPicture, KW_SPI_EXPORT_GET_PICTURE);
    return Library().GetPicture(false, source, length, flag, info, bits, progress, context);
}

int TInSPI::GetPreview(const char* source, std::intptr_t length, unsigned flag, kw_spi_handle* info,
                       kw_spi_handle* bits, kw_spi_progress_callback progress, std::intptr_t context) const
{
    // CheckAPI does not ask for this export, so a plug-in without it still opens and the lack
    // shows only here.
    RequireAPI(SPIExport::GetPreview, KW_SPI_EXPORT_GET_PREVIEW);
    return Library().GetPicture(true, source, length, flag, info, bits, progress, context);
}

void TAmSPI::CheckAPI() const
{
    TLoaderSPI::CheckAPI();
    RequireAPI(SPIExport::GetArchiveInfo, KW_SPI_EXPORT_GET_ARCHIVE_INFO);
    RequireAPI(SPIExport::GetFileInfo, KW_SPI_EXPORT_GET_FILE_INFO);
    RequireAPI(SPIExport::GetFile, KW_SPI_EXPORT_GET_FILE);
}

std::unique_ptr<TSPI> CreateSPI(const std::string& path)
{
    try {
        // The probe keeps its hold on the library until the result has opened it a second time.
        const std::unique_ptr<TSPI> probe = TSPI::Create<TSPI>(path);
        // Refers to a string inside the probe, so the probe has to live through the comparisons
        // below.
        const std::string& version = probe->APIVersion();
        if (version == KW_SPI_API_PICTURE)
            return TSPI::Create<TInSPI>(path);
        if (version == KW_SPI_API_ARCHIVE)
            return TSPI::Create<TAmSPI>(path);
        if (version == KW_SPI_API_OTHER)
            return TSPI::Create<TXnSPI>(path);
        return TSPI::Create<TSPI>(path);
    } catch (const ESPIFOpenErrorSPI&) {
        return nullptr;
    } catch (const ESPIInvalidSPI&) {
        return nullptr;
    }
}

} // namespace kw

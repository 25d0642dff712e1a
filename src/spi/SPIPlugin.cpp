// SPDX-License-Identifier: GPL-3.0-or-later
#include "SPIPlugin.h"

#include <cstring>

namespace kw {

namespace {

template <class F> F Bind(const TSPI& plugin, const char* name)
{
    return reinterpret_cast<F>(plugin.GetProc(name));
}

} // namespace

TSPI::~TSPI() = default; // the lists go first, then the library (members in reverse order)

void TSPI::Open(const std::string& path)
{
    if (!m_handle.Open(path))
        throw ESPIFOpenErrorSPI(path + ":Susie Pluginがロードできませんでした");
    const std::string real = m_handle.RealPath();
    m_fileName = real.empty() ? path : real;

    m_getPluginInfo = Bind<kw_spi_get_plugin_info_fn>(*this, KW_SPI_EXPORT_GET_PLUGIN_INFO);
    m_configurationDlg = Bind<kw_spi_configuration_dlg_fn>(*this, KW_SPI_EXPORT_CONFIGURATION_DLG);
    m_isSupported = Bind<kw_spi_is_supported_fn>(*this, KW_SPI_EXPORT_IS_SUPPORTED);
    m_getPictureInfo = Bind<kw_spi_get_picture_info_fn>(*this, KW_SPI_EXPORT_GET_PICTURE_INFO);
    m_getPicture = Bind<kw_spi_get_picture_fn>(*this, KW_SPI_EXPORT_GET_PICTURE);
    m_getPreview = Bind<kw_spi_get_preview_fn>(*this, KW_SPI_EXPORT_GET_PREVIEW);
    m_getArchiveInfo = Bind<kw_spi_get_archive_info_fn>(*this, KW_SPI_EXPORT_GET_ARCHIVE_INFO);
    m_getFileInfo = Bind<kw_spi_get_file_info_fn>(*this, KW_SPI_EXPORT_GET_FILE_INFO);
    m_getFile = Bind<kw_spi_get_file_fn>(*this, KW_SPI_EXPORT_GET_FILE);

    CheckAPI();

    bool ok = false;
    m_apiVersion = InfoText(0, ok);
    m_pluginTitle = InfoText(1, ok);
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

void TSPI::RequireAPI(const void* entry, const char* name) const
{
    if (!entry)
        throw ESPIInvalidAPI(std::string(name) + "は[" + m_fileName + "]では使えないSusie Plugin APIです");
}

void TSPI::CheckAPI() const
{
    RequireAPI(reinterpret_cast<const void*>(m_getPluginInfo), KW_SPI_EXPORT_GET_PLUGIN_INFO);
}

int TSPI::GetPluginInfo(int index, char* buffer, int bufferLength) const
{
    RequireAPI(reinterpret_cast<const void*>(m_getPluginInfo), KW_SPI_EXPORT_GET_PLUGIN_INFO);
    const auto lock = CallLock();
    return m_getPluginInfo(index, buffer, bufferLength);
}

void TLoaderSPI::CheckAPI() const
{
    TSPI::CheckAPI();
    RequireAPI(reinterpret_cast<const void*>(m_isSupported), KW_SPI_EXPORT_IS_SUPPORTED);
}

int TLoaderSPI::IsSupported(const char* fileName, const void* head) const
{
    RequireAPI(reinterpret_cast<const void*>(m_isSupported), KW_SPI_EXPORT_IS_SUPPORTED);
    const auto lock = CallLock();
    return m_isSupported(fileName, head);
}

void TInSPI::CheckAPI() const
{
    TLoaderSPI::CheckAPI();
    RequireAPI(reinterpret_cast<const void*>(m_getPictureInfo), KW_SPI_EXPORT_GET_PICTURE_INFO);
    RequireAPI(reinterpret_cast<const void*>(m_getPicture), KW_SPI_EXPORT_GET_PICTURE);
}

int TInSPI::GetPictureInfo(const char* source, std::intptr_t length, unsigned flag, kw_spi_picture_info* info) const
{
    RequireAPI(reinterpret_cast<const void*>(m_getPictureInfo), KW_SPI_EXPORT_GET_PICTURE_INFO);
    const auto lock = CallLock();
    return m_getPictureInfo(source, length, flag, info);
}

int TInSPI::GetPicture(const char* source, std::intptr_t length, unsigned flag, kw_spi_handle* info,
                       kw_spi_handle* bits, kw_spi_progress_callback progress, std::intptr_t context) const
{
    RequireAPI(reinterpret_cast<const void*>(m_getPicture), KW_SPI_EXPORT_GET_PICTURE);
    const auto lock = CallLock();
    return m_getPicture(source, length, flag, info, bits, progress, context);
}

int TInSPI::GetPreview(const char* source, std::intptr_t length, unsigned flag, kw_spi_handle* info,
                       kw_spi_handle* bits, kw_spi_progress_callback progress, std::intptr_t context) const
{
    RequireAPI(reinterpret_cast<const void*>(m_getPreview), KW_SPI_EXPORT_GET_PREVIEW);
    const auto lock = CallLock();
    return m_getPreview(source, length, flag, info, bits, progress, context);
}

void TAmSPI::CheckAPI() const
{
    TLoaderSPI::CheckAPI();
    RequireAPI(reinterpret_cast<const void*>(m_getArchiveInfo), KW_SPI_EXPORT_GET_ARCHIVE_INFO);
    RequireAPI(reinterpret_cast<const void*>(m_getFileInfo), KW_SPI_EXPORT_GET_FILE_INFO);
    RequireAPI(reinterpret_cast<const void*>(m_getFile), KW_SPI_EXPORT_GET_FILE);
}

std::unique_ptr<TSPI> CreateSPI(const std::string& path)
{
    try {
        // The probe keeps its hold on the library until the result has opened it a second time.
        const std::unique_ptr<TSPI> probe = TSPI::Create<TSPI>(path);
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

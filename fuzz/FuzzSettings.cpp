// SPDX-License-Identifier: GPL-3.0-or-later
// The settings-file reader: the INI text parsed in memory and every value read as the program
// reads it, then the same bytes as a settings file on disk.
#include "TempFile.h"

#include "files/SettingsFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kw::IniFile ini = kw::IniFile::FromText(text);
    ini.ReadInteger("Config", "BackColor", 0);
    ini.ReadInteger("Config", "JpegQuality", 75);
    ini.ReadString("About", "Signature");
    ini.SectionExists("About");
    // What is written must read back the same.
    const kw::IniFile again = kw::IniFile::FromText(ini.ToText());
    if (again.ToText() != ini.ToText()) {
        __builtin_trap();
    }
    kw::ParseIniInteger(text);

    kw::Settings settings;
    std::string error;
    kw::LoadSettingsFile(kw::fuzz::WriteScratchFile(kw::kSettingsFileName, data, size), settings, &error);
    kw::JpegQualityForSave(settings.jpegQuality);
    return 0;
}

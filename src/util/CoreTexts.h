// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The texts of the Qt-free core that the window shows (error titles, error texts, picture format
// descriptions), in one place. Each is marked for the translation tools, which collect it under the
// context "CoreTexts"; here it stays the text itself. The window translates such a text where it
// shows it (app/CoreTextTranslation.h). A text with placeholders ("%1", "%2") is filled in by
// FillPlaceholders; the window recognises the filled text by its pattern and translates the
// pattern's own words, keeping what was filled in (paths, the system's reasons) as it is.

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A no-op marker: expands to the text. The translation tools read it like Qt's own
// QT_TRANSLATE_NOOP (the lupdate option "-tr-function-alias QT_TRANSLATE_NOOP+=KW_TRANSLATABLE").
#define KW_TRANSLATABLE(context, text) text

namespace kw::CoreTexts {

inline constexpr const char* kContext = "CoreTexts";

// Titles of the error boxes, the first line of the text their failures compose.
inline constexpr const char* kBmpSaveError = KW_TRANSLATABLE("CoreTexts", "BMPｾｰﾌﾞｴﾗｰ");
inline constexpr const char* kJpegSaveError = KW_TRANSLATABLE("CoreTexts", "Jpegｾｰﾌﾞｴﾗｰ");
inline constexpr const char* kPngSaveError = KW_TRANSLATABLE("CoreTexts", "PNGｾｰﾌﾞｴﾗｰ");
inline constexpr const char* kSettingsSaveError = KW_TRANSLATABLE("CoreTexts", "ﾃﾞｰﾀﾌｧｲﾙｾｰﾌﾞｴﾗｰ");
inline constexpr const char* kSettingsLoadError = KW_TRANSLATABLE("CoreTexts", "ﾃﾞｰﾀﾌｧｲﾙﾛｰﾄﾞｴﾗｰ");

// Failures with a path or a name in them.
inline constexpr const char* kCannotWrite = KW_TRANSLATABLE("CoreTexts", "%1 に書き込めません (%2)");
inline constexpr const char* kPluginNotLoaded = KW_TRANSLATABLE("CoreTexts", "%1:Susie Pluginがロードできませんでした");
inline constexpr const char* kPluginApiMissing =
    KW_TRANSLATABLE("CoreTexts", "%1は[%2]では使えないSusie Plugin APIです");
inline constexpr const char* kSecondCollection = KW_TRANSLATABLE("CoreTexts", "TSPIs は複数生成できません");

// The picture-format registry's built-in descriptions and the open dialog's entry for all formats.
inline constexpr const char* kMetafile = KW_TRANSLATABLE("CoreTexts", "メタファイル");
inline constexpr const char* kEnhancedMetafile = KW_TRANSLATABLE("CoreTexts", "エンハンス メタファイル");
inline constexpr const char* kIcon = KW_TRANSLATABLE("CoreTexts", "アイコン");
inline constexpr const char* kBitmap = KW_TRANSLATABLE("CoreTexts", "ビットマップ");
inline constexpr const char* kJpegImage = KW_TRANSLATABLE("CoreTexts", "JPEG イメージファイル");
inline constexpr const char* kAllFiles = KW_TRANSLATABLE("CoreTexts", "すべてのファイル");
// An entry of the open dialog's filter: the format's name ("PNG", "JPEG XL").
inline constexpr const char* kFormatPictures = KW_TRANSLATABLE("CoreTexts", "%1 画像");

// The texts that carry placeholders: the window matches a shown text against these.
inline constexpr std::array kPatterns = {kCannotWrite, kPluginNotLoaded, kPluginApiMissing, kFormatPictures};

// `pattern` with "%1" .. "%9" replaced by the arguments, in one pass (an argument's own "%1" stays).
std::string FillPlaceholders(std::string_view pattern, std::initializer_list<std::string_view> arguments);

// The parts that FillPlaceholders put into `pattern` to make `text`, in the placeholders' order of
// number ("%1" first); nullopt when `text` is no filling of `pattern`. Each part is taken as short as
// the text after it allows, so that a later placeholder gets what is left.
std::optional<std::vector<std::string>> MatchPlaceholders(std::string_view pattern, std::string_view text);

} // namespace kw::CoreTexts

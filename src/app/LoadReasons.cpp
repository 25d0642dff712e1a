// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoadReasons.h"

#include "CoreTextTranslation.h"

namespace kw {

namespace {

// A part the failure does not carry reads as an empty string, so Text can ask for an index without
// checking the list's length first.
QString Part(const LoadFailure& failure, std::size_t index)
{
    return index < failure.parts.size() ? QString::fromStdString(failure.parts[index]) : QString();
}

} // namespace

QString LoadReasons::Text(const LoadFailure& failure)
{
    switch (failure.kind) {
    case LoadFailureKind::Unreadable:
        return tr("ファイルを読めません (%1)").arg(Part(failure, 0));
    case LoadFailureKind::EmptyFile:
        return tr("ファイルが空です");
    case LoadFailureKind::NoExtension:
        return tr("ファイル名に拡張子がないため、形式がわかりません");
    case LoadFailureKind::NoReader:
        return tr("%1 ファイルを読めるプラグインがありません").arg(Part(failure, 0));
    case LoadFailureKind::NotThisFormat:
        return tr("%1 ファイルではありません").arg(Part(failure, 0));
    case LoadFailureKind::Damaged:
        // Without a detail to show, a sentence of its own avoids empty parentheses.
        if (failure.parts.empty())
            return tr("ファイルが壊れているか、画像の途中で終わっています");
        return tr("ファイルが壊れています (%1)").arg(Part(failure, 0));
    case LoadFailureKind::TooLarge:
        // Parts go in by placeholder number, not by place in the sentence: parts 0 to 3 are memory
        // needed, width, height and memory usable, so %4 stands before %2 here. The single arg
        // call fills all four in one pass, so a percent sign inside a part is not replaced again.
        return tr("この画像には %1 のメモリーが必要ですが、使えるのは %4 です (%2 x %3 ピクセル)")
            .arg(Part(failure, 0), Part(failure, 1), Part(failure, 2), Part(failure, 3));
    case LoadFailureKind::OutOfMemory:
        // The detailed sentence needs all four parts; with three or fewer the plain one is given.
        if (failure.parts.size() < 4)
            return tr("画像を読む途中でメモリーが足りなくなりました");
        return tr("画像を読む途中でメモリーが足りなくなりました (見積もりの %1 を超えました。%2 x %3 ピクセル、"
                  "使えるのは %4 です)")
            .arg(Part(failure, 0), Part(failure, 1), Part(failure, 2), Part(failure, 3));
    case LoadFailureKind::PluginCrashed:
        return tr("プラグイン %1 が異常終了しました").arg(Part(failure, 0));
    case LoadFailureKind::PluginTimedOut:
        return tr("プラグイン %1 が時間内に応答しませんでした").arg(Part(failure, 0));
    case LoadFailureKind::NotDecoded:
        return tr("どのプラグインもこのファイルを読めませんでした");
    case LoadFailureKind::Other:
        // Leaves the switch for the loader's own text below.
        break;
    }
    return TranslateCoreText(failure.text);
}

QString LoadReasons::DamagedWarning()
{
    return tr("この画像ファイルは壊れています。読み取れた部分を表示します。");
}

} // namespace kw

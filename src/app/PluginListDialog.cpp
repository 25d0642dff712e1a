// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginListDialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kw {

namespace {

// Turns a finished plug-in listing into the rows of a dialog. The constructor reads the listing
// once, sending each folder through FolderText and each plug-in through DescriptionOf. Those two
// static functions build their text from the helpers here, which map enum values to translated
// words. They touch no widget, so they can be called without a dialog. Nothing is kept of the
// listing but the finished texts.
QString RefusalText(PluginRefusal refusal)
{
    switch (refusal) {
    case PluginRefusal::FolderNotOwn:
        return PluginListDialog::tr("フォルダが他のユーザーのものです");
    case PluginRefusal::FolderWritableByOthers:
        return PluginListDialog::tr("フォルダに他のユーザーが書き込めます");
    case PluginRefusal::FileNotOwn:
        return PluginListDialog::tr("ファイルが他のユーザーのものです");
    case PluginRefusal::FileWritableByOthers:
        return PluginListDialog::tr("ファイルに他のユーザーが書き込めます");
    case PluginRefusal::NotAPlugin:
        return PluginListDialog::tr("このシステムのライブラリでもWindowsのDLLでもありません");
    case PluginRefusal::NoWine:
        return PluginListDialog::tr("Windowsのプラグインですが、Wineかそのヘルパーがありません");
    case PluginRefusal::No32Bit:
        return PluginListDialog::tr(
            "32ビットのWindowsのプラグインですが、Wineの32ビット部分がないか、32ビットのプログラムが動きません");
    case PluginRefusal::DoesNotLoad:
        return PluginListDialog::tr("ライブラリが読み込めないか、プラグインの情報を返しません");
    case PluginRefusal::LacksExport:
        return PluginListDialog::tr("種類に必要な関数がありません");
    }
    // Reached only by a value that no case names; DescriptionOf then shows its prefix with no
    // reason after it.
    return {};
}

QString KindText(PluginListKind kind)
{
    switch (kind) {
    case PluginListKind::PictureReader:
        return PluginListDialog::tr("画像の読み込み");
    case PluginListKind::Archive:
        return PluginListDialog::tr("アーカイブ");
    case PluginListKind::Other:
        return PluginListDialog::tr("その他");
    // Leaves the switch to share the fallback text with values that no case names.
    case PluginListKind::Unclassified:
        break;
    }
    return PluginListDialog::tr("不明な種類");
}

QString BinaryText(PluginBinaryKind binary)
{
    switch (binary) {
    case PluginBinaryKind::Native:
        return PluginListDialog::tr("ネイティブ");
    case PluginBinaryKind::Windows64:
        return QStringLiteral("Windows x86-64");
    case PluginBinaryKind::Windows32:
        return QStringLiteral("Windows i386");
    case PluginBinaryKind::WindowsOther:
    case PluginBinaryKind::Unknown:
        break;
    }
    return PluginListDialog::tr("不明な形式");
}

// An empty option compares unequal to every enumerator, so it falls through to the last text, as
// does a value not tested here.
QString RoleText(const std::optional<TSPISearchOption>& option)
{
    if (option == TSPISearchOption::spsSusieDir)
        return PluginListDialog::tr("WineのレジストリのSusieのフォルダ");
    if (option == TSPISearchOption::spsAppDir)
        return PluginListDialog::tr("プログラムのフォルダ");
    if (option == TSPISearchOption::spsUserDir)
        return PluginListDialog::tr("ユーザーのプラグイン");
    if (option == TSPISearchOption::spsCurrentDir)
        return PluginListDialog::tr("カレントフォルダ");
    return PluginListDialog::tr("指定のフォルダ");
}

} // namespace

QString PluginListDialog::DescriptionOf(const PluginListEntry& entry)
{
    // A refusal decides the whole text: kind, version, binary and extensions are left out for such
    // an entry.
    if (entry.refusal)
        return tr("使われません: %1").arg(RefusalText(*entry.refusal));
    // All four values go into one arg() call, which substitutes in a single pass, so a "%1" inside
    // the version text stays as it is.
    QString text = tr("%1 (%2), %3, %4")
                       .arg(KindText(entry.kind), QString::fromStdString(entry.apiVersion), BinaryText(entry.binary),
                            entry.inProcess ? tr("プログラム内で動きます") : tr("ヘルパープロセスで動きます"));
    QStringList extensions;
    for (const std::string& extension : entry.extensions)
        extensions << QString::fromStdString(extension);
    // Extensions "jpg" and "png" add ": jpg png"; with none, the colon is left out too.
    if (!extensions.isEmpty())
        text += QStringLiteral(": ") + extensions.join(QLatin1Char(' '));
    return text;
}

QString PluginListDialog::FolderText(const PluginListFolder& folder)
{
    // The path is held as the system's bytes, so it is decoded as a file name and not assumed to
    // be UTF-8.
    const QString path = QFile::decodeName(QByteArray::fromStdString(folder.path));
    return folder.exists ? tr("%1 (%2)").arg(path, RoleText(folder.option))
                         : tr("%1 (%2、ありません)").arg(path, RoleText(folder.option));
}

// The list is only read during construction and need not outlive the dialog. The widgets are
// children of the dialog, which deletes them.
PluginListDialog::PluginListDialog(const PluginList& list, QWidget* owner)
    : QDialog(owner)
    , m_folders(new QListWidget(this))
    , m_plugins(new QTreeWidget(this))
{
    setWindowTitle(tr("プラグイン一覧"));
    m_folders->setObjectName(QStringLiteral("lstFolders"));
    m_plugins->setObjectName(QStringLiteral("lstPlugins"));
    for (const PluginListFolder& folder : list.folders)
        m_folders->addItem(FolderText(folder));
    m_plugins->setColumnCount(2);
    m_plugins->setHeaderLabels({tr("ファイル"), tr("内容")});
    m_plugins->setRootIsDecorated(false);
    for (const PluginListEntry& entry : list.plugins) {
        // Constructing the item with the tree as parent appends it and gives the tree ownership.
        // Rows thus keep the list's order, which the label above the tree refers to.
        auto* item = new QTreeWidgetItem(m_plugins);
        item->setText(0, QFile::decodeName(QByteArray::fromStdString(entry.path)));
        item->setText(1, DescriptionOf(entry));
    }
    m_plugins->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("プラグインを探すフォルダ (この順に):"), this));
    // Stretch 1 here against 3 for the plug-ins shares out the height left by the labels and
    // buttons, about 100 to 300 of 400 pixels.
    layout->addWidget(m_folders, 1);
    layout->addWidget(new QLabel(tr("プラグイン (同じ拡張子を読むものは、後のものが先に試されます):"), this));
    layout->addWidget(m_plugins, 3);
    layout->addWidget(buttons);
    resize(720, 420);
}

} // namespace kw

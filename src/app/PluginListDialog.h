// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "spi/PluginListing.h"

#include <QDialog>
#include <QString>

class QListWidget;
class QTreeWidget;

// The window's list of the plug-ins, what `kaleidoweaver-cli --list-plugins` prints: the folders searched, in
// order, and every plug-in found with its kind and how it runs, or why it was passed over.

namespace kw {

class PluginListDialog : public QDialog
{
    Q_OBJECT

public:
    PluginListDialog(const PluginList& list, QWidget* owner = nullptr);

    // The texts of a row of the plug-ins' list: the file, then what it is or why it was passed over.
    static QString DescriptionOf(const PluginListEntry& entry);
    static QString FolderText(const PluginListFolder& folder);

private:
    QListWidget* m_folders;
    QTreeWidget* m_plugins;
};

} // namespace kw

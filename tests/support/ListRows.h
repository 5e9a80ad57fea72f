#pragma once

#include <QString>
#include <QStringList>
#include <QTreeWidgetItem>

#include <filesystem>
#include <fstream>

#include "platform/toolkit/DirList.h"
#include "platform/toolkit/FileList.h"
#include "tests/support/QStringPrinter.h"

namespace testsupport {

inline QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

inline void Touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }

// The file list's rows as shown.
inline QStringList Rows(const platform::FileList& list)
{
    QStringList rows;
    for (int i = 0; i < list.ListCount(); ++i) rows.append(list.List(i));
    return rows;
}

// The directory list's subdirectories: the children of the open directory.
inline QStringList SubdirRows(const platform::DirList& list)
{
    QStringList rows;
    const QTreeWidgetItem* open = list.currentItem();
    for (int i = 0; open && i < open->childCount(); ++i) rows.append(open->child(i)->text(0));
    return rows;
}

}  // namespace testsupport

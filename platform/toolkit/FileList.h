#pragma once

#include <QString>

#include "platform/toolkit/ListBox.h"

namespace platform {

// The file list: the regular files (and links to them) of Path whose names fit
// Pattern, hidden ones left out, sorted as a person expects. Setting Path or
// Pattern refills the list before returning, with no row selected and no
// event. It starts at the working directory with the pattern "*".
//
// Path has no trailing "/" except for the root. Pattern holds one or more
// wildcard patterns separated by ";" ("*.wav;*.mid"), matched ignoring letter
// case; "*.*" means every file, also those without a dot in their name.
// Click, ListCount, List and ListIndex come from ListBox.
class FileList : public ListBox {
    Q_OBJECT
public:
    // Starts at the working directory, listing what `pattern` matches.
    explicit FileList(QWidget* parent = nullptr, const QString& pattern = QStringLiteral("*"));

    QString Path() const { return path_; }
    // A refused directory throws platform::Error (numbers as for DirList) and
    // leaves path and rows as they were.
    void SetPath(const QString& text);
    QString Pattern() const { return pattern_; }
    void SetPattern(const QString& pattern);

private:
    void Refill(const QString& dir);

    QString path_;
    QString pattern_;
};

}  // namespace platform

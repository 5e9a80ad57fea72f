#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <cstddef>

#include "platform/mci/Playability.h"

class QAction;
class QEvent;
class QTimer;
class QWidget;

namespace platform {
class ListBox;
class OptionArray;
class PlayabilityChecks;
class TextBox;
}  // namespace platform

namespace table {
class TabellaSuoni;
}

namespace settings {

// The kind the type options choose, as "Play" reads them (SoundKinds.h's
// ChosenKind): with none on, the kind of the other codes.
const platform::SoundKind& ShownKind(const platform::OptionArray& options);

// The marks of the settings window: each row of the slot list tells whether
// its slot's file will sound, and a mark at the end of the File box why the
// shown file will not, also after a "Play" that could not start. The answers
// come from checks that run beside the window; the marks only read the slot
// table and the window's controls, and issue no sound command.
class SlotMarks : public QObject {
    Q_OBJECT
public:
    // `window` gives the style and palette the marks are drawn in. Without
    // `checks` the marks make checks of their own. The checks are held until
    // the window has shown its first frame: the questions of the start-up
    // wait, and that frame does not wait for the helpers to start.
    SlotMarks(QWidget& window, table::TabellaSuoni& tabella, platform::ListBox& list, platform::TextBox& fileName,
              platform::OptionArray& options, platform::PlayabilityChecks* checks);
    ~SlotMarks() override;

    // Every row, each slot's file asked about anew.
    void MarkList();
    // The selected row and the File box, asked about anew.
    void MarkSelectedSlot();
    // Another slot is shown: the File box's mark is its file's.
    void ShowSlot();
    // The File box's text went into the selected slot, replacing `before`.
    void FileEdited(const QString& before);
    // "Play" was pressed for the shown file; and it could not start, on the
    // device or on the file.
    void Played(const QString& path, platform::AudioFileKind kind);
    void PlayFailed(bool onDevice);
    // The window's palette or style changed: the marks are drawn anew.
    void Restyle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReleaseChecks();
    // The slot that list row `row` shows.
    static std::size_t SlotOfRow(int row) { return static_cast<std::size_t>(row + 1); }
    platform::AudioFileKind KindOfRow(int row) const;
    platform::AudioFileKind ShownKind() const;
    void MarkRow(int row, platform::Playability result);
    void MarkFile();
    void ShowFileMark(platform::Playability result);
    void OnChecked(const QString& path, platform::AudioFileKind kind, platform::Playability result);
    const QIcon& MarkIcon(platform::Playability result);

    static constexpr int TypingPauseMs = 250;

    QWidget& window_;
    table::TabellaSuoni& tabella_;
    platform::ListBox& list_;
    platform::TextBox& fileName_;
    platform::OptionArray& options_;
    platform::PlayabilityChecks* checks_;
    // The checks while this holds them; they may go first when handed in.
    QPointer<platform::PlayabilityChecks> held_;
    QTimer* typing_ = nullptr;  // the File box's text is checked when it fires
    QAction* fileMark_ = nullptr;
    int filePicture_ = -1;  // the style picture the mark shows
    QIcon marks_[5];  // plays, silent, no file, unknown, checking; made at first use
    QSize markSize_;
    // The file and kind of the last "Play", and how it failed if it did.
    struct PlayFailure {
        QString path;
        platform::AudioFileKind kind{};
        bool failed = false;
        bool device = false;
        bool answered = false;  // a check has answered since the failure
        platform::Playability seen = platform::Playability::Checking;  // and what it said
    } played_;
};

}  // namespace settings

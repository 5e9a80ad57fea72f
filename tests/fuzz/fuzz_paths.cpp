// The file dialog's path splitting (CercaPath) and the extension test of
// "&Select", on arbitrary texts; and file name bytes read as text and back.
#include <QApplication>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "filedialog/FrmOpen.h"
#include "platform/paths/DiskNames.h"
#include "platform/toolkit/CommandButton.h"
#include "platform/toolkit/OptionArray.h"
#include "platform/toolkit/TextBox.h"
#include "platform/toolkit/Volumes.h"
#include "tests/support/FakeShell.h"

namespace {

struct Host {
    QWidget window;
    platform::TextBox* FileName = new platform::TextBox(&window);
    platform::OptionButton* wave = new platform::OptionButton("Wave", &window);
    platform::OptionButton* sequencer = new platform::OptionButton("Sequencer", &window);
    platform::OptionArray OptionTipo{*wave, *sequencer, &window};
    testsupport::FakeShell shell;
    filedialog::SettingsView View() { return {window, *FileName, OptionTipo}; }
};

class NoVolumes : public platform::VolumeSource {
public:
    std::vector<platform::Volume> List() const override { return {}; }
};

Host* host;
NoVolumes* volumes;
filedialog::FrmOpen* dialog;

filedialog::FrmOpen* Dialog()
{
    if (!dialog) {
        host->FileName->SetText(QString());
        dialog = new filedialog::FrmOpen(host->View(), host->shell, *volumes);
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);  // deleted here, at once
    }
    return dialog;
}

[[noreturn]] void Fail() { std::abort(); }

QString AsciiLower(QString s)
{
    for (QChar& c : s)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: at exit the fuzzer has torn down what its destructor needs.
    new QApplication(*argc, *argv);
    host = new Host;
    volumes = new NoVolumes;
    return 0;
}

// Every path component reads as a text whose UTF-8 or Windows-1252 spelling
// is exactly its bytes, and a path reads as its components do.
void NamesRoundTrip(const QByteArray& bytes)
{
    const QList<QByteArray> parts = bytes.split('/');
    const QStringList shown = platform::paths::ShownPath(bytes).split(QLatin1Char('/'));
    if (shown.size() != parts.size()) Fail();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString name = platform::paths::ShownName(parts[i]);
        if (name != shown[i]) Fail();
        if (name.toUtf8() != parts[i] && platform::paths::Cp1252Bytes(name) != parts[i]) Fail();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    NamesRoundTrip(QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1)));
    // First byte: the type option; the rest is the text, as UTF-16 or UTF-8.
    const bool waveOn = data[0] & 1;
    const QString s = (data[0] & 2) ? QString(reinterpret_cast<const QChar*>(data + 1), static_cast<qsizetype>((size - 1) / 2))
                                    : QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    // Splitting: directory part, "/", name part give back the trimmed text.
    QString n = QStringLiteral("junk");
    const QString dir = Dialog()->CercaPath(s, n);
    qsizetype first = 0, last = s.size();
    while (first < last && s[first] == QLatin1Char(' ')) ++first;
    while (last > first && s[last - 1] == QLatin1Char(' ')) --last;
    const QString t = s.mid(first, last - first);
    if (!t.contains(QLatin1Char('/'))) {
        if (!dir.isEmpty() || !n.isEmpty()) Fail();
    } else {
        if (n.contains(QLatin1Char('/')) || n.endsWith(QLatin1Char(' '))) Fail();
        // A name right under the root has "/" for its directory part.
        const QString joined = t.lastIndexOf(QLatin1Char('/')) == 0 ? dir + n : dir + QLatin1Char('/') + n;
        if (joined != t) Fail();
    }

    // "&Select": accepted exactly when the text ends in the type's extension.
    host->OptionTipo.SetValue(waveOn ? 0 : 1, true);
    host->FileName->SetText(QStringLiteral("before"));
    Dialog()->NomeFile().SetText(s);
    const int beeps = host->shell.beeps;
    emit Dialog()->ImpImageButton().Click();
    const bool fits = s.size() >= 4 && AsciiLower(s.right(3)) == (waveOn ? QLatin1String("wav") : QLatin1String("mid"));
    const bool accepted = host->FileName->Text() == s && host->shell.beeps == beeps;
    if (fits != accepted) Fail();
    if (fits) {
        delete dialog;
        dialog = nullptr;
    }
    return 0;
}

// suoni-demo: fills the sound table in the working directory's suoni.MDB with
// the sample sounds that make-samples writes, for a demonstration.
#include <QDir>

#include <cstdio>

#include "platform/toolkit/Shell.h"
#include "table/TabellaSuoni.h"

namespace {
class StderrShell final : public platform::Shell {
public:
    void MsgBox(const QString& text) override
    {
        std::fprintf(stderr, "suoni-demo: %s\n", qPrintable(text));
        failed = true;
    }
    // Nobody to ask: the answer is the box's default, No.
    bool YesNo(const QString&) override { return false; }
    void Beep() override {}
    [[noreturn]] void End() override { std::exit(failed ? 1 : 0); }
    bool failed = false;
};
}  // namespace

int main()
{
    StderrShell shell;
    table::TabellaSuoni tab(shell);
    tab.LoadSuoni();
    const QString here = QDir::currentPath();
    tab.DescrSuoni[1] = QStringLiteral("Door bell");
    tab.FileSuoni[1] = here + QStringLiteral("/ding.wav");
    tab.TipoSuoni[1] = table::TabellaSuoni::TypeWave;
    tab.DescrSuoni[2] = QStringLiteral("Tune");
    tab.FileSuoni[2] = here + QStringLiteral("/tune.mid");
    tab.TipoSuoni[2] = table::TabellaSuoni::TypeSequencer;
    if (!shell.failed) tab.SaveSuoni();
    shell.End();
}

// One list refresh (Enter in the description) of the settings window, with a
// huge description in slot 1 beside the same with a short one.
//
//   refresh_bench [--runs N] [--tsv] HUGE_DB SHORT_DB
//
// Both windows are shown side by side in one process; rounds alternate
// between them. A round sends Enter to the description of row 0, lets the
// event loop run what the refresh posted (the list's delayed layout) and then
// repaints the whole window, so the figure covers everything the refresh
// costs before the window answers again. Medians are reported.
//
//   refresh_bench --marks [--runs N] [--tsv] DB
//
// One window on a table whose 20 slots name real files: the refresh as Enter
// runs it, marking the 20 rows (and asking for their checks), beside the
// same refill and reselection without the marks. Between rounds the checks'
// answers are let in, outside the timed part.
#include <QApplication>
#include <QKeyEvent>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/Median.h"
#include "platform/mci/LazyMultimediaControl.h"
#include "platform/mci/PlayabilityChecks.h"
#include "platform/toolkit/ListBox.h"
#include "platform/toolkit/Shell.h"
#include "platform/toolkit/TextBox.h"
#include "settings/ListBoxSlots.h"
#include "settings/SirenaFrm.h"
#include "table/TabellaSuoni.h"

namespace {

using Clock = std::chrono::steady_clock;

struct NullShell final : platform::Shell {
    void MsgBox(const QString& text) override { std::fprintf(stderr, "refresh_bench: message \"%s\"\n", qPrintable(text)); }
    bool YesNo(const QString&) override { return false; }
    void Beep() override {}
    [[noreturn]] void End() override { std::exit(0); }
};


struct Side {
    Side(const char* db, platform::Shell& shell)
        : tabella(shell, QString::fromLocal8Bit(db)), frm(tabella, shell, sirena, nullptr, &checks)
    {
        frm.show();
    }
    double RefreshMs()
    {
        frm.Descrizione->setFocus();
        const auto t0 = Clock::now();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(frm.Descrizione, &press);
        QApplication::sendEvent(frm.Descrizione, &release);
        QApplication::processEvents();
        frm.repaint();
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }

    // The refill and reselection alone, as the refresh was before the rows
    // carried marks.
    double BareRefreshMs()
    {
        frm.Descrizione->setFocus();
        const auto t0 = Clock::now();
        const int r = frm.ListaSuoni->ListIndex();
        settings::FillListaSuoni(tabella, *frm.ListaSuoni);
        frm.ListaSuoni->SetListIndex(r);
        QApplication::processEvents();
        frm.repaint();
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    void LetAnswersIn()
    {
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (checks.Unanswered() > 0 && Clock::now() < until) QApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    platform::PlayabilityChecks checks;
    table::TabellaSuoni tabella;
    platform::LazyMultimediaControl sirena;
    settings::SirenaFrm frm;
};

int MarksBench(const char* db, int runs, bool tsv)
{
    NullShell shell;
    Side side(db, shell);
    side.frm.activateWindow();
    side.LetAnswersIn();
    int plays = 0;
    for (int r = 0; r < side.frm.ListaSuoni->ListCount(); ++r)
        plays += side.frm.ListaSuoni->ItemMeaning(r) == QLatin1String("Plays");
    std::vector<double> marked, bare;
    for (int r = 0; r <= runs; ++r) {
        const bool markedFirst = r % 2 == 0;
        double m = 0, b = 0;
        for (int i = 0; i < 2; ++i) {
            if ((i == 0) == markedFirst) {
                m = side.RefreshMs();
            } else {
                b = side.BareRefreshMs();
            }
            side.LetAnswersIn();
        }
        if (r == 0) continue;
        marked.push_back(m);
        bare.push_back(b);
    }
    const double mm = bench::Median(marked), mb = bench::Median(bare);
    if (tsv) {
        std::printf("refresh\tmarks\t%.3f\t%.3f\t%.3f\t%d\tms\n", mm, mb, mm / mb, runs);
    } else {
        std::printf("list refresh (Enter) with %d of 20 rows marked as playing: %.3f ms, without marks %.3f ms, "
                    "ratio %.2f (%d runs)\n",
                    plays, mm, mb, mm / mb, runs);
    }
    return plays == 20 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 30;
    bool tsv = false;
    bool marks = false;
    std::vector<const char*> dbs;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--marks"))
            marks = true;
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--tsv"))
            tsv = true;
        else
            dbs.push_back(argv[i]);
    }
    if (dbs.size() != (marks ? 1u : 2u) || runs < 1) {
        std::fprintf(stderr, "usage: refresh_bench [--runs N] [--tsv] HUGE_DB SHORT_DB\n"
                             "       refresh_bench --marks [--runs N] [--tsv] DB\n");
        return 2;
    }
    QApplication app(argc, argv);
    if (marks) return MarksBench(dbs[0], runs, tsv);
    NullShell shell;
    Side huge(dbs[0], shell);
    Side small(dbs[1], shell);
    for (Side* s : {&huge, &small}) {
        s->frm.activateWindow();
        QApplication::processEvents();
    }
    const qsizetype hugeLength = huge.tabella.DescrSuoni[1].size();

    std::vector<double> a, b;
    for (int r = 0; r <= runs; ++r) {  // round 0 warms up and is dropped
        const bool hugeFirst = r % 2 == 0;
        const double first = (hugeFirst ? huge : small).RefreshMs();
        const double second = (hugeFirst ? small : huge).RefreshMs();
        if (r == 0) continue;
        a.push_back(hugeFirst ? first : second);
        b.push_back(hugeFirst ? second : first);
    }
    if (huge.tabella.DescrSuoni[1].size() != hugeLength || huge.frm.ListaSuoni->List(0).size() != hugeLength) {
        std::fprintf(stderr, "refresh_bench: the huge description did not survive the refreshes\n");
        return 1;
    }
    const double ma = bench::Median(a), mb = bench::Median(b);
    if (tsv) {
        // bench  case  program  baseline  ratio  runs  unit
        std::printf("refresh\tenter\t%.3f\t%.3f\t%.3f\t%d\tms\n", ma, mb, ma / mb, runs);
    } else {
        std::printf("list refresh (Enter): %lld-character description %.2f ms, short %.2f ms, ratio %.2f (%d runs)\n",
                    static_cast<long long>(hugeLength), ma, mb, ma / mb, runs);
    }
    return 0;
}

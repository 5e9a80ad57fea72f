/*
 * Builds in memory the records that each fixture should yield, for comparison with what a test
 * reads from a database. KindOf cuts the kind from a file name that FixtureNames found, Expected
 * starts from the plain records and alters a few for that kind, and AsRows or AsDump turns the
 * result into SQL literals.
 */
#pragma once

// The Jet and ACE fixtures beside the project (JET_FIXTURES) and the records
// their README lists, as the tests of the load and of suoni-init expect them.
#include <QString>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/SqliteFixture.h"

namespace testsupport::jetfixtures {

namespace fs = std::filesystem;
using testsupport::Row;

// One record as the fixtures' README lists it; nullopt is Null.
struct Record {
    // An empty string is a value of its own here: Quote writes it as '' and only nullopt as NULL.
    std::optional<QString> descr, file;
    std::optional<int> tipo;
};

inline const char* const kPlainNames[] = {
    "Campanello",    "Allarme incendio", "Sirena",           "Avviso",    "Porta aperta", "Intrusione",
    "Guasto",        "Fine turno",       "Inizio turno",     "Chiamata",  "Evacuazione",  "Test",
    "Mancanza rete", "Batteria scarica", "Temperatura alta", "Pressione", "Livello",      "Ronda",
    "Emergenza",     "Cessato allarme"};

// Odd k gives a wave file named after the description, even k a numbered MIDI file: 5, "Porta
// aperta", gives porta_aperta.wav with tipo 0, and 2 gives brano2.mid with tipo 1.
inline Record PlainRecord(int k, const QString& descr)
{
    if (k % 2 == 1)
        return {descr,
                QStringLiteral("C:\\Suoni\\%1.wav").arg(descr.toLower().replace(QLatin1Char(' '), QLatin1Char('_'))),
                0};
    return {descr, QStringLiteral("C:\\Suoni\\midi\\brano%1.mid").arg(k), 1};
}

// Record k sits at index k - 1; past the 20 names, 21 becomes "Extra 21".
inline std::vector<Record> Plain(int n)
{
    std::vector<Record> r;
    for (int k = 1; k <= n; ++k)
        r.push_back(
            PlainRecord(k, k <= 20 ? QString::fromUtf8(kPlainNames[k - 1]) : QStringLiteral("Extra %1").arg(k)));
    return r;
}

// The records of a fixture, by the kind its name begins with.
inline std::vector<Record> Expected(const std::string& kind)
{
    if (kind == "seven") return Plain(7);
    if (kind == "twentyfive") return Plain(25);
    // A kind that no branch below names gets these 20 unchanged.
    std::vector<Record> r = Plain(20);
    if (kind == "accents") {
        r[0] = {QStringLiteral("Perché è così"), QStringLiteral("C:\\Suoni\\città.wav"), 0};
        r[1].descr = QStringLiteral("Più €uro — «prova»");
    } else if (kind == "nulls") {
        r[2].descr.reset();
        r[3].file.reset();
        r[4].tipo.reset();
        // Empty, not Null, unlike record 4 above.
        r[5].file = QString();
    } else if (kind == "odd") {
        // Values outside the 0 and 1 of the plain records.
        r[6].tipo = 2;
        r[7].tipo = -1;
        r[8] = {QStringLiteral(" spazi "), QStringLiteral(" "), 0};
    } else if (kind == "memo") {
        // 6 characters 200 times make 1200, more than the 255 a Jet text field holds.
        r[9].descr = QStringLiteral("Lunga ").repeated(200);
    }
    return r;
}

// Doubles each single quote, as SQL asks: L'ora becomes 'L''ora'. Going byte by byte does not harm
// accents, as no byte of a multi-byte UTF-8 character equals a quote.
inline std::string Quote(const std::optional<QString>& text)
{
    if (!text) return "NULL";
    std::string s = text->toStdString(), out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// The same records as SQL literals, as DumpSuoni prints them and MakeSuoni takes them.
inline std::vector<Row> AsRows(const std::vector<Record>& records)
{
    std::vector<Row> rows;
    for (const Record& r : records)
        rows.push_back({Quote(r.descr), Quote(r.file), r.tipo ? std::to_string(*r.tipo) : "NULL"});
    return rows;
}

inline std::vector<std::vector<std::string>> AsDump(const std::vector<Record>& records)
{
    std::vector<std::vector<std::string>> d;
    for (const Row& r : AsRows(records)) d.push_back({r.descr, r.file, r.tipo});
    return d;
}

inline fs::path FixtureDir() { return fs::path(JET_FIXTURES); }

// A directory that cannot be opened gives an empty list, not an exception. Sorted because
// directory order is unspecified.
inline std::vector<std::string> FixtureNames()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(FixtureDir(), ec))
        if (e.path().extension() == ".mdb" || e.path().extension() == ".accdb")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// "seven-a.mdb" gives "seven"; a name without a dash comes back whole, extension included.
inline std::string KindOf(const std::string& fixture) { return fixture.substr(0, fixture.find('-')); }

}  // namespace testsupport::jetfixtures

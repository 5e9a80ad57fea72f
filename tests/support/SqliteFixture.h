#pragma once

// Test-only helpers that make and inspect real database files with the SQLite
// library directly, independent of the adapter under test.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Runs `sql` (several statements allowed) on the file, creating it if needed.
void ExecSql(const std::filesystem::path& file, const std::string& sql);

struct Row {
    std::string descr, file, tipo;  // SQL literals: 'text', NULL, 2, X'00' ...
};
// n records numbered from 1: description D<k>, file /snd/f<k>.wav, type k % 2.
std::vector<Row> Records(int n);

// The standard table with `rows` in order.
void MakeSuoni(const std::filesystem::path& file, const std::vector<Row>& rows,
               const std::string& schema = "CREATE TABLE suoni (DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT)");

// Every record of `suoni` in rowid order, each column as quote() gives it.
std::vector<std::vector<std::string>> DumpSuoni(const std::filesystem::path& file);

// The rowids of `suoni`, in order.
std::vector<std::int64_t> Rowids(const std::filesystem::path& file);

std::string ReadBytes(const std::filesystem::path& file);
std::string IntegrityCheck(const std::filesystem::path& file);

}  // namespace testsupport

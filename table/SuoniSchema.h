#pragma once

// What an empty table file holds: the table `suoni` with its three fields.
// suoni-init, the per-user table of a menu start and the save bench create it
// from here.
namespace table {

inline constexpr const char* kSuoniSchema =
    "CREATE TABLE suoni (DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT)";

}  // namespace table

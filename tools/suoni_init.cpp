// suoni-init [PATH]: creates an empty sound table file (default suoni.MDB in
// the working directory). It never touches an existing file.
#include <QString>

#include <cstdio>
#include <cstring>

#include "platform/dao/Database.h"
#include "platform/base/Error.h"
#include "table/SuoniSchema.h"

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        std::fprintf(argc > 2 ? stderr : stdout,
                     "usage: suoni-init [PATH]\n"
                     "Creates PATH (default: suoni.MDB in the working directory) holding an empty\n"
                     "table suoni (DescrSuono text, FileSuono text, TipoSuono 16-bit integer).\n");
        return argc > 2 ? 2 : 0;
    }
    const QString path = argc == 2 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("suoni.MDB");
    try {
        platform::dao::CreateDatabase(path, QString::fromLatin1(table::kSuoniSchema));
    } catch (const platform::Error& e) {
        std::fprintf(stderr, "suoni-init: %s; nothing was changed\n", e.what());
        return 1;
    }
    std::printf("created %s with an empty table suoni\n", path.toLocal8Bit().constData());
    return 0;
}

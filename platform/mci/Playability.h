#pragma once

#include <QString>

#include <string>

#include "platform/mci/AudioFile.h"

namespace platform {

// Whether "Open" would find a sound on a path, and if not, why. Checking and
// Unknown are never the result of a check: the first stands for a check not
// answered yet, the second for one that took too long to wait for.
enum class Playability {
    Plays,
    NoFile,          // empty, or only spaces (a slot's default is " ")
    Missing,         // no such file
    SpaceAtEnds,     // no such file, and the path starts or ends with a space
    NotOfKind,       // not a file of the slot's kind (also a directory, a FIFO)
    Unreadable,      // there, but cannot be read
    Checking,
    Unknown,
};

// The path as a check is asked about it: the text's UTF-8 bytes. The check
// itself finds the file's bytes on disk, as "Open" does.
std::string EncodedPath(const QString& path);

// What the path needs no file system to tell: NoFile for an empty or blank
// path, Missing for one longer than any path can be, else Checking.
Playability QuickCheck(const QString& path);

// Why a file will not sound, in a few words ("No such file"); empty for
// Plays and Checking. The marks and the command line's check say it alike.
QString PlayabilityReason(Playability result, AudioFileKind kind);
// What a slot's mark means, as one phrase: "Plays", "No file set", "Will be
// silent: no such file", "Not known: the file does not answer".
QString PlayabilityVerdict(Playability result, AudioFileKind kind);

// Looks at the file as "Open" would, through the same checks, without
// blocking on a FIFO or a device. May block as long as the file system does:
// call it off the GUI thread.
Playability CheckPlayability(const std::string& text, AudioFileKind kind);

}  // namespace platform

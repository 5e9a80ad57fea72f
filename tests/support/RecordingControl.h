/*
 * Takes the place of a playing control in tests: each setter only appends a Name=value line to one
 * shared log, so a test can check the order across properties as well as the values.
 */
#pragma once

#include <QStringList>

#include "platform/mci/MultimediaControl.h"

namespace testsupport {

// A multimedia control that records every assignment in order, e.g.
// "Notify=True", "DeviceType=WaveAudio", "Command=Open".
class RecordingControl : public platform::MultimediaControl {
public:
    void SetDeviceType(const QString& v) override { log << "DeviceType=" + v; }
    void SetFileName(const QString& v) override { log << "FileName=" + v; }
    void SetCommand(const QString& v) override { log << "Command=" + v; }
    void SetNotify(bool on) override { log << QStringLiteral("Notify=%1").arg(on ? "True" : "False"); }
    void SetWait(bool on) override { log << QStringLiteral("Wait=%1").arg(on ? "True" : "False"); }
    void SetShareable(bool on) override { log << QStringLiteral("Shareable=%1").arg(on ? "True" : "False"); }

    // Lets a test raise the base's RaiseDone itself; this leaves no line in the log, unlike
    // SetNotify.
    void Notify(std::int16_t code) { RaiseDone(code); }

    // Grows until the test clears it.
    QStringList log;
};

}  // namespace testsupport

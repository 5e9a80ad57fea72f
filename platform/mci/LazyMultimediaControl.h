#pragma once

#include <QString>

#include <memory>

#include "platform/mci/MultimediaControl.h"

class QObject;

namespace platform {

// The multimedia control as the program holds it: a stand-in that loads the
// real control (the audio libraries, in a module of their own) at the first
// command, so that start-up never pays for them. Properties assigned before
// are handed on then; afterwards every assignment goes straight through.
// When the module cannot be loaded nothing sounds, one line on standard error
// says why, and a notified "Play" is reported as failed.
class LazyMultimediaControl final : public MultimediaControl {
public:
    explicit LazyMultimediaControl(QString modulePath = DefaultModulePath());
    ~LazyMultimediaControl() override;
    LazyMultimediaControl(const LazyMultimediaControl&) = delete;
    LazyMultimediaControl& operator=(const LazyMultimediaControl&) = delete;

    // lib/sounds-setting/libsounds-audio.so beside the executable's bin/.
    static QString DefaultModulePath();

    void SetDeviceType(const QString& deviceType) override;
    void SetFileName(const QString& fileName) override;
    void SetCommand(const QString& command) override;
    void SetNotify(bool on) override;
    void SetWait(bool on) override;
    void SetShareable(bool on) override;
    // Also true while the module cannot be loaded.
    bool PlayFailedOnDevice() const override;

private:
    bool Load();

    QString modulePath_;
    bool loadFailed_ = false;
    std::unique_ptr<MultimediaControl> real_;
    std::unique_ptr<QObject> poster_;
    // What was assigned before the real control existed.
    QString deviceType_, fileName_;
    bool deviceTypeSet_ = false, fileNameSet_ = false;
    bool notify_ = false, wait_ = false, shareable_ = false;
};

}  // namespace platform

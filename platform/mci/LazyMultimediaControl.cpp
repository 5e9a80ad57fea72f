/*
 * Puts off loading a shared module until the first command, keeping property values until then.
 * Each setter either forwards to the real control or stores its value; SetCommand calls Load,
 * which creates the control and replays the stored values before the command is passed on. A
 * failed load is remembered, so later commands do not try again, and setters go on storing.
 */
#include "platform/mci/LazyMultimediaControl.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QObject>

#include <cstdio>

namespace platform {

namespace {
using Factory = MultimediaControl* (*)();
constexpr const char* kFactory = "sounds_audio_create";
}  // namespace

QString LazyMultimediaControl::DefaultModulePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/sounds-setting/libsounds-audio.so");
}

LazyMultimediaControl::LazyMultimediaControl(QString modulePath)
    : modulePath_(std::move(modulePath)), poster_(std::make_unique<QObject>())
{
}

// The module stays loaded: its audio thread and the libraries' exit handlers
// must not outlive its code.
LazyMultimediaControl::~LazyMultimediaControl() = default;

bool LazyMultimediaControl::Load()
{
    if (real_) return true;
    if (loadFailed_) return false;
    // Set before the attempt so that both failure returns below leave it true; it is cleared once
    // a control exists.
    loadFailed_ = true;  // one attempt, one line on standard error
    void* module = ::dlopen(QFile::encodeName(modulePath_).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "sounds-setting: no sound: cannot load the audio module: %s\n", ::dlerror());
        return false;
    }
    auto create = reinterpret_cast<Factory>(::dlsym(module, kFactory));
    MultimediaControl* control = create ? create() : nullptr;
    if (!control) {
        std::fprintf(stderr, "sounds-setting: no sound: %s has no audio control\n", qPrintable(modulePath_));
        return false;
    }
    real_.reset(control);
    loadFailed_ = false;
    // The real control reports to this object, which passes the code to the handler registered
    // here. That handler may therefore be set or replaced before or after loading.
    real_->OnDone([this](std::int16_t code) { RaiseDone(code); });
    // Device type and file name are replayed only if they were assigned, so the real control
    // otherwise keeps its own initial values. The three flags are always passed, false when never
    // set.
    if (deviceTypeSet_) real_->SetDeviceType(deviceType_);
    if (fileNameSet_) real_->SetFileName(fileName_);
    real_->SetNotify(notify_);
    real_->SetWait(wait_);
    real_->SetShareable(shareable_);
    return true;
}

void LazyMultimediaControl::SetDeviceType(const QString& deviceType)
{
    if (real_) return real_->SetDeviceType(deviceType);
    deviceType_ = deviceType;
    deviceTypeSet_ = true;
}

void LazyMultimediaControl::SetFileName(const QString& fileName)
{
    if (real_) return real_->SetFileName(fileName);
    fileName_ = fileName;
    fileNameSet_ = true;
}

void LazyMultimediaControl::SetNotify(bool on)
{
    if (real_) return real_->SetNotify(on);
    notify_ = on;
}

void LazyMultimediaControl::SetWait(bool on)
{
    if (real_) return real_->SetWait(on);
    wait_ = on;
}

void LazyMultimediaControl::SetShareable(bool on)
{
    if (real_) return real_->SetShareable(on);
    shareable_ = on;
}

bool LazyMultimediaControl::PlayFailedOnDevice() const
{
    // Before the first command this is false, as no load has been tried yet.
    return real_ ? real_->PlayFailedOnDevice() : loadFailed_;
}

void LazyMultimediaControl::SetCommand(const QString& command)
{
    if (Load()) return real_->SetCommand(command);
    // Nothing can play: a notified "Play" fails, as an event of its own.
    if (command == QLatin1String("Play") && notify_)
        QMetaObject::invokeMethod(poster_.get(), [this] { RaiseDone(NotifyFailure); }, Qt::QueuedConnection);
}

}  // namespace platform

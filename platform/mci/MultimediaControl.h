#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace platform {

// The multimedia control that plays a sound file on a device: six write-only
// properties, four commands issued by assigning Command ("Close", "Open",
// "Play", "Stop"), and a completion notification carrying a notify code.
//
// What callers rely on:
//  - every assignment returns normally, also when the command fails;
//  - Command "Play" returns while the sound still plays;
//  - a command issued with Notify in force that completes successfully is
//    followed by one Done(NotifySuccessful), delivered on the GUI thread as an
//    event of its own after the assignment has returned; a playback ended by
//    "Stop" or "Close" is not reported as successful.
class MultimediaControl {
public:
    static constexpr std::int16_t NotifySuccessful = 1;
    static constexpr std::int16_t NotifyFailure = 8;

    using DoneHandler = std::function<void(std::int16_t notifyCode)>;

    virtual ~MultimediaControl() = default;

    virtual void SetDeviceType(const QString& deviceType) = 0;  // a kind's deviceType (SoundKinds.h)
    virtual void SetFileName(const QString& fileName) = 0;
    virtual void SetCommand(const QString& command) = 0;
    virtual void SetNotify(bool on) = 0;
    virtual void SetWait(bool on) = 0;
    virtual void SetShareable(bool on) = 0;

    // After Done(NotifyFailure) for a "Play": true when what plays the file
    // (the sound device, the synthesizer) could not be opened, false when the
    // file itself was at fault. Issues nothing.
    virtual bool PlayFailedOnDevice() const { return false; }

    // The completion notification's handler; called on the GUI thread.
    void OnDone(DoneHandler handler) { done_ = std::move(handler); }

protected:
    void RaiseDone(std::int16_t notifyCode)
    {
        if (done_) done_(notifyCode);
    }

private:
    DoneHandler done_;
};

}  // namespace platform

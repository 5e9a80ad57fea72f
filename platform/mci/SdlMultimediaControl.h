#pragma once

#include "platform/mci/MultimediaControl.h"

#include <memory>

namespace platform {

// The multimedia control on the desktop's audio output: wave audio through
// SDL2_mixer's chunk API, MIDI through a FluidSynth synthesizer mixed into the
// same device. The device is opened at the first "Open" and kept open until
// the control goes, since closing and reopening it costs tens of milliseconds
// on every repeat.
//
// - Notify, once set, governs "Play": the natural end of the sound is followed
//   by one Done(NotifySuccessful); a "Play" with nothing open by one
//   Done(NotifyFailure). "Close", "Open" and "Stop" complete at once and are
//   not notified. Wait and Shareable change nothing: "Play" never blocks.
// - A failing "Open" leaves nothing open. When the cause is the system (no
//   audio device, no usable soundfont) one line on standard error says so,
//   once per cause.
//
// The audio device is process-wide: only one instance plays at a time.
class SdlMultimediaControl : public MultimediaControl {
public:
    SdlMultimediaControl();
    ~SdlMultimediaControl() override;
    SdlMultimediaControl(const SdlMultimediaControl&) = delete;
    SdlMultimediaControl& operator=(const SdlMultimediaControl&) = delete;

    void SetDeviceType(const QString& deviceType) override;
    void SetFileName(const QString& fileName) override;
    void SetCommand(const QString& command) override;
    void SetNotify(bool on) override;
    void SetWait(bool on) override;
    void SetShareable(bool on) override;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform

#pragma once

#include "platform/mci/MultimediaControl.h"

#include <memory>

namespace platform {

// The multimedia control on the desktop's audio output: wave audio streamed
// from the disk (decoded by libsndfile, converted by SDL), MIDI through a
// FluidSynth synthesizer, each a Source that one AudioDevice plays.
//
// - Notify, once set, governs "Play": the natural end of the sound is followed
//   by one Done(NotifySuccessful); a "Play" with nothing open, or whose
//   device cannot be opened, by one Done(NotifyFailure) (unless "Stop" came
//   first). "Close", "Open" and "Stop" complete at once and are not
//   notified. Wait and Shareable change nothing: "Play" never blocks.
// - A file that cannot play fails "Open" and leaves nothing open. When the
//   cause is the system (no audio device, no usable soundfont) one line on
//   standard error says so, once per cause.
// - No command waits for the sound server: the device opens and closes on a
//   thread of its own, and a "Play" meanwhile sounds once it is open. It is
//   opened by the first "Open" and closed once nothing has sounded for a few
//   seconds, so an idle program holds no stream on the sound server; a
//   repeat ("Close", "Open", "Play" at once) keeps it.
// - The soundfont is loaded on a thread of its own at a MIDI "Open" and
//   given back when the device goes idle: a "Play" meanwhile returns at once
//   and the song starts when the font is ready.
// - SDL is told to leave SIGINT and SIGTERM alone, so they end the program.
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
    bool PlayFailedOnDevice() const override;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform

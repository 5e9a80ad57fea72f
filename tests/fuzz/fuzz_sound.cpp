// A sound file of arbitrary bytes through the multimedia control ("Close",
// "Open", "Play", "Stop"), and the MIDI bytes the control accepts through the
// synthesizer's player, rendered for a few buffers.
#include <QCoreApplication>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/mci/AudioFile.h"
#include "platform/mci/AudioMidiSynth.h"
#include "platform/mci/SdlMultimediaControl.h"

namespace {

platform::SdlMultimediaControl* control;
platform::AudioMidiSynth* synth;
std::string file;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The small soundfont, whatever the system's default: the control and the
    // synth below each load one.
    ::setenv("SDL_SOUNDFONTS", "/usr/share/sounds/sf2/TimGM6mb.sf2", 0);
    new QCoreApplication(*argc, *argv);  // never destroyed, as the control
    std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz-sound-XXXXXX").string();  // under TMPDIR
    if (!::mkdtemp(tmpl.data())) std::abort();
    file = tmpl + "/sound";
    control = new platform::SdlMultimediaControl;
    control->OnDone([](std::int16_t) {});
    control->SetNotify(true);
    std::string cause;
    synth = platform::AudioMidiSynth::Create(44100, platform::AudioMidiSynth::ChooseSoundfont(), cause).release();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // Both kinds for every input: a file of the other kind is refused by
    // its first bytes, the right kind goes on to its loader.
    for (const char* type : {"WaveAudio", "Sequencer"}) {
        control->SetDeviceType(QString::fromLatin1(type));
        control->SetFileName(QString::fromStdString(file));
        control->SetCommand(QStringLiteral("Close"));
        control->SetCommand(QStringLiteral("Open"));
        control->SetCommand(QStringLiteral("Play"));
        control->SetCommand(QStringLiteral("Stop"));
        control->SetCommand(QStringLiteral("Close"));
    }
    QCoreApplication::processEvents();

    if (synth && platform::LooksLikeMidi(data, size)) {
        const std::vector<unsigned char> song(data, data + size);
        if (synth->Start(song)) {
            std::int16_t buffer[2 * 256];
            for (int i = 0; i < 8; ++i)
                if (synth->Render(buffer, 256)) break;
            synth->Stop();
        }
    }
    return 0;
}

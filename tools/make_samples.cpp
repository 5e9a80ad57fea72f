// make-samples DIR: writes two short sounds for trying the preview without any
// downloads: DIR/ding.wav (wave audio) and DIR/tune.mid (General MIDI).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void PutLittle(Bytes& out, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void PutBig(Bytes& out, std::uint32_t value, int size)
{
    for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void PutText(Bytes& out, const char* text)
{
    for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
}

// A bell-like A5 of 0.4 s: sounding from the first sample, decaying, faded to
// zero over the last 10 ms so the end does not click.
Bytes Ding()
{
    constexpr int rate = 44100;
    constexpr int frames = rate * 4 / 10;
    constexpr double pi = 3.14159265358979323846;
    Bytes pcm;
    for (int i = 0; i < frames; ++i) {
        const double t = (i + 1) / double(rate);
        const double attack = std::min(1.0, t / 0.002);
        const double release = std::min(1.0, (frames - i) / (0.010 * rate));
        const double tone = std::sin(2 * pi * 880 * t) + 0.35 * std::sin(2 * pi * 1760 * t) +
                            0.15 * std::sin(2 * pi * 2640 * t);
        const double v = 0.55 * tone / 1.5 * attack * release * std::exp(-t * 6.0);
        PutLittle(pcm, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767))), 2);
    }
    Bytes wav;
    PutText(wav, "RIFF");
    PutLittle(wav, static_cast<std::uint32_t>(36 + pcm.size()), 4);
    PutText(wav, "WAVE");
    PutText(wav, "fmt ");
    PutLittle(wav, 16, 4);
    PutLittle(wav, 1, 2);         // PCM
    PutLittle(wav, 1, 2);         // mono
    PutLittle(wav, rate, 4);
    PutLittle(wav, rate * 2, 4);  // bytes per second
    PutLittle(wav, 2, 2);         // bytes per frame
    PutLittle(wav, 16, 2);        // bits per sample
    PutText(wav, "data");
    PutLittle(wav, static_cast<std::uint32_t>(pcm.size()), 4);
    wav.insert(wav.end(), pcm.begin(), pcm.end());
    return wav;
}

void PutDelta(Bytes& out, std::uint32_t ticks)
{
    unsigned char groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<unsigned char>(ticks & 0x7F);
        ticks >>= 7;
    } while (ticks != 0);
    while (n-- > 0) out.push_back(static_cast<unsigned char>(groups[n] | (n > 0 ? 0x80 : 0)));
}

// A rising arpeggio on the vibraphone, 1.5 s at 120 beats a minute; format 0.
Bytes Tune()
{
    constexpr std::uint32_t quarter = 480;
    Bytes track;
    PutDelta(track, 0);
    track.insert(track.end(), {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});  // tempo: 500,000 us a quarter
    PutDelta(track, 0);
    track.insert(track.end(), {0xC0, 11});  // program: vibraphone
    const unsigned char notes[] = {72, 76, 79, 84};
    for (unsigned char note : notes) {
        const bool last = note == notes[3];
        PutDelta(track, 0);
        track.insert(track.end(), {0x90, note, 100});
        PutDelta(track, last ? quarter : quarter / 2);
        track.insert(track.end(), {0x80, note, 64});
    }
    PutDelta(track, 0);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});  // end of track

    Bytes mid;
    PutText(mid, "MThd");
    PutBig(mid, 6, 4);
    PutBig(mid, 0, 2);  // format 0
    PutBig(mid, 1, 2);  // one track
    PutBig(mid, quarter, 2);
    PutText(mid, "MTrk");
    PutBig(mid, static_cast<std::uint32_t>(track.size()), 4);
    mid.insert(mid.end(), track.begin(), track.end());
    return mid;
}

bool Write(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) std::fprintf(stderr, "make-samples: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-samples DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const bool ok = Write(dir + "/ding.wav", Ding()) && Write(dir + "/tune.mid", Tune());
    return ok ? 0 : 1;
}

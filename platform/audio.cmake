# The multimedia control on SDL2_mixer (wave audio) and FluidSynth (MIDI).
target_sources(platform PRIVATE
  SdlMultimediaControl.h SdlMultimediaControl.cpp
  AudioFile.h AudioFile.cpp
  AudioMidiSynth.h AudioMidiSynth.cpp
)
target_link_libraries(platform PRIVATE PkgConfig::SDL2_MIXER PkgConfig::FLUIDSYNTH)

# The multimedia control on SDL2_mixer (wave audio) and FluidSynth (MIDI). It
# is a library of its own, which the program loads at its first sound command
# (LazyMultimediaControl): the audio libraries and everything they pull in
# then cost nothing at start-up. Tests and benchmarks link it directly.
add_library(sounds-audio SHARED
  SdlMultimediaControl.h SdlMultimediaControl.cpp
  AudioFile.h AudioFile.cpp
  AudioMidiSynth.h AudioMidiSynth.cpp
  AudioModule.cpp
)
target_include_directories(sounds-audio PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(sounds-audio PUBLIC Qt6::Core PRIVATE PkgConfig::SDL2_MIXER PkgConfig::FLUIDSYNTH)
set_target_properties(sounds-audio PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/sounds-setting)
install(TARGETS sounds-audio LIBRARY DESTINATION lib/sounds-setting)

target_sources(platform PRIVATE LazyMultimediaControl.h LazyMultimediaControl.cpp)
target_link_libraries(platform PRIVATE ${CMAKE_DL_LIBS})

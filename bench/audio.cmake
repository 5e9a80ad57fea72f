# Sound preview latency and repeat gaps through SDL's disk driver.
add_executable(audio_bench ${CMAKE_CURRENT_LIST_DIR}/audio_bench.cpp)
target_link_libraries(audio_bench PRIVATE platform_mci_audio Qt6::Core PkgConfig::SDL2 PkgConfig::FLUIDSYNTH)
target_compile_definitions(audio_bench PRIVATE MAKE_SAMPLES="$<TARGET_FILE:make-samples>")
add_dependencies(audio_bench make-samples)

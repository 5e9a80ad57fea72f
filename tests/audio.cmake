# The multimedia control with real audio through SDL's disk driver.
sounds_add_test(audio_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_tests.cpp LIBS sounds-audio)

# The stand-in that loads the audio module at the first command.
sounds_add_test(lazy_control_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/lazy_control_tests.cpp)
target_compile_definitions(lazy_control_tests PRIVATE SOUNDS_AUDIO_MODULE="$<TARGET_FILE:sounds-audio>")
add_dependencies(lazy_control_tests sounds-audio)

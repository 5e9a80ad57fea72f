# The multimedia control with real audio through SDL's disk driver.
sounds_add_test(audio_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_tests.cpp)

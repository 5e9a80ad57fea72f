# Bad database files, sound files that fight back and hostile directory trees.
sounds_add_test(reliability_database_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/reliability_database_tests.cpp LIBS table)
sounds_add_test(reliability_audio_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/reliability_audio_tests.cpp LIBS sounds-audio)
sounds_add_test(reliability_dialog_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/reliability_dialog_tests.cpp)

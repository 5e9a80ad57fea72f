sounds_add_test(save_tests SOURCES save_tests.cpp LIBS table)

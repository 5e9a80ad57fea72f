# The file dialog and its drive, directory and file lists.
sounds_add_test(filedialog_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/filedialog_tests.cpp ${CMAKE_CURRENT_LIST_DIR}/filelists_tests.cpp
  LIBS filedialog)

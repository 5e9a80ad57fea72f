# The file dialog's file list refill on a large directory.
add_executable(filedialog_bench ${CMAKE_CURRENT_LIST_DIR}/filedialog_bench.cpp)
target_link_libraries(filedialog_bench PRIVATE filedialog)

# Loading and saving the slot table beside the sqlite3 library used directly.
# The direct side is the baseline, so this bench links SQLite itself.
add_executable(save_bench ${CMAKE_CURRENT_LIST_DIR}/save_bench.cpp)
target_link_libraries(save_bench PRIVATE table SQLite::SQLite3)

# The start-up floor: a bare window with the settings window's widgets.
# bench/startup_probe.py times both from outside under Xvfb.
add_executable(bare_window ${CMAKE_CURRENT_LIST_DIR}/bare_window.cpp)
target_link_libraries(bare_window PRIVATE Qt6::Widgets)

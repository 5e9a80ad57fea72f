# The start-up floor: a bare window with the settings window's widgets.
# bench/startup_probe.py times both from outside under Xvfb.
add_executable(bare_window ${CMAKE_CURRENT_LIST_DIR}/bare_window.cpp)
target_link_libraries(bare_window PRIVATE Qt6::Widgets)

# One "Play" of the multimedia control, timed by bench/play_probe.py beside
# sox's play and aplay on the same kind of output.
add_executable(play_probe ${CMAKE_CURRENT_LIST_DIR}/play_probe.cpp)
target_link_libraries(play_probe PRIVATE platform_mci_audio Qt6::Core)

# One list refresh of the settings window with a huge description beside a
# short one.
add_executable(refresh_bench ${CMAKE_CURRENT_LIST_DIR}/refresh_bench.cpp)
target_link_libraries(refresh_bench PRIVATE settings)

# End-to-end scenarios: the built program on Xvfb with xfwm4, driven by
# xdotool and read back through the accessibility tree and suoni.MDB. Each
# scenario is its own test with its own display, so they may run in parallel.
# Debian's interpreter: the accessibility bindings (python3-pyatspi) are
# packaged for it, not for any other python3 on the PATH.
find_program(SOUNDS_E2E_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(SOUNDS_E2E_XVFB Xvfb)
if(NOT SOUNDS_E2E_PYTHON OR NOT SOUNDS_E2E_XVFB)
  message(STATUS "End-to-end tests left out: /usr/bin/python3 or Xvfb missing (scripts/packages/test.txt)")
  return()
endif()

set(_e2e_scenarios edit_save_restart quit_without_saving missing_database select_file dialog_alt_f4
    play_wave play_midi)
foreach(_scenario IN LISTS _e2e_scenarios)
  add_test(NAME e2e_${_scenario}
           COMMAND ${SOUNDS_E2E_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/sounds_e2e.py
                   --bin $<TARGET_FILE:sounds-setting> --suoni-init $<TARGET_FILE:suoni-init>
                   ${_scenario})
  # Generous: a scenario takes 3-10 s on the normal build; the sanitizer
  # build starts slower, and a loaded machine runs other suites beside it.
  set_tests_properties(e2e_${_scenario} PROPERTIES
                       TIMEOUT 240
                       LABELS "e2e"
                       ENVIRONMENT "E2E_A11Y_PYTHON=${SOUNDS_E2E_PYTHON}")
endforeach()

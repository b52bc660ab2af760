# The press tests are window tests too (ctest -L window, ctest -L presses).
set_tests_properties(${press_tests_TESTS} PROPERTIES LABELS "window;presses")

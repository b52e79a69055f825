# The Style module and the shared QML controls, in a real engine.
parvell_add_test(teststyle SOURCES ${CMAKE_CURRENT_LIST_DIR}/teststyle.cpp LIBRARIES parvellgui)
parvell_test_draws_windows(teststyle)

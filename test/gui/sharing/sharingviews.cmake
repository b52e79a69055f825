# The sharing dialog and its views, from the program's compiled module in the tray's real
# engine, against the test server's sharing interface.
parvell_add_test(testsharedialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsharedialog.cpp
    LIBRARIES parvellgui parvellnetworktestutil Qt6::Quick)
parvell_test_draws_windows(testsharedialog)
# The editors of a share's settings: which one a setting gets, what it accepts and what it sends.
parvell_add_test(testsharefieldeditors SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsharefieldeditors.cpp
    LIBRARIES parvellgui Qt6::Quick)

# The sharing dialog and its views, from the program's compiled module in the tray's real
# engine, against the test server's sharing interface.
parvell_add_test(testsharedialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsharedialog.cpp
    LIBRARIES parvellgui parvellnetworktestutil Qt6::Quick)

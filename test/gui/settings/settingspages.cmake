# The settings window's pages and dialog against the test server, with a keyring for the
# secrets the pages save.
parvell_add_test(testnetworksettings SOURCES ${CMAKE_CURRENT_LIST_DIR}/testnetworksettings.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testgeneralsettings SOURCES ${CMAKE_CURRENT_LIST_DIR}/testgeneralsettings.cpp LIBRARIES parvellgui)
parvell_add_test(testinfosettings SOURCES ${CMAKE_CURRENT_LIST_DIR}/testinfosettings.cpp LIBRARIES parvellgui)
parvell_add_test(testadvancedsettings SOURCES ${CMAKE_CURRENT_LIST_DIR}/testadvancedsettings.cpp LIBRARIES parvellgui)
# The whole window, opened by the tray as in the program, on a private session bus.
parvell_add_test(testsettingsdialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsettingsdialog.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
target_include_directories(testsettingsdialog PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tray)

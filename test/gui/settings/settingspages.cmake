# The settings window's pages and dialog against the test server, with a keyring for the
# secrets the pages save.
parvell_add_test(testnetworksettings SOURCES ${CMAKE_CURRENT_LIST_DIR}/testnetworksettings.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testgeneralsettings SOURCES ${CMAKE_CURRENT_LIST_DIR}/testgeneralsettings.cpp LIBRARIES parvellgui)
parvell_add_test(testinfosettings SOURCES ${CMAKE_CURRENT_LIST_DIR}/testinfosettings.cpp LIBRARIES parvellgui)
# The trash warning needs folders of each virtual-file mode, placeholders with the FUSE helper.
parvell_add_test(testadvancedsettings SOURCES ${CMAKE_CURRENT_LIST_DIR}/testadvancedsettings.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
target_include_directories(testadvancedsettings PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../accounts)
add_dependencies(testadvancedsettings Parvellsync_vfs_drasnel Parvellsync_vfs_xattr Parvellsync_vfs_suffix drasnel)
# The whole window, opened by the tray as in the program, on a private session bus.
parvell_add_test(testsettingsdialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsettingsdialog.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_test_draws_windows(testsettingsdialog)
target_include_directories(testsettingsdialog PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tray)

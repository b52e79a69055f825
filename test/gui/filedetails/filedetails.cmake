# The file-details window: its activity list, tag list and header texts against the test
# server, and the window itself in the tray's engine.
parvell_add_test(testfileactivitylistmodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/testfileactivitylistmodel.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testfiletagmodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/testfiletagmodel.cpp
    LIBRARIES parvellgui parvellnetworktestutil Qt6::Test)
parvell_add_test(testfiledetails SOURCES ${CMAKE_CURRENT_LIST_DIR}/testfiledetails.cpp
    LIBRARIES parvellgui parvellnetworktestutil Qt6::Quick)
parvell_test_draws_windows(testfiledetails)
# Placeholders of the suffix mode need its plug-in.
add_dependencies(testfiledetails Parvellsync_vfs_suffix)

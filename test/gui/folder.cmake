# The sync folder on real parts: its engine runs against the test server, its watcher on inotify.
parvell_add_test(testfolder SOURCES ${CMAKE_CURRENT_LIST_DIR}/testfolder.cpp
    LIBRARIES parvellgui parvellnetworktestutil)

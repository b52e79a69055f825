# The sync folder on real parts: its engine runs against the test server, its watcher on inotify.
parvell_add_test(testfolder SOURCES ${CMAKE_CURRENT_LIST_DIR}/testfolder.cpp
    LIBRARIES parvellgui parvellnetworktestutil libdrasnel)
target_include_directories(testfolder PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../accounts)
# A folder of the placeholder-attribute mode, with our FUSE helper beside the test.
add_dependencies(testfolder Parvellsync_vfs_drasnel drasnel)
# Sync folders: stored definitions, the run log, the lock watcher and the folder watcher.
parvell_add_test(testfolderdefinition SOURCES ${CMAKE_CURRENT_LIST_DIR}/testfolderdefinition.cpp
    LIBRARIES parvellgui)
parvell_add_test(testsyncrunfilelog SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsyncrunfilelog.cpp
    LIBRARIES parvellgui)
parvell_add_test(testlockwatcher SOURCES ${CMAKE_CURRENT_LIST_DIR}/testlockwatcher.cpp LIBRARIES parvellgui)
parvell_add_test(testfolderwatcher SOURCES ${CMAKE_CURRENT_LIST_DIR}/testfolderwatcher.cpp LIBRARIES parvellgui)
# The folder manager: set-up from settings, scheduling on virtual time, push notices, path checks, wipe.
parvell_add_test(testfolderman SOURCES ${CMAKE_CURRENT_LIST_DIR}/testfolderman.cpp
    LIBRARIES parvellgui parvellnetworktestutil parvellsocketapitestutil)

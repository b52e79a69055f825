# The sync folder on real parts: its engine runs against the test server, its watcher on inotify.
parvell_add_test(testfolder SOURCES ${CMAKE_CURRENT_LIST_DIR}/testfolder.cpp
    LIBRARIES parvellgui parvellnetworktestutil libdrasnel)
# A folder of the placeholder-attribute mode, with our FUSE helper beside the test.
add_dependencies(testfolder Parvellsync_vfs_drasnel drasnel)

# The dialog of a failed download on demand, also from a program's open on a real mount of our
# FUSE helper (found beside the test).
parvell_add_test(testvfsdownloaderrordialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/testvfsdownloaderrordialog.cpp
    LIBRARIES parvellsocketapitestutil)
add_dependencies(testvfsdownloaderrordialog Parvellsync_vfs_drasnel drasnel)

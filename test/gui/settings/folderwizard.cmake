# The folder wizard against the test server; virtual files through the suffix plug-in.
parvell_add_test(testfolderwizard SOURCES ${CMAKE_CURRENT_LIST_DIR}/testfolderwizard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folderfixture.h
    LIBRARIES parvellgui parvellnetworktestutil)
add_dependencies(testfolderwizard Parvellsync_vfs_suffix)

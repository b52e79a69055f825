# The file-manager socket, through a real Unix socket in the test's runtime folder.
parvell_add_test(testsocketapi SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsocketapi.cpp
    LIBRARIES parvellsocketapitestutil)

# The folder manager with real folders on the test server and a client of its socket, for the
# socket tests below.
add_library(parvellsocketapitestutil STATIC ${CMAKE_CURRENT_LIST_DIR}/socketapitestutil.h
    ${CMAKE_CURRENT_LIST_DIR}/socketapitestutil.cpp)
target_link_libraries(parvellsocketapitestutil PUBLIC parvellgui parvellnetworktestutil parvelltestsupport parvellfusemounts
    Qt6::Test)
target_include_directories(parvellsocketapitestutil PUBLIC ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_CURRENT_LIST_DIR}/../accounts)

# File status over the socket: path resolution, the echo, pushes to interested clients, VERSION.
parvell_add_test(testsocketapistatus SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsocketapistatus.cpp
    LIBRARIES parvellsocketapitestutil)
add_dependencies(testsocketapistatus Parvellsync_vfs_suffix Parvellsync_vfs_xattr)

# The file commands: shares, links, pin states, deletions, moves and locks, against the test server.
parvell_add_test(testsocketapicommands SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsocketapicommands.cpp
    LIBRARIES parvellsocketapitestutil parvelle2eefoldertestutil)
add_dependencies(testsocketapicommands Parvellsync_vfs_suffix)

# On-demand downloads over the socket, with our FUSE helper on a real mount (found beside the test).
parvell_add_test(testsocketapihydration SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsocketapihydration.cpp
    LIBRARIES parvellsocketapitestutil parvelle2eefoldertestutil libdrasnel)
add_dependencies(testsocketapihydration Parvellsync_vfs_drasnel drasnel)

# The context menu: the strings, and the entries over crafted journal records, locks and shares.
parvell_add_test(testsocketapimenu SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsocketapimenu.cpp
    LIBRARIES parvellsocketapitestutil)
add_dependencies(testsocketapimenu Parvellsync_vfs_suffix)

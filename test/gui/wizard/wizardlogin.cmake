# The account wizard's login and its end against the test server on loopback, with a real
# keychain: what is stored, when, and what a failure takes away again.
foreach(name testaccountwizardauth testaccountwizardsync)
    parvell_add_test(${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${CMAKE_CURRENT_LIST_DIR}/wizardsession.h
        LIBRARIES parvellgui parvellnetworktestutil Qt6::DBus)
endforeach()
# The sync options offer virtual files through the suffix plug-in, found beside the test.
add_dependencies(testaccountwizardsync Parvellsync_vfs_suffix)

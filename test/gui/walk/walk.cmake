# Every window reached as a user reaches it and each of its controls clicked once, against the
# sample account of the pictures; what the user reaches from the tray runs on an X server, in a
# process of its own per window. About a minute alone; the time-out leaves room for a loaded
# machine and the sanitizer build, which run it several times slower.
parvell_add_test(testwindowwalk SOURCES ${CMAKE_CURRENT_LIST_DIR}/testwindowwalk.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windowwalker.h ${CMAKE_CURRENT_LIST_DIR}/windowwalker.cpp
    LIBRARIES parvellsampleaccount parvellsocketapitestutil parvellsearchplugin parvellsearch parvellfusemounts Qt6::Quick
    Qt6::Widgets
    TIMEOUT 900)
target_include_directories(testwindowwalk PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tray)
# A failed download on demand shows on a real mount of our FUSE helper, found beside the test.
add_dependencies(testwindowwalk Parvellsync_vfs_drasnel drasnel)
parvell_test_draws_on_x(testwindowwalk)

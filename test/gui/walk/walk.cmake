# Every window reached as a user reaches it and each of its controls clicked once, against the
# sample account of the pictures.
parvell_add_test(testwindowwalk SOURCES ${CMAKE_CURRENT_LIST_DIR}/testwindowwalk.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windowwalker.h ${CMAKE_CURRENT_LIST_DIR}/windowwalker.cpp
    LIBRARIES parvellsampleaccount parvellsearchplugin parvellsearch Qt6::Quick Qt6::Widgets TIMEOUT 300)
target_include_directories(testwindowwalk PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tray)

# The file-manager socket, through a real Unix socket in the test's runtime folder.
parvell_add_test(testsocketapi SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsocketapi.cpp LIBRARIES parvellgui)

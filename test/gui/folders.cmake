# Sync folders: stored definitions, the run log and the lock watcher.
parvell_add_test(testfolderdefinition SOURCES ${CMAKE_CURRENT_LIST_DIR}/testfolderdefinition.cpp
    LIBRARIES parvellgui)
parvell_add_test(testsyncrunfilelog SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsyncrunfilelog.cpp
    LIBRARIES parvellgui)
parvell_add_test(testlockwatcher SOURCES ${CMAKE_CURRENT_LIST_DIR}/testlockwatcher.cpp LIBRARIES parvellgui)

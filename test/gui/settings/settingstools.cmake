# The ignore-pattern table and editor against real exclude files and a folder of the manager.
parvell_add_test(testignorelist SOURCES ${CMAKE_CURRENT_LIST_DIR}/testignorelist.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
target_include_directories(testignorelist PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../accounts)
# The log window with the process's own logger, each case in a process of its own.
parvell_add_test(testlogbrowser SOURCES ${CMAKE_CURRENT_LIST_DIR}/testlogbrowser.cpp LIBRARIES parvellgui)

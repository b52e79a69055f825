# The sync status summary of one account, over real folders of the folder manager.
parvell_add_test(testsyncstatussummary SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsyncstatussummary.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
target_include_directories(testsyncstatussummary PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../accounts)

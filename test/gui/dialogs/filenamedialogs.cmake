# The dialogs that repair a file name, driven through their widgets against the test server and
# on real files: a name the system or the server refuses, and a case clash.
foreach(test testinvalidfilenamedialog testcaseclashfilenamedialog)
    parvell_add_test(${test} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${test}.cpp
        ${CMAKE_CURRENT_LIST_DIR}/filenamedialogtestutil.h LIBRARIES parvellgui parvellnetworktestutil)
    target_include_directories(${test} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tray)
endforeach()

# The dialog that makes a new local folder: proposals, refused names, failures.
parvell_add_test(testfoldercreationdialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/testfoldercreationdialog.cpp
    LIBRARIES parvellgui)

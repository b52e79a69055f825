# Dialogs that repair a file name: one the system or the server refuses, and a name that clashes
# with another in letter case only. The forms are built by uic from the .ui files beside them.
set_property(TARGET parvellgui PROPERTY AUTOUIC ON)
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/filenamecheck.h ${CMAKE_CURRENT_LIST_DIR}/filenamecheck.cpp
    ${CMAKE_CURRENT_LIST_DIR}/invalidfilenamedialog.h ${CMAKE_CURRENT_LIST_DIR}/invalidfilenamedialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/invalidfilenamedialog.ui
    ${CMAKE_CURRENT_LIST_DIR}/caseclashfilenamedialog.h ${CMAKE_CURRENT_LIST_DIR}/caseclashfilenamedialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/caseclashfilenamedialog.ui
)

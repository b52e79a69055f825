# The folder tree of an account page: its model (sync folders, their remote sub-folders with the
# selective-sync check boxes, progress texts), the delegate that draws a folder row and the view.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/folderstatusmodel.h ${CMAKE_CURRENT_LIST_DIR}/folderstatusmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folderstatusdelegate.h ${CMAKE_CURRENT_LIST_DIR}/folderstatusdelegate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folderstatusview.h ${CMAKE_CURRENT_LIST_DIR}/folderstatusview.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# Selective sync: the tree of a remote folder's sub-folders with check boxes that yields the
# block list and the size to sync, and the dialog around it.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/selectivesyncwidget.h ${CMAKE_CURRENT_LIST_DIR}/selectivesyncwidget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/selectivesyncdialog.h ${CMAKE_CURRENT_LIST_DIR}/selectivesyncdialog.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

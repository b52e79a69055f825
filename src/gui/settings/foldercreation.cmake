# The dialog that makes a new local folder inside a sync folder.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/foldercreationdialog.h ${CMAKE_CURRENT_LIST_DIR}/foldercreationdialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/foldercreationdialog.ui
)
# The settings forms are Designer files, compiled when the library is built.
set_property(TARGET parvellgui PROPERTY AUTOUIC ON)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

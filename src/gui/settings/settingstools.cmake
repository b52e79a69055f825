# The settings window's tools: the ignore-pattern editor with its pattern table and the log window.
set_property(TARGET parvellgui PROPERTY AUTOUIC ON)
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ignorelisttablewidget.h ${CMAKE_CURRENT_LIST_DIR}/ignorelisttablewidget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ignorelisttablewidget.ui
    ${CMAKE_CURRENT_LIST_DIR}/ignorelisteditor.h ${CMAKE_CURRENT_LIST_DIR}/ignorelisteditor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ignorelisteditor.ui
    ${CMAKE_CURRENT_LIST_DIR}/logbrowser.h ${CMAKE_CURRENT_LIST_DIR}/logbrowser.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

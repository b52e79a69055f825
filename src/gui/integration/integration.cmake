# The server-declared file actions: their model and the window that lists them.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/fileactionsmodel.h ${CMAKE_CURRENT_LIST_DIR}/fileactionsmodel.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
qt_add_resources(parvellgui "fileactionsqml"
    PREFIX "/qml"
    BASE ${PROJECT_SOURCE_DIR}
    FILES ${CMAKE_CURRENT_LIST_DIR}/FileActionsWindow.qml)
# The desktop entry that makes the desktop hand the program's own links to it.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/example.parvell.Parvell.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# Showing a file in the desktop's default file manager, found through xdg-mime and its
# desktop entry.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/desktopentry.h ${CMAKE_CURRENT_LIST_DIR}/desktopentry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/showinfilemanager.h ${CMAKE_CURRENT_LIST_DIR}/showinfilemanager.cpp
)

# The account wizard's entry and the window in which an account whose login expired logs in
# again in the browser.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/browserreauthcontroller.h ${CMAKE_CURRENT_LIST_DIR}/browserreauthcontroller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/browserreauthwindow.h ${CMAKE_CURRENT_LIST_DIR}/browserreauthwindow.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
qt_add_resources(parvellgui "browserreauthqml"
    PREFIX "/qml"
    BASE ${PROJECT_SOURCE_DIR}
    FILES ${CMAKE_CURRENT_LIST_DIR}/qml/BrowserReAuthWindow.qml)

# The account wizard's entry (one wizard at a time, its window in the tray's engine) and the
# controller and window in which an account whose login expired logs in again in the browser.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/quenmarksetupwizard.h ${CMAKE_CURRENT_LIST_DIR}/quenmarksetupwizard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/browserreauthcontroller.h ${CMAKE_CURRENT_LIST_DIR}/browserreauthcontroller.cpp
)
qt_add_resources(parvellgui "browserreauthqml"
    PREFIX "/qml"
    BASE ${PROJECT_SOURCE_DIR}
    FILES ${CMAKE_CURRENT_LIST_DIR}/qml/BrowserReAuthWindow.qml)

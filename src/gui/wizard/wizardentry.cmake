# The account wizard's entry (one wizard at a time, its window in the tray's engine), and the QML
# of the window in which an account whose login expired logs in again in the browser, made of
# the wizard's controls.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/quenmarksetupwizard.h ${CMAKE_CURRENT_LIST_DIR}/quenmarksetupwizard.cpp
)
qt_add_resources(parvellgui "browserreauthqml"
    PREFIX "/qml"
    BASE ${PROJECT_SOURCE_DIR}
    FILES ${CMAKE_CURRENT_LIST_DIR}/qml/BrowserReAuthWindow.qml)

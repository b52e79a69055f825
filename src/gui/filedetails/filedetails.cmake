# The file-details window: the file's header texts, its activities and tags, and the QML of
# the window with its activity tab and the tab that loads the share views.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/fileactivitylistmodel.h ${CMAKE_CURRENT_LIST_DIR}/fileactivitylistmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filetagmodel.h ${CMAKE_CURRENT_LIST_DIR}/filetagmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filedetails.h ${CMAKE_CURRENT_LIST_DIR}/filedetails.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filedetailsqmltypes.h ${CMAKE_CURRENT_LIST_DIR}/filedetailsqmltypes.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
qt_add_resources(parvellgui "filedetailsqml"
    PREFIX "/qml"
    BASE ${PROJECT_SOURCE_DIR}
    FILES
        ${CMAKE_CURRENT_LIST_DIR}/FileDetailsWindow.qml
        ${CMAKE_CURRENT_LIST_DIR}/FileDetailsView.qml
        ${CMAKE_CURRENT_LIST_DIR}/FileDetailsPage.qml
        ${CMAKE_CURRENT_LIST_DIR}/FileActivityView.qml
        ${CMAKE_CURRENT_LIST_DIR}/FileTag.qml
        ${CMAKE_CURRENT_LIST_DIR}/BWTabButton.qml)

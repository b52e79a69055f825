# What the activities window shows about one account's sync.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/syncstatussummary.h ${CMAKE_CURRENT_LIST_DIR}/syncstatussummary.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The view of a summary, above an account's activities.
qt_add_resources(parvellgui "syncstatusqml"
    PREFIX "/qml"
    BASE ${PROJECT_SOURCE_DIR}
    FILES ${PROJECT_SOURCE_DIR}/src/gui/activity/qml/SyncStatus.qml)

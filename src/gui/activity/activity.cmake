# The activity lists of the tray: the record, the list model of one account and its sorted view.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/activity.h ${CMAKE_CURRENT_LIST_DIR}/activity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/activityrows.h ${CMAKE_CURRENT_LIST_DIR}/activityrows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/activitylistmodel.h ${CMAKE_CURRENT_LIST_DIR}/activitylistmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sortedactivitylistmodel.h ${CMAKE_CURRENT_LIST_DIR}/sortedactivitylistmodel.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# Server notifications of the tray: fetching them, their actions and chat replies.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/pathsegment.h
    ${CMAKE_CURRENT_LIST_DIR}/notificationhandler.h ${CMAKE_CURRENT_LIST_DIR}/notificationhandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/notificationconfirmjob.h ${CMAKE_CURRENT_LIST_DIR}/notificationconfirmjob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/varloreply.h ${CMAKE_CURRENT_LIST_DIR}/varloreply.cpp
)

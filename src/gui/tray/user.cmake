# The tray's users: one per account with its activity list and notification refresh, and the
# model that lists them.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/filenamemimetypes.h ${CMAKE_CURRENT_LIST_DIR}/filenamemimetypes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trayfolderinfo.h
    ${CMAKE_CURRENT_LIST_DIR}/user.h ${CMAKE_CURRENT_LIST_DIR}/user.cpp
    ${CMAKE_CURRENT_LIST_DIR}/usermodel.h ${CMAKE_CURRENT_LIST_DIR}/usermodel.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

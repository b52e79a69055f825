# The tray's icons: theme SVGs in any colour, the QML image providers (avatars, server and
# file-type icons, recoloured theme icons), the native menu's icons, the server apps model and
# the profile page menu.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/iconutils.h ${CMAKE_CURRENT_LIST_DIR}/iconutils.cpp
    ${CMAKE_CURRENT_LIST_DIR}/svgimageprovider.h ${CMAKE_CURRENT_LIST_DIR}/svgimageprovider.cpp
    ${CMAKE_CURRENT_LIST_DIR}/guiimagetask.h ${CMAKE_CURRENT_LIST_DIR}/guiimagetask.cpp
    ${CMAKE_CURRENT_LIST_DIR}/imageprovider.h ${CMAKE_CURRENT_LIST_DIR}/imageprovider.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trayimageprovider.h ${CMAKE_CURRENT_LIST_DIR}/trayimageprovider.cpp
    ${CMAKE_CURRENT_LIST_DIR}/traymenuicons.h ${CMAKE_CURRENT_LIST_DIR}/traymenuicons.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trayaccountappsmodel.h ${CMAKE_CURRENT_LIST_DIR}/trayaccountappsmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/profilepagemenu.h ${CMAKE_CURRENT_LIST_DIR}/profilepagemenu.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(parvellgui PUBLIC Qt6::Svg)

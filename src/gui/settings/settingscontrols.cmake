# The settings window's own controls: the navigation entries, the on/off switch and the metrics
# every settings page is polished with.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/toolbuttonaction.h ${CMAKE_CURRENT_LIST_DIR}/toolbuttonaction.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settingsswitch.h ${CMAKE_CURRENT_LIST_DIR}/settingsswitch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settingsstyle.h ${CMAKE_CURRENT_LIST_DIR}/settingsstyle.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

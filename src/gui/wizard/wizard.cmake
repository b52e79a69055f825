# The account wizard: its controller (one object per run of the wizard) and the window in which
# the user logs in again.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/accountwizardcontroller.h ${CMAKE_CURRENT_LIST_DIR}/accountwizardcontroller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accountwizardcontrollerauth.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accountwizardcontrollersync.cpp
    ${CMAKE_CURRENT_LIST_DIR}/browserreauthwindow.h ${CMAKE_CURRENT_LIST_DIR}/browserreauthwindow.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

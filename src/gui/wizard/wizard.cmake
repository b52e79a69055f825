# The account wizard: its controller (one object per run of the wizard).
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/accountwizardcontroller.h ${CMAKE_CURRENT_LIST_DIR}/accountwizardcontroller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accountwizardcontrollerauth.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accountwizardcontrollersync.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# The wizard's QML controls and styled window, in a real engine.
parvell_add_test(testwizardcontrols SOURCES ${CMAKE_CURRENT_LIST_DIR}/testwizardcontrols.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wizardqmltestutil.h LIBRARIES parvellgui)
target_include_directories(testwizardcontrols PRIVATE ${CMAKE_CURRENT_LIST_DIR})

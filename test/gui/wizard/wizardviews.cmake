# The wizard's QML controls and styled window, in a real engine.
parvell_add_test(testwizardcontrols SOURCES ${CMAKE_CURRENT_LIST_DIR}/testwizardcontrols.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wizardqmltestutil.h LIBRARIES parvellgui)
parvell_test_draws_windows(testwizardcontrols)
target_include_directories(testwizardcontrols PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# The account wizard's window, pages and dialogs against a real controller; it waits for the
# layouts of a window through Qt's QML test library.
find_package(Qt6 REQUIRED COMPONENTS QuickTest)
parvell_add_test(testwizardwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/testwizardwindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wizardqmltestutil.h LIBRARIES parvellgui parvellnetworktestutil Qt6::QuickTest)
parvell_test_draws_windows(testwizardwindow)
target_include_directories(testwizardwindow PRIVATE ${CMAKE_CURRENT_LIST_DIR})

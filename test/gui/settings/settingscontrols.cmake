# The settings window's navigation entries, on/off switch and page metrics.
parvell_add_test(testsettingscontrols SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsettingscontrols.cpp LIBRARIES parvellgui)

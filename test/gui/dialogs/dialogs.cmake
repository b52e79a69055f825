# The file and conflict dialogs and the helpers they share, on real files and widgets.
parvell_add_test(testguiutility SOURCES ${CMAKE_CURRENT_LIST_DIR}/testguiutility.cpp LIBRARIES parvellgui)
target_compile_definitions(testguiutility PRIVATE
    TEST_VFS_PLUGIN_DIR="${CMAKE_BINARY_DIR}/test/common/vfsplugins")
add_dependencies(testguiutility parvelltestvfsplugins)
parvell_add_test(testconflictsolver SOURCES ${CMAKE_CURRENT_LIST_DIR}/testconflictsolver.cpp ${CMAKE_CURRENT_LIST_DIR}/conflictfiles.h LIBRARIES parvellgui)
parvell_add_test(testconflictdialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/testconflictdialog.cpp ${CMAKE_CURRENT_LIST_DIR}/conflictfiles.h LIBRARIES parvellgui)
# The model and window of all conflicts, in the tray's engine, on a folder of a test account.
parvell_add_test(testsyncconflictsmodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsyncconflictsmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/conflictfiles.h LIBRARIES parvellgui parvellnetworktestutil)
parvell_test_draws_windows(testsyncconflictsmodel)
target_include_directories(testsyncconflictsmodel PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tray)
# The tooltip of a tree view's row kept in step with the row's data.
parvell_add_test(testtooltipupdater SOURCES ${CMAKE_CURRENT_LIST_DIR}/testtooltipupdater.cpp LIBRARIES parvellgui)

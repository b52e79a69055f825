# The file and conflict dialogs and the helpers they share, on real files and widgets.
parvell_add_test(testguiutility SOURCES ${CMAKE_CURRENT_LIST_DIR}/testguiutility.cpp LIBRARIES parvellgui)
target_compile_definitions(testguiutility PRIVATE
    TEST_VFS_PLUGIN_DIR="${CMAKE_BINARY_DIR}/test/common/vfsplugins")
add_dependencies(testguiutility parvelltestvfsplugins)
parvell_add_test(testconflictsolver SOURCES ${CMAKE_CURRENT_LIST_DIR}/testconflictsolver.cpp LIBRARIES parvellgui)
parvell_add_test(testconflictdialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/testconflictdialog.cpp LIBRARIES parvellgui)

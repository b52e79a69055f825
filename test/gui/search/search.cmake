# The unified search: its models against the test server's search providers and sharees, the
# files results opened in a real sync folder, and the compiled module in a QML engine.
parvell_add_test(testunifiedsearchresultslistmodel
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/testunifiedsearchresultslistmodel.cpp
    LIBRARIES parvellsearch parvellnetworktestutil)
target_include_directories(testunifiedsearchresultslistmodel PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tray)
parvell_add_test(testunifiedsearchpeoplemodel
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/testunifiedsearchpeoplemodel.cpp
    LIBRARIES parvellsearch parvellnetworktestutil)
parvell_add_test(testunifiedsearchicons SOURCES ${CMAKE_CURRENT_LIST_DIR}/testunifiedsearchicons.cpp
    LIBRARIES parvellsearch)
parvell_add_test(testsearchmodule SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsearchmodule.cpp
    LIBRARIES parvellsearchplugin parvellsearch parvellnetworktestutil)
target_include_directories(testsearchmodule PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tray)
# The search window as the tray opens it, driven in its engine against the test server.
parvell_add_test(testsearchwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsearchwindow.cpp
    LIBRARIES parvellsearchplugin parvellsearch parvellnetworktestutil Qt6::Quick)
parvell_test_draws_windows(testsearchwindow)
target_include_directories(testsearchwindow PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tray)
# The module's list items and loading placeholders on rows of the test's own.
parvell_add_test(testsearchviews SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsearchviews.cpp
    LIBRARIES parvellsearchplugin parvellsearch Qt6::Quick)
qt_add_resources(testsearchviews "searchviewsdata" PREFIX "/test/search" BASE ${CMAKE_CURRENT_LIST_DIR}/data
    FILES ${CMAKE_CURRENT_LIST_DIR}/data/CompactList.qml ${CMAKE_CURRENT_LIST_DIR}/data/SkeletonRow.qml
          ${CMAKE_CURRENT_LIST_DIR}/data/SkeletonColumn.qml ${CMAKE_CURRENT_LIST_DIR}/data/DetailHeader.qml)

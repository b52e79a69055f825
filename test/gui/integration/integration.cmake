# The server-declared file actions: the model against the test server, the window offscreen.
parvell_add_test(testfileactionsmodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/testfileactionsmodel.cpp
    LIBRARIES parvellgui parvellnetworktestutil Qt6::Quick)
# The program's own links: their checks, the notification of a refusal on a recording service of
# a private bus, and the question before a login link starts the wizard against the test server.
parvell_add_test(testurischemehandler SOURCES ${CMAKE_CURRENT_LIST_DIR}/testurischemehandler.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_test_draws_windows(testurischemehandler)
# The desktop entry the program installs, through xdg-mime and xdg-open of the test's own
# desktop, to the running program on a private bus.
parvell_add_test(testdesktoplinks SOURCES ${CMAKE_CURRENT_LIST_DIR}/testdesktoplinks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../app/parvellprocess.h ${CMAKE_CURRENT_LIST_DIR}/../app/parvellprocess.cpp)
target_include_directories(testdesktoplinks PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../app)
target_compile_definitions(testdesktoplinks PRIVATE PARVELL_PATH="$<TARGET_FILE:parvell>"
    DESKTOP_ENTRY="${PROJECT_SOURCE_DIR}/src/gui/integration/example.parvell.Parvell.desktop")
add_dependencies(testdesktoplinks parvell)
# Showing a file in the default file manager of a desktop of the test's own, one process a row.
parvell_add_test(testshowinfilemanager SOURCES ${CMAKE_CURRENT_LIST_DIR}/testshowinfilemanager.cpp
    LIBRARIES parvellgui)

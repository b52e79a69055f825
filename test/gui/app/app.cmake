# The program's tests. Those that run the real binary find it through PARVELL_PATH.
set(parvell_path "$<TARGET_FILE:parvell>")

# The option table, help, exit codes and the hand-over of a second start, through the binary.
# The time-out holds some thirty instances that start and end, on a loaded machine.
parvell_add_test(testcommandline SOURCES ${CMAKE_CURRENT_LIST_DIR}/testcommandline.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/parvellprocess.h ${CMAKE_CURRENT_LIST_DIR}/parvellprocess.cpp
                 LIBRARIES Qt6::DBus TIMEOUT 240)
target_compile_definitions(testcommandline PRIVATE PARVELL_PATH="${parvell_path}")
add_dependencies(testcommandline parvell)

# Configuration directory move, log options and translations, through the binary. The
# catalogue it looks up is built here, into the build tree's translation folder, which the
# program uses when it runs from the build tree.
find_program(PARVELL_LRELEASE NAMES lrelease lrelease-qt6 HINTS /usr/lib/qt6/bin REQUIRED)
set(test_catalogue ${CMAKE_BINARY_DIR}/src/gui/client_eo.qm)
add_custom_command(OUTPUT ${test_catalogue}
    COMMAND ${PARVELL_LRELEASE} -silent ${CMAKE_CURRENT_LIST_DIR}/data/client_eo.ts -qm ${test_catalogue}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/data/client_eo.ts)
add_custom_target(testcatalogue DEPENDS ${test_catalogue})
parvell_add_test(teststartup SOURCES ${CMAKE_CURRENT_LIST_DIR}/teststartup.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/parvellprocess.h ${CMAKE_CURRENT_LIST_DIR}/parvellprocess.cpp)
target_compile_definitions(teststartup PRIVATE PARVELL_PATH="${parvell_path}")
add_dependencies(teststartup parvell testcatalogue)

# The start-up steps of the application object in the test's own process. The time-out holds
# the waits of the re-login case's child, two minutes at most, beside the other cases.
parvell_add_test(testapplication SOURCES ${CMAKE_CURRENT_LIST_DIR}/testapplication.cpp
                 LIBRARIES parvellgui parvellnetworktestutil parvellsocketapitestutil TIMEOUT 180)
# The virtual file it opens lies in a folder of suffix virtual files.
add_dependencies(testapplication Parvellsync_vfs_suffix)

# Account set-up from the command line: the job in this process and through the real program.
parvell_add_test(testaccountsetup SOURCES ${CMAKE_CURRENT_LIST_DIR}/testaccountsetup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/parvellprocess.h ${CMAKE_CURRENT_LIST_DIR}/parvellprocess.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
target_include_directories(testaccountsetup PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../accounts)
target_compile_definitions(testaccountsetup PRIVATE PARVELL_PATH="${parvell_path}")
add_dependencies(testaccountsetup parvell)

# Edit-locally links through the real program on an X server, against the test server, with the
# app password in a private keychain: one that starts the program, one while its account connects.
parvell_add_test(testeditlocallylinks SOURCES ${CMAKE_CURRENT_LIST_DIR}/testeditlocallylinks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/parvellprocess.h ${CMAKE_CURRENT_LIST_DIR}/parvellprocess.cpp
    LIBRARIES parvellnetworktestutil TIMEOUT 600)
target_compile_definitions(testeditlocallylinks PRIVATE PARVELL_PATH="${parvell_path}")
add_dependencies(testeditlocallylinks parvell)
parvell_test_draws_on_x(testeditlocallylinks)

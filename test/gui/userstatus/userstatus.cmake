# The user-status window's model against the test server, the emoji table, model and history,
# and the window and the emoji picker in the tray's engine.
parvell_add_test(testuserstatusselectormodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/testuserstatusselectormodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fixedclock.h LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testemojimodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/testemojimodel.cpp LIBRARIES parvellgui)
parvell_add_test(testuserstatuswindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/testuserstatuswindow.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
target_include_directories(testuserstatuswindow PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tray)
# The committed emoji table is what its generator makes of the installed Unicode data.
find_program(PYTHON3 python3)
if(PYTHON3)
    set(emojitable ${PROJECT_SOURCE_DIR}/src/gui/userstatus)
    add_test(NAME testemojitablegenerated
        COMMAND sh -c "\"$0\" \"$1/generate_emojitable.py\" | cmp - \"$1/emojitable_data.cpp\"" ${PYTHON3} ${emojitable})
endif()

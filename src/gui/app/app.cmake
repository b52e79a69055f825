# The application: start-up, the command line with its account set-up, the local network
# permission, the helpers every window uses (browser, mail composer, message boxes) and the
# trim that gives a run's freed memory back once the program is idle.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/application.h ${CMAKE_CURRENT_LIST_DIR}/application.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accountsetupcommandlinemanager.h ${CMAKE_CURRENT_LIST_DIR}/accountsetupcommandlinemanager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accountsetupfromcommandlinejob.h ${CMAKE_CURRENT_LIST_DIR}/accountsetupfromcommandlinejob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/localnetworkpermission.h ${CMAKE_CURRENT_LIST_DIR}/localnetworkpermission.cpp
    ${CMAKE_CURRENT_LIST_DIR}/guiutility.h ${CMAKE_CURRENT_LIST_DIR}/guiutility.cpp
    ${CMAKE_CURRENT_LIST_DIR}/idlememorytrimmer.h ${CMAKE_CURRENT_LIST_DIR}/idlememorytrimmer.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

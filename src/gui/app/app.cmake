# The application: start-up, the command line with its account set-up and the program's own
# links ("parvell://open", "parvell://login").
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/application.h ${CMAKE_CURRENT_LIST_DIR}/application.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accountsetupcommandlinemanager.h ${CMAKE_CURRENT_LIST_DIR}/accountsetupcommandlinemanager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accountsetupfromcommandlinejob.h ${CMAKE_CURRENT_LIST_DIR}/accountsetupfromcommandlinejob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/urischemehandler.h ${CMAKE_CURRENT_LIST_DIR}/urischemehandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/editlocallysystray.h ${CMAKE_CURRENT_LIST_DIR}/editlocallysystray.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# The application: start-up and the command line with its account set-up.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/application.h ${CMAKE_CURRENT_LIST_DIR}/application.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accountsetupcommandlinemanager.h ${CMAKE_CURRENT_LIST_DIR}/accountsetupcommandlinemanager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accountsetupfromcommandlinejob.h ${CMAKE_CURRENT_LIST_DIR}/accountsetupfromcommandlinejob.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

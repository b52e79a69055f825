# The file-manager socket the folder manager owns: server, line protocol and its jobs.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/socketapi.h ${CMAKE_CURRENT_LIST_DIR}/socketapi.cpp
    ${CMAKE_CURRENT_LIST_DIR}/socketapimenu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/socketapihydration.cpp
    ${CMAKE_CURRENT_LIST_DIR}/socketapicommands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/socketapijob.h ${CMAKE_CURRENT_LIST_DIR}/socketapijob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/socketlistener.h ${CMAKE_CURRENT_LIST_DIR}/socketlistener.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# What the program has of the account wizard: the window in which the user logs in again.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/browserreauthwindow.h ${CMAKE_CURRENT_LIST_DIR}/browserreauthwindow.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# The program's credentials: the factory for stored credential types, basic authentication with
# a password dialog, app passwords from the browser login flow, and the controller and window in
# which an account whose login expired logs in again in the browser.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/credentialsfactory.h ${CMAKE_CURRENT_LIST_DIR}/credentialsfactory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/httpcredentialsgui.h ${CMAKE_CURRENT_LIST_DIR}/httpcredentialsgui.cpp
    ${CMAKE_CURRENT_LIST_DIR}/webflowcredentials.h ${CMAKE_CURRENT_LIST_DIR}/webflowcredentials.cpp
    ${CMAKE_CURRENT_LIST_DIR}/flow2auth.h ${CMAKE_CURRENT_LIST_DIR}/flow2auth.cpp
    ${CMAKE_CURRENT_LIST_DIR}/browserreauthcontroller.h ${CMAKE_CURRENT_LIST_DIR}/browserreauthcontroller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/browserreauthwindow.h ${CMAKE_CURRENT_LIST_DIR}/browserreauthwindow.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

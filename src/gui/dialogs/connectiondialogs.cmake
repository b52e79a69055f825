# The questions of an account's connection: an untrusted certificate and a proxy that wants
# credentials. The forms are built by uic from the .ui files beside their classes.
set_property(TARGET parvellgui PROPERTY AUTOUIC ON)
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/accountdialogs.h ${CMAKE_CURRENT_LIST_DIR}/accountdialogs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sslerrordialog.h ${CMAKE_CURRENT_LIST_DIR}/sslerrordialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sslerrordialog.ui
    ${CMAKE_CURRENT_LIST_DIR}/ssldialogerrorhandler.h ${CMAKE_CURRENT_LIST_DIR}/ssldialogerrorhandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/proxyauthhandler.h ${CMAKE_CURRENT_LIST_DIR}/proxyauthhandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/proxyauthdialog.h ${CMAKE_CURRENT_LIST_DIR}/proxyauthdialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/proxyauthdialog.ui
    ${CMAKE_CURRENT_LIST_DIR}/authenticationdialog.h ${CMAKE_CURRENT_LIST_DIR}/authenticationdialog.cpp
)

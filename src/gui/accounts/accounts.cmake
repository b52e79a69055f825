# Accounts: the account manager with its settings and legacy import, the connection state of
# each account and the validation of its connection, the terms of service, the remote wipe,
# user information and the server's navigation apps; the questions of an account's encryption
# keys, and what an account calls of the folder manager above it.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/accountmanager.h ${CMAKE_CURRENT_LIST_DIR}/accountmanager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accountstate.h ${CMAKE_CURRENT_LIST_DIR}/accountstate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/connectionvalidator.h ${CMAKE_CURRENT_LIST_DIR}/connectionvalidator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/termsofservicechecker.h ${CMAKE_CURRENT_LIST_DIR}/termsofservicechecker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/legacyaccountselectiondialog.h ${CMAKE_CURRENT_LIST_DIR}/legacyaccountselectiondialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/remotewipe.h ${CMAKE_CURRENT_LIST_DIR}/remotewipe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ocsnavigationappsjob.h ${CMAKE_CURRENT_LIST_DIR}/ocsnavigationappsjob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/userinfo.h ${CMAKE_CURRENT_LIST_DIR}/userinfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/encryptionprompterdialogs.h ${CMAKE_CURRENT_LIST_DIR}/encryptionprompterdialogs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/foldermaninterface.h
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# Credentials of the accounts, the re-login window and the remote wipe.
include(${CMAKE_CURRENT_LIST_DIR}/creds/creds.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/wizard/wizard.cmake)
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/foldermaninterface.h
    ${CMAKE_CURRENT_LIST_DIR}/remotewipe.h ${CMAKE_CURRENT_LIST_DIR}/remotewipe.cpp
)

# Accounts: the account manager with its settings and legacy import, the connection state of
# each account and the validation of its connection, and the questions of its encryption keys.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/accountmanager.h ${CMAKE_CURRENT_LIST_DIR}/accountmanager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accountstate.h ${CMAKE_CURRENT_LIST_DIR}/accountstate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/connectionvalidator.h ${CMAKE_CURRENT_LIST_DIR}/connectionvalidator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/encryptionprompterdialogs.h ${CMAKE_CURRENT_LIST_DIR}/encryptionprompterdialogs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/termsofservicechecker.h ${CMAKE_CURRENT_LIST_DIR}/termsofservicechecker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/legacyaccountselectiondialog.h ${CMAKE_CURRENT_LIST_DIR}/legacyaccountselectiondialog.cpp
)
target_link_libraries(parvellgui PUBLIC Parvellsync Qt6::Widgets)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# User information and the server's navigation apps.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ocsjob.h ${CMAKE_CURRENT_LIST_DIR}/ocsjob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ocsnavigationappsjob.h ${CMAKE_CURRENT_LIST_DIR}/ocsnavigationappsjob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/userinfo.h ${CMAKE_CURRENT_LIST_DIR}/userinfo.cpp
)

# The browser login flow and the browser it opens.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/guiutility.h ${CMAKE_CURRENT_LIST_DIR}/guiutility.cpp
    ${CMAKE_CURRENT_LIST_DIR}/flow2auth.h ${CMAKE_CURRENT_LIST_DIR}/flow2auth.cpp
)

# Account set-up from the command line.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/accountsetupfromcommandlinejob.h ${CMAKE_CURRENT_LIST_DIR}/accountsetupfromcommandlinejob.cpp
)

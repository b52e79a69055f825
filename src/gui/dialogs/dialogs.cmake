# Dialogs: settling a conflict on the local side, as the file manager's menu asks for it, the
# questions of an account's encryption keys, the lock button of a connection and the tooltips
# that follow a row's data.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/conflictsolver.h ${CMAKE_CURRENT_LIST_DIR}/conflictsolver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/encryptionprompterdialogs.h ${CMAKE_CURRENT_LIST_DIR}/encryptionprompterdialogs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sslbutton.h ${CMAKE_CURRENT_LIST_DIR}/sslbutton.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tooltipupdater.h ${CMAKE_CURRENT_LIST_DIR}/tooltipupdater.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

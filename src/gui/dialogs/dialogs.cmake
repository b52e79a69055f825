# Dialogs: settling a conflict on the local side, as the file manager's menu asks for it, and the
# questions of an account's encryption keys; the conflict dialog; a label that elides its text.
# The forms are built by uic from the .ui files beside their classes.
set_property(TARGET parvellgui PROPERTY AUTOUIC ON)
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/conflictsolver.h ${CMAKE_CURRENT_LIST_DIR}/conflictsolver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/encryptionprompterdialogs.h ${CMAKE_CURRENT_LIST_DIR}/encryptionprompterdialogs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/conflictdialog.h ${CMAKE_CURRENT_LIST_DIR}/conflictdialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/conflictdialog.ui
    ${CMAKE_CURRENT_LIST_DIR}/elidedlabel.h ${CMAKE_CURRENT_LIST_DIR}/elidedlabel.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

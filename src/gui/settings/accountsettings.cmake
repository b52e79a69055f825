# The account page of the settings window: connection, quota, the sync folders with their
# actions and selective sync, virtual files and end-to-end encryption.
set_property(TARGET parvellgui PROPERTY AUTOUIC ON)
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/accountsettings.h ${CMAKE_CURRENT_LIST_DIR}/accountsettings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accountsettings.ui ${CMAKE_CURRENT_LIST_DIR}/mnemonicdialog.ui
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

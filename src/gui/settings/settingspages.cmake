# The pages of the settings window: General, Advanced and Info, the legal notice and the network
# page of an account. The forms are built by uic from the .ui
# files beside their classes.
set_property(TARGET parvellgui PROPERTY AUTOUIC ON)
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/networksettings.h ${CMAKE_CURRENT_LIST_DIR}/networksettings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/networksettings.ui
    ${CMAKE_CURRENT_LIST_DIR}/generalsettings.h ${CMAKE_CURRENT_LIST_DIR}/generalsettings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/generalsettings.ui
    ${CMAKE_CURRENT_LIST_DIR}/infosettings.h ${CMAKE_CURRENT_LIST_DIR}/infosettings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/infosettings.ui
    ${CMAKE_CURRENT_LIST_DIR}/legalnotice.h ${CMAKE_CURRENT_LIST_DIR}/legalnotice.cpp
    ${CMAKE_CURRENT_LIST_DIR}/legalnotice.ui
    ${CMAKE_CURRENT_LIST_DIR}/advancedsettings.h ${CMAKE_CURRENT_LIST_DIR}/advancedsettings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/advancedsettings.ui
)

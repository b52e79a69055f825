# The folder wizard, which adds a sync connection to an account: local folder, remote folder
# (listed, typed or made on the server) and the sub-folders to leave out or virtual files.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/folderwizard.h ${CMAKE_CURRENT_LIST_DIR}/folderwizard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/formatwarningswizardpage.h ${CMAKE_CURRENT_LIST_DIR}/formatwarningswizardpage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folderwizardlocalpath.h ${CMAKE_CURRENT_LIST_DIR}/folderwizardlocalpath.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folderwizardsourcepage.ui
    ${CMAKE_CURRENT_LIST_DIR}/folderwizardremotepath.h ${CMAKE_CURRENT_LIST_DIR}/folderwizardremotepath.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folderwizardtargetpage.ui
    ${CMAKE_CURRENT_LIST_DIR}/folderwizardselectivesync.h ${CMAKE_CURRENT_LIST_DIR}/folderwizardselectivesync.cpp
)
set_property(TARGET parvellgui PROPERTY AUTOUIC ON)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

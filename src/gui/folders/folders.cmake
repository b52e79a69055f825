# Sync folders: each folder (one local tree kept in sync with one remote folder, its runs and its
# settings entry), their stored definitions, the folder manager, each folder's run log and the
# watch on locked files and on the local tree, and the trim that gives a run's freed memory back
# once the program is idle; settling a conflict on the local side, as the file manager's menu and
# the conflict dialog ask for it.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/folder.h ${CMAKE_CURRENT_LIST_DIR}/folder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folderdefinition.h ${CMAKE_CURRENT_LIST_DIR}/folderdefinition.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folderman.h ${CMAKE_CURRENT_LIST_DIR}/folderman.cpp
    ${CMAKE_CURRENT_LIST_DIR}/syncrunfilelog.h ${CMAKE_CURRENT_LIST_DIR}/syncrunfilelog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lockwatcher.h ${CMAKE_CURRENT_LIST_DIR}/lockwatcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folderwatcher.h ${CMAKE_CURRENT_LIST_DIR}/folderwatcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folderwatcher_linux.h ${CMAKE_CURRENT_LIST_DIR}/folderwatcher_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/idlememorytrimmer.h ${CMAKE_CURRENT_LIST_DIR}/idlememorytrimmer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/conflictsolver.h ${CMAKE_CURRENT_LIST_DIR}/conflictsolver.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# The system exclude list, found in <prefix>/etc/Parvell once installed. The build tree has none,
# so that the tests of the list's look-up see only what they set up; tools/run.sh seeds the user's
# list from it instead.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/sync-exclude.lst DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/Parvell)

# Sync folders: their stored definitions, the folder manager, each folder's run log and the
# watch on locked files and on the local tree.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/folderdefinition.h ${CMAKE_CURRENT_LIST_DIR}/folderdefinition.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folderman.h ${CMAKE_CURRENT_LIST_DIR}/folderman.cpp
    ${CMAKE_CURRENT_LIST_DIR}/syncrunfilelog.h ${CMAKE_CURRENT_LIST_DIR}/syncrunfilelog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lockwatcher.h ${CMAKE_CURRENT_LIST_DIR}/lockwatcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folderwatcher.h ${CMAKE_CURRENT_LIST_DIR}/folderwatcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folderwatcher_linux.h ${CMAKE_CURRENT_LIST_DIR}/folderwatcher_linux.cpp
)

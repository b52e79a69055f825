# The sync folder: one local tree kept in sync with one remote folder, its runs and its settings entry.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/folder.h ${CMAKE_CURRENT_LIST_DIR}/folder.cpp
)

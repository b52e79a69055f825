# Settling a conflict on the local side, as the file manager's menu asks for it.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/conflictsolver.h ${CMAKE_CURRENT_LIST_DIR}/conflictsolver.cpp
)

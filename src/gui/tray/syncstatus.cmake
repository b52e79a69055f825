# What the activities window shows about one account's sync.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/syncstatussummary.h ${CMAKE_CURRENT_LIST_DIR}/syncstatussummary.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

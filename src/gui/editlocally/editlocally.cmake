# Edit locally: links from the server's web interface that open the synced local copy of a file.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/editlocallytray.h
    ${CMAKE_CURRENT_LIST_DIR}/editlocallymanager.h ${CMAKE_CURRENT_LIST_DIR}/editlocallymanager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/editlocallyverificationjob.h ${CMAKE_CURRENT_LIST_DIR}/editlocallyverificationjob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/editlocallyjob.h ${CMAKE_CURRENT_LIST_DIR}/editlocallyjob.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

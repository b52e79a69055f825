# The in-process test server and the helpers that give accounts on it, for trees built without
# the tests (fuzz targets, benchmarks); included from the directory that needs them.
if(NOT TARGET parvelltestserver)
    add_subdirectory(${PROJECT_SOURCE_DIR}/test/server ${CMAKE_CURRENT_BINARY_DIR}/testserver)
endif()
if(NOT TARGET parvellnetworktestutil)
    add_library(parvellnetworktestutil STATIC
        ${CMAKE_CURRENT_LIST_DIR}/networktestutil.h ${CMAKE_CURRENT_LIST_DIR}/networktestutil.cpp)
    target_link_libraries(parvellnetworktestutil PUBLIC Parvellsync parvelltestserver)
    target_include_directories(parvellnetworktestutil PUBLIC ${CMAKE_CURRENT_LIST_DIR})
endif()

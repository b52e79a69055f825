# The unified search: its results and people models with their requests and icon sources, in
# the QML module "brackwind.desktopclient.search", compiled ahead of time and linked into the
# program as a static plug-in (the search views come into this module too).
qt_add_library(parvellsearch STATIC)
qt_add_qml_module(parvellsearch
    URI brackwind.desktopclient.search
    VERSION 254.0
    RESOURCE_PREFIX /qt-project.org/imports
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/unifiedsearchresultslistmodel.h
        ${CMAKE_CURRENT_LIST_DIR}/unifiedsearchresultslistmodel.cpp
        ${CMAKE_CURRENT_LIST_DIR}/unifiedsearchrequests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/unifiedsearchoperations.cpp
        ${CMAKE_CURRENT_LIST_DIR}/unifiedsearchpeoplemodel.h
        ${CMAKE_CURRENT_LIST_DIR}/unifiedsearchpeoplemodel.cpp
        ${CMAKE_CURRENT_LIST_DIR}/unifiedsearchicons.h
        ${CMAKE_CURRENT_LIST_DIR}/unifiedsearchicons.cpp)
target_link_libraries(parvellsearch PUBLIC parvellgui Qt6::Qml)
target_include_directories(parvellsearch PUBLIC ${CMAKE_CURRENT_LIST_DIR})

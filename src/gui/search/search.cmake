# The unified search: its results and people models with their requests and icon sources, and
# the search window's views, in the QML module "brackwind.desktopclient.search", compiled ahead
# of time and linked into the program as a static plug-in.
set(PARVELL_SEARCH_QML_FILES
    SearchWindow.qml
    UnifiedSearchInputContainer.qml
    UnifiedSearchResultDelegate.qml UnifiedSearchResultItem.qml
    UnifiedSearchFilterBar.qml UnifiedSearchCustomDateRangeDialog.qml
    UnifiedSearchPeoplePopup.qml UnifiedSearchPeopleDelegate.qml
    UnifiedSearchDetailHeader.qml UnifiedSearchPlaceholderView.qml UnifiedSearchResultNothingFound.qml
    UnifiedSearchResultItemSkeleton.qml
    UnifiedSearchResultItemSkeletonContainer.qml UnifiedSearchResultItemSkeletonGradientRectangle.qml
    UnifiedSearchResultListItem.qml UnifiedSearchResultFetchMoreTrigger.qml UnifiedSearchResultSectionItem.qml)
list(TRANSFORM PARVELL_SEARCH_QML_FILES PREPEND ${CMAKE_CURRENT_LIST_DIR}/qml/)
foreach(file IN LISTS PARVELL_SEARCH_QML_FILES)
    get_filename_component(name ${file} NAME)
    set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${name})
endforeach()

qt_add_library(parvellsearch STATIC)
qt_add_qml_module(parvellsearch
    URI brackwind.desktopclient.search
    VERSION 254.0
    RESOURCE_PREFIX /qt/qml
    # Outside every import path: the program reads the module from its resources only.
    OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/searchqml/brackwind/desktopclient/search
    # The views import the program's folders from its resources, which the linter cannot see.
    NO_LINT
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/unifiedsearchresultslistmodel.h
        ${CMAKE_CURRENT_LIST_DIR}/unifiedsearchresultslistmodel.cpp
        ${CMAKE_CURRENT_LIST_DIR}/unifiedsearchrequests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/unifiedsearchoperations.cpp
        ${CMAKE_CURRENT_LIST_DIR}/unifiedsearchpeoplemodel.h
        ${CMAKE_CURRENT_LIST_DIR}/unifiedsearchpeoplemodel.cpp
        ${CMAKE_CURRENT_LIST_DIR}/unifiedsearchicons.h
        ${CMAKE_CURRENT_LIST_DIR}/unifiedsearchicons.cpp
    QML_FILES ${PARVELL_SEARCH_QML_FILES})
target_link_libraries(parvellsearch PUBLIC parvellgui Qt6::Qml Qt6::Quick)
target_include_directories(parvellsearch PUBLIC ${CMAKE_CURRENT_LIST_DIR})

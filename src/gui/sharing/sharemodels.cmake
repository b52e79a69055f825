# Sharing through the files-sharing app: its requests, the share objects and the share manager,
# and the models and views of the sharing tab of the file-details window. The password form is
# built by uic from the .ui file beside its class.
set_property(TARGET parvellgui PROPERTY AUTOUIC ON)
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ocssharejob.h ${CMAKE_CURRENT_LIST_DIR}/ocssharejob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ocsshareejob.h ${CMAKE_CURRENT_LIST_DIR}/ocsshareejob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sharee.h ${CMAKE_CURRENT_LIST_DIR}/sharee.cpp
    ${CMAKE_CURRENT_LIST_DIR}/share.h ${CMAKE_CURRENT_LIST_DIR}/share.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linkshare.h ${CMAKE_CURRENT_LIST_DIR}/linkshare.cpp
    ${CMAKE_CURRENT_LIST_DIR}/usergroupshare.h ${CMAKE_CURRENT_LIST_DIR}/usergroupshare.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sharemanager.h ${CMAKE_CURRENT_LIST_DIR}/sharemanager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sharemodel.h ${CMAKE_CURRENT_LIST_DIR}/sharemodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sortedsharemodel.h ${CMAKE_CURRENT_LIST_DIR}/sortedsharemodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shareemodel.h ${CMAKE_CURRENT_LIST_DIR}/shareemodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datefieldbackend.h ${CMAKE_CURRENT_LIST_DIR}/datefieldbackend.cpp
    ${CMAKE_CURRENT_LIST_DIR}/passwordinputdialog.h ${CMAKE_CURRENT_LIST_DIR}/passwordinputdialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/passwordinputdialog.ui
    ${CMAKE_CURRENT_LIST_DIR}/shareqmltypes.h ${CMAKE_CURRENT_LIST_DIR}/shareqmltypes.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(parvellgui PRIVATE OpenSSL::Crypto)
# The views of the sharing tab, found beside the file-details window's QML.
set(shareviews_qml ShareView ShareDelegate ShareDetailsPage ShareeSearchField ShareeDelegate
    BWInputTextField BWInputDateField BWInputTextArea)
set(shareviews_files)
foreach(view ${shareviews_qml})
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/qml/${view}.qml
        PROPERTIES QT_RESOURCE_ALIAS filedetails/${view}.qml)
    list(APPEND shareviews_files ${CMAKE_CURRENT_LIST_DIR}/qml/${view}.qml)
endforeach()
qt_add_resources(parvellgui "shareviewsqml"
    PREFIX "/qml/src/gui"
    FILES ${shareviews_files})

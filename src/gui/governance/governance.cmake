# Governance labels of files: the requests of the governance app, the list model of one kind
# of labels and the dialog that applies them.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/governance.h
    ${CMAKE_CURRENT_LIST_DIR}/ocsgovernancejob.h ${CMAKE_CURRENT_LIST_DIR}/ocsgovernancejob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/governancenetworkjob.h ${CMAKE_CURRENT_LIST_DIR}/governancenetworkjob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/governancelabeljobs.h ${CMAKE_CURRENT_LIST_DIR}/governancelabeljobs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/governancelabelslistmodel.h ${CMAKE_CURRENT_LIST_DIR}/governancelabelslistmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/governanceqmltypes.h ${CMAKE_CURRENT_LIST_DIR}/governanceqmltypes.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The dialog lies at the top of the GUI's QML folder, where the tray opens it.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/GovernanceLabelsDialog.qml
    PROPERTIES QT_RESOURCE_ALIAS GovernanceLabelsDialog.qml)
qt_add_resources(parvellgui "governanceqml"
    PREFIX "/qml/src/gui"
    FILES ${CMAKE_CURRENT_LIST_DIR}/GovernanceLabelsDialog.qml)

# Unified sharing: the requests of the server's sharing interface, its shares in memory, the
# controller behind the share dialog and the list models the dialog's views read.
set(PARVELL_UNIFIED_SHARING_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/unifiedsharingrequest.h ${CMAKE_CURRENT_LIST_DIR}/unifiedsharingrequest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/unifiedshare.h ${CMAKE_CURRENT_LIST_DIR}/unifiedshare.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sharedetailslistmodel.h ${CMAKE_CURRENT_LIST_DIR}/sharedetailslistmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/permissionmodel.h ${CMAKE_CURRENT_LIST_DIR}/permissionmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/propertymodel.h ${CMAKE_CURRENT_LIST_DIR}/propertymodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recipientmodel.h ${CMAKE_CURRENT_LIST_DIR}/recipientmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sharingcontroller.h ${CMAKE_CURRENT_LIST_DIR}/sharingcontroller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/unifiedsharelistmodel.h ${CMAKE_CURRENT_LIST_DIR}/unifiedsharelistmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recipientsearchmodel.h ${CMAKE_CURRENT_LIST_DIR}/recipientsearchmodel.cpp
)
target_sources(parvellgui PRIVATE ${PARVELL_UNIFIED_SHARING_SOURCES})
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

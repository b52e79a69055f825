# Sharing through the files-sharing app: its requests, the share objects and the share manager,
# and the models and views of the sharing tab of the file-details window.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ocssharejob.h ${CMAKE_CURRENT_LIST_DIR}/ocssharejob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ocsshareejob.h ${CMAKE_CURRENT_LIST_DIR}/ocsshareejob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sharee.h ${CMAKE_CURRENT_LIST_DIR}/sharee.cpp
    ${CMAKE_CURRENT_LIST_DIR}/share.h ${CMAKE_CURRENT_LIST_DIR}/share.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linkshare.h ${CMAKE_CURRENT_LIST_DIR}/linkshare.cpp
    ${CMAKE_CURRENT_LIST_DIR}/usergroupshare.h ${CMAKE_CURRENT_LIST_DIR}/usergroupshare.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sharemanager.h ${CMAKE_CURRENT_LIST_DIR}/sharemanager.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# The assistant: its request job, the task-processing connector and chat client, the models,
# the controller and the window, whose QML loads from the program's resources.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/assistantapijob.h ${CMAKE_CURRENT_LIST_DIR}/assistantapijob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/assistantjson.h ${CMAKE_CURRENT_LIST_DIR}/assistantjson.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ocsassistantconnector.h ${CMAKE_CURRENT_LIST_DIR}/ocsassistantconnector.cpp
    ${CMAKE_CURRENT_LIST_DIR}/assistanttasktypemodel.h ${CMAKE_CURRENT_LIST_DIR}/assistanttasktypemodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/assistanttaskmodel.h ${CMAKE_CURRENT_LIST_DIR}/assistanttaskmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/assistantclient.h ${CMAKE_CURRENT_LIST_DIR}/assistantclient.cpp
    ${CMAKE_CURRENT_LIST_DIR}/assistantconversationmodel.h ${CMAKE_CURRENT_LIST_DIR}/assistantconversationmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/assistantmessagemodel.h ${CMAKE_CURRENT_LIST_DIR}/assistantmessagemodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/assistantmarkdown.h ${CMAKE_CURRENT_LIST_DIR}/assistantmarkdown.cpp
    ${CMAKE_CURRENT_LIST_DIR}/assistantcontroller.h ${CMAKE_CURRENT_LIST_DIR}/assistantcontroller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/assistantwindow.h ${CMAKE_CURRENT_LIST_DIR}/assistantwindow.cpp
)
qt_add_resources(parvellgui "assistantqml"
    PREFIX "/qml"
    BASE ${PROJECT_SOURCE_DIR}
    FILES
        ${CMAKE_CURRENT_LIST_DIR}/qml/AssistantWindow.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/AssistantChatView.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/AssistantConversationPicker.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/AssistantConversationDelegate.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/AssistantMessageList.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/AssistantMessageDelegate.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/AssistantTaskView.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/AssistantTaskList.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/AssistantTaskDelegate.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/AssistantDeleteTaskDialog.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/AssistantTaskTypeSelector.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/AssistantTaskTypeDelegate.qml)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

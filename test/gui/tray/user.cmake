# The tray's users: sync messages from real runs, notifications and their actions, the model.
parvell_add_test(testsyncmessages SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsyncmessages.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
target_include_directories(testsyncmessages PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../accounts)
parvell_add_test(testuser SOURCES ${CMAKE_CURRENT_LIST_DIR}/testuser.cpp LIBRARIES parvellgui parvellnetworktestutil)
target_include_directories(testuser PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../accounts)
parvell_add_test(testusermodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/testusermodel.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
target_include_directories(testusermodel PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../accounts)
# The file types of synced files by their names, as the database gives them.
parvell_add_test(testfilenamemimetypes SOURCES ${CMAKE_CURRENT_LIST_DIR}/testfilenamemimetypes.cpp
    LIBRARIES parvellgui)

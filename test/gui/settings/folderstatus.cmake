# The folder tree of an account page against the test server: listing, selective-sync lists,
# progress texts, the row delegate and the view.
parvell_add_test(testfolderstatusmodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/testfolderstatusmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folderfixture.h
    LIBRARIES parvellgui parvellnetworktestutil)

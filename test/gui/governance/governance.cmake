# Governance labels: the requests, the list model and the dialog against the test server.
parvell_add_test(testgovernancejobs SOURCES ${CMAKE_CURRENT_LIST_DIR}/testgovernancejobs.cpp
    LIBRARIES parvellgui parvellnetworktestutil Qt6::Quick)
parvell_add_test(testgovernancelabelslistmodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/testgovernancelabelslistmodel.cpp
    LIBRARIES parvellgui parvellnetworktestutil Qt6::Quick Qt6::Test)
parvell_test_draws_windows(testgovernancelabelslistmodel)

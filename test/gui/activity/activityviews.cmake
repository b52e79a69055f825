# The views of an activity list in the tray's real engine, over a model with rows of every kind.
parvell_add_test(testactivityviews SOURCES ${CMAKE_CURRENT_LIST_DIR}/testactivityviews.cpp
    LIBRARIES parvellgui parvellnetworktestutil Qt6::Quick)
parvell_test_draws_windows(testactivityviews)

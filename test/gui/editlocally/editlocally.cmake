# Edit locally: links parsed and confirmed with the test server, one job per token; the job
# on a real folder and engine.
parvell_add_test(testeditlocallymanager SOURCES ${CMAKE_CURRENT_LIST_DIR}/testeditlocallymanager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/editlocallytestutil.h LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testeditlocallyjob SOURCES ${CMAKE_CURRENT_LIST_DIR}/testeditlocallyjob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/editlocallytestutil.h LIBRARIES parvellgui parvellnetworktestutil)

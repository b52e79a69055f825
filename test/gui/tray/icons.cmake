# The tray's icons: theme icons in any colour, the QML image providers, the native menu's icons,
# the server apps model and the profile page menu. The theme fixtures join the program's theme
# resources under their own names.
parvell_add_test(testiconutils SOURCES ${CMAKE_CURRENT_LIST_DIR}/testiconutils.cpp LIBRARIES parvellgui)
qt_add_resources(testiconutils "icontheme" PREFIX "/client/theme" BASE ${CMAKE_CURRENT_LIST_DIR}/data/theme
    FILES ${CMAKE_CURRENT_LIST_DIR}/data/theme/probe-root.svg ${CMAKE_CURRENT_LIST_DIR}/data/theme/probe-broken.svg
          ${CMAKE_CURRENT_LIST_DIR}/data/theme/black/probe-dual.svg ${CMAKE_CURRENT_LIST_DIR}/data/theme/black/probe-root.svg
          ${CMAKE_CURRENT_LIST_DIR}/data/theme/white/probe-dual.svg
          ${CMAKE_CURRENT_LIST_DIR}/data/theme/colored/probe-colored.svg)
parvell_add_test(testimageproviders SOURCES ${CMAKE_CURRENT_LIST_DIR}/testimageproviders.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testtraymenuicons SOURCES ${CMAKE_CURRENT_LIST_DIR}/testtraymenuicons.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testtrayaccountappsmodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/testtrayaccountappsmodel.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testprofilepagemenu SOURCES ${CMAKE_CURRENT_LIST_DIR}/testprofilepagemenu.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
# Every theme icon the sources name, against the program's resources.
parvell_add_test(testiconnames SOURCES ${CMAKE_CURRENT_LIST_DIR}/testiconnames.cpp LIBRARIES parvellgui)
target_compile_definitions(testiconnames PRIVATE PARVELL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

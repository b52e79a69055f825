# The tray's native popup menu: a submenu per account and the global entries.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/nativetraymenu.h ${CMAKE_CURRENT_LIST_DIR}/nativetraymenu.cpp
)

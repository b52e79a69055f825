# The dialog of a download on demand that failed, opened by the sync folder. The form is built
# by uic from the .ui file beside its class.
set_property(TARGET parvellgui PROPERTY AUTOUIC ON)
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/vfsdownloaderrordialog.h ${CMAKE_CURRENT_LIST_DIR}/vfsdownloaderrordialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vfsdownloaderrordialog.ui
)

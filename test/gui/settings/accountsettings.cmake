# The account page on real parts: sync folders of a connected account of the in-process test
# server, the keychain of a private session.
parvell_add_test(testaccountsettings SOURCES ${CMAKE_CURRENT_LIST_DIR}/testaccountsettings.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
target_include_directories(testaccountsettings PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../accounts)
# The suffix plug-in, copied into a folder of its own by the test, is its one virtual-file mode.
# The encryption question of a folder with files on demand copies the drasnel plug-in for itself.
add_dependencies(testaccountsettings Parvellsync_vfs_suffix Parvellsync_vfs_drasnel)
target_compile_definitions(testaccountsettings PRIVATE SUFFIX_VFS_PLUGIN="$<TARGET_FILE:Parvellsync_vfs_suffix>"
    DRASNEL_VFS_PLUGIN="$<TARGET_FILE:Parvellsync_vfs_drasnel>")

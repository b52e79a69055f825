# Every dependency comes from a Debian 12 package; a missing one stops configuration and names it.

find_package(PkgConfig QUIET)

macro(parvell_require_package name debian)
    find_package(${name} ${ARGN} QUIET)
    if(NOT ${name}_FOUND)
        message(FATAL_ERROR "${name} not found: install the Debian package '${debian}' (tools/install-deps.sh installs everything)")
    endif()
endmacro()

macro(parvell_require_pkgconfig prefix module debian)
    if(NOT PkgConfig_FOUND)
        message(FATAL_ERROR "pkg-config not found: install the Debian package 'pkg-config'")
    endif()
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
    if(NOT ${prefix}_FOUND)
        message(FATAL_ERROR "${module} not found: install the Debian package '${debian}' (tools/install-deps.sh installs everything)")
    endif()
endmacro()

set(_parvell_qt_modules
    "Core:qt6-base-dev" "Gui:qt6-base-dev" "Widgets:qt6-base-dev" "Network:qt6-base-dev"
    "Sql:qt6-base-dev" "Xml:qt6-base-dev" "DBus:qt6-base-dev" "Concurrent:qt6-base-dev"
    "Test:qt6-base-dev" "OpenGL:libqt6opengl6-dev" "Svg:qt6-svg-dev"
    "Qml:qt6-declarative-dev" "Quick:qt6-declarative-dev" "QuickControls2:qt6-declarative-dev"
    "QuickWidgets:qt6-declarative-dev" "WebSockets:qt6-websockets-dev" "Core5Compat:qt6-5compat-dev")
foreach(entry IN LISTS _parvell_qt_modules)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 module)
    list(GET parts 1 debian)
    find_package(Qt6${module} 6.4 QUIET)
    if(NOT Qt6${module}_FOUND)
        message(FATAL_ERROR "Qt6 ${module} not found: install the Debian package '${debian}' (tools/install-deps.sh installs everything)")
    endif()
endforeach()

parvell_require_package(SQLite3 libsqlite3-dev)
parvell_require_package(ZLIB zlib1g-dev)
parvell_require_package(OpenSSL libssl-dev 3.0)
parvell_require_package(Qt6Keychain qtkeychain-qt6-dev)
parvell_require_package(nlohmann_json nlohmann-json3-dev 3.11)
parvell_require_package(EXPAT libexpat1-dev 2.5)
parvell_require_pkgconfig(LIBP11 libp11 libp11-dev)
parvell_require_pkgconfig(FUSE3 fuse3 libfuse3-dev)

# Debian packages the core and the desktop layer build against (scripts/install-deps installs them).
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt 9 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(tl-expected QUIET)

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xtst xi xcb)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)

# gmodule's pkg-config file, which WebKit's and libsoup's pull in, exports every symbol of the program so that
# GtkBuilder can look up signal handlers by name. Nothing here does, and an exported C++ program carries
# thousands of dynamic symbols that the loader pages in and resolves at every start.
foreach(target IN ITEMS PkgConfig::WEBKIT PkgConfig::SOUP)
    get_target_property(options ${target} INTERFACE_LINK_OPTIONS)
    list(REMOVE_ITEM options "-Wl,--export-dynamic")
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_OPTIONS "${options}")
endforeach()

# Header-only libraries without CMake packages of their own on Debian.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(asio_standalone INTERFACE)
target_include_directories(asio_standalone SYSTEM INTERFACE "${ASIO_INCLUDE_DIR}")
target_compile_definitions(asio_standalone INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(asio_standalone INTERFACE Threads::Threads)

find_path(TL_EXPECTED_INCLUDE_DIR tl/expected.hpp REQUIRED)
add_library(tl_expected_headers INTERFACE)
target_include_directories(tl_expected_headers SYSTEM INTERFACE "${TL_EXPECTED_INCLUDE_DIR}")

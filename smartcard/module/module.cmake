# The PKCS#11 forwarding module. Its dynamic symbols are exactly the export table of
# exports.map: isPKCS11Initialized (under its C++ name) and the 47 PKCS#11 entry points.
pkg_check_modules(P11KIT REQUIRED IMPORTED_TARGET p11-kit-1)
add_library(quilmo_pkcs11 SHARED ${CMAKE_CURRENT_SOURCE_DIR}/module/pkcs11_module.cpp)
target_include_directories(quilmo_pkcs11 PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quilmo_pkcs11 PUBLIC PkgConfig::P11KIT PRIVATE quilmo_common quilmo_platform)
target_link_options(quilmo_pkcs11 PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/module/exports.map -Wl,--no-undefined)
# Beside the program, where the program opens it (as the layer's cryptui library).
set_target_properties(quilmo_pkcs11 PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/module/exports.map)

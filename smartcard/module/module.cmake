# The PKCS#11 forwarding module. Its dynamic symbols are exactly the export table of
# exports.map: isPKCS11Initialized (under its C++ name) and the 47 PKCS#11 entry points.
pkg_check_modules(P11KIT REQUIRED IMPORTED_TARGET p11-kit-1)
add_library(quilmo_pkcs11 SHARED ${CMAKE_CURRENT_SOURCE_DIR}/module/pkcs11_module.cpp)
target_include_directories(quilmo_pkcs11 PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quilmo_pkcs11 PUBLIC PkgConfig::P11KIT PRIVATE quilmo_common quilmo_platform)
target_link_options(quilmo_pkcs11 PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/module/exports.map -Wl,--no-undefined)
set_target_properties(quilmo_pkcs11 PROPERTIES LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/module/exports.map)
# A program that links the module exports its quilmoProgramMessageBox, through which the
# module's error box reaches the program's own message-box backend.
target_link_options(quilmo_pkcs11 INTERFACE
  -Wl,-u,quilmoProgramMessageBox -Wl,--export-dynamic-symbol=quilmoProgramMessageBox)

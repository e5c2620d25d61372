# One place for the warning flags and the strict Qt defines; every target links it.
# Records are built with their required fields only and rely on member defaults for the rest,
# hence no warning for missing field initializers.
add_library(nolvar_build_flags INTERFACE)

target_compile_options(nolvar_build_flags INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic -Wno-missing-field-initializers>
  $<$<CXX_COMPILER_ID:MSVC>:/W4 /utf-8>)

if("$ENV{CI}" STREQUAL "true")
  target_compile_options(nolvar_build_flags INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Werror>
    $<$<CXX_COMPILER_ID:MSVC>:/WX>)
endif()

target_compile_definitions(nolvar_build_flags INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CONTEXTLESS_CONNECT
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_URL_CAST_FROM_STRING
  QT_USE_QSTRINGBUILDER)

if(SANITIZE)
  target_compile_options(nolvar_build_flags INTERFACE -fsanitize=${SANITIZE} -fno-omit-frame-pointer)
  target_link_options(nolvar_build_flags INTERFACE -fsanitize=${SANITIZE})
endif()

# Release builds, and so the package, carry the distribution's hardening: a stack protector,
# checked buffer functions (_FORTIFY_SOURCE=2, which needs optimisation), read-only relocations
# bound at start (full RELRO, bind-now) and a position-independent executable.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$" AND NOT SANITIZE)
  set(_nolvar_hardening_default ON)
else()
  set(_nolvar_hardening_default OFF)
endif()
option(NOLVAR_HARDENING "Build with the distribution's hardening flags" ${_nolvar_hardening_default})
if(NOLVAR_HARDENING AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT WIN32)
  target_compile_options(nolvar_build_flags INTERFACE
    -fstack-protector-strong -Wformat -Werror=format-security -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  if(NOT APPLE)
    target_link_options(nolvar_build_flags INTERFACE -Wl,-z,relro -Wl,-z,now)
  endif()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
endif()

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

# Compiler settings shared by every target of the project.
add_library(vorlnet_build_options INTERFACE)
# Aggregates are built with designated initializers that leave defaulted
# members out on purpose; GCC 12 would warn about each of them.
target_compile_options(vorlnet_build_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
# GCC's flow analysis reports alternatives of std::variant and std::optional
# as maybe-uninitialized where they cannot be; Clang's analysis (checked in
# CI) and the sanitizers cover the real cases.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(vorlnet_build_options INTERFACE -Wno-maybe-uninitialized)
endif()
if(VORLNET_WERROR)
  target_compile_options(vorlnet_build_options INTERFACE -Werror)
endif()
if(VORLNET_SANITIZE)
  set(_vorlnet_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(vorlnet_build_options INTERFACE ${_vorlnet_sanitizers})
  target_link_options(vorlnet_build_options INTERFACE ${_vorlnet_sanitizers})
endif()
# LLVM's linker links the sanitized test programs several times faster than
# the default one; scripts/install-deps installs it, other machines fall back.
option(VORLNET_USE_LLD "Link with lld when the compiler accepts it" ON)
if(VORLNET_USE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld VORLNET_HAVE_LLD)
  if(VORLNET_HAVE_LLD)
    target_link_options(vorlnet_build_options INTERFACE -fuse-ld=lld)
  endif()
endif()

# The program is hardened as a distribution builds its packages (Debian's
# hardening=+all): a position-independent executable, stack protector,
# stack clash protection, control-flow protection on x86, checked string
# and memory calls, and relocations made read-only before main runs. What
# src/ builds gets it - the program and the libraries that tests,
# benchmarks and fuzzers link - so the code measured and tested is the code
# shipped. Sanitizer builds leave it out, since the checked calls would slip
# past the sanitizers' own.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(tarnwick_hardening_default OFF)
else()
  set(tarnwick_hardening_default ON)
endif()
option(TARNWICK_HARDENING
       "PIE, stack protector and clash protection, CET on x86, _FORTIFY_SOURCE, full RELRO"
       ${tarnwick_hardening_default})

# The level of checked calls to ask for: none when the toolchain (or the
# flags given) already sets _FORTIFY_SOURCE, since redefining it would
# overrule a packager's choice; otherwise 3 where the compiler and the C
# library both support it, else 2. glibc quietly treats a level it cannot
# provide as a lower one, so the level it really uses is what is asked.
function(tarnwick_fortify_level variable)
  set(CMAKE_REQUIRED_QUIET ON)
  set(CMAKE_REQUIRED_FLAGS -O2)
  check_cxx_source_compiles("
    #ifdef _FORTIFY_SOURCE
    #error set by the toolchain
    #endif
    int main() { return 0; }" tarnwick_fortify_unset)
  if(NOT tarnwick_fortify_unset)
    set(${variable} "" PARENT_SCOPE)
    return()
  endif()
  set(CMAKE_REQUIRED_FLAGS "-O2 -D_FORTIFY_SOURCE=3")
  check_cxx_source_compiles("
    #include <cstring>
    #if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
    #error level 3 not provided
    #endif
    int main() { return 0; }" tarnwick_fortify_level_3)
  if(tarnwick_fortify_level_3)
    set(${variable} 3 PARENT_SCOPE)
  else()
    set(${variable} 2 PARENT_SCOPE)
  endif()
endfunction()

# -fPIE, not the -fPIC that position-independent static libraries would get:
# our libraries only ever go into executables, and -fPIC would keep calls
# between them from being inlined (about 6% more instructions when
# decoding). The checked calls need an optimised build; without one they
# only warn.
function(tarnwick_hardening_options)
  set(options -fPIE -fstack-protector-strong)
  check_cxx_compiler_flag(-fstack-clash-protection tarnwick_has_stack_clash_protection)
  if(tarnwick_has_stack_clash_protection)
    list(APPEND options -fstack-clash-protection)
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
    check_cxx_compiler_flag(-fcf-protection tarnwick_has_cf_protection)
    if(tarnwick_has_cf_protection)
      list(APPEND options -fcf-protection)
    endif()
  endif()
  tarnwick_fortify_level(level)
  if(level)
    list(APPEND options "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=${level}>")
  endif()
  set(tarnwick_hardening_compile_options ${options} PARENT_SCOPE)
endfunction()
set(tarnwick_hardening_link_options -pie LINKER:-z,relro LINKER:-z,now)

# Every library and executable defined in DIRECTORY and below it.
function(tarnwick_harden_directory directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "EXECUTABLE")
      target_compile_options(${target} PRIVATE ${tarnwick_hardening_compile_options})
    endif()
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE ${tarnwick_hardening_link_options})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    tarnwick_harden_directory(${subdirectory})
  endforeach()
endfunction()

if(TARNWICK_HARDENING)
  tarnwick_hardening_options()
  tarnwick_harden_directory(${PROJECT_SOURCE_DIR}/src)
endif()

# The program is hardened as a distribution builds its packages: a
# position-independent executable, stack protector, checked string and
# memory calls, and relocations made read-only before main runs. What src/
# builds gets it - the program and the libraries that tests, benchmarks and
# fuzzers link - so the code measured and tested is the code shipped.
# Sanitizer builds leave it out, since the checked calls would slip past the
# sanitizers' own.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(tarnwick_hardening_default OFF)
else()
  set(tarnwick_hardening_default ON)
endif()
option(TARNWICK_HARDENING "PIE, -fstack-protector-strong, _FORTIFY_SOURCE=2, full RELRO"
       ${tarnwick_hardening_default})

# -fPIE, not the -fPIC that position-independent static libraries would get:
# our libraries only ever go into executables, and -fPIC would keep calls
# between them from being inlined (about 6% more instructions when
# decoding). The checked calls need an optimised build; without one they
# only warn. A compiler that sets the level itself is overruled, not
# redefined.
set(tarnwick_hardening_compile_options
    -fPIE -fstack-protector-strong "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>"
    "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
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
  tarnwick_harden_directory(${PROJECT_SOURCE_DIR}/src)
endif()

# The compiler and linker flags of a Debian package build, as dpkg-buildflags
# (dpkg-dev) gives them, with every hardening feature on
# (DEB_BUILD_MAINT_OPTIONS=hardening=+all; options already in the
# environment come after it and win): -O2 with -D_FORTIFY_SOURCE=2,
# -fstack-protector-strong, format-string checks, -Wl,-z,relro and
# -Wl,-z,now; PIE is the compiler's default on Debian. The release preset
# turns this on. The flags' -O2 replaces the build type's -O3, as in a
# Debian package.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(FATAL_ERROR "RELAYMOOR_DEBIAN_BUILDFLAGS needs dpkg-buildflags: install dpkg-dev "
                      "(scripts/install-deps does), or configure with -DRELAYMOOR_DEBIAN_BUILDFLAGS=OFF")
endif()

set(relaymoor_maint_options "hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}")
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  # Run from the top of the tree: -ffile-prefix-map then maps it to ".".
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${relaymoor_maint_options}"
            ${DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE relaymoor_${kind}
    OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
message(STATUS "Debian build flags: ${relaymoor_CPPFLAGS} ${relaymoor_CXXFLAGS} ${relaymoor_LDFLAGS}")

string(APPEND CMAKE_CXX_FLAGS " ${relaymoor_CPPFLAGS} ${relaymoor_CXXFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${relaymoor_LDFLAGS}")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${relaymoor_LDFLAGS}")
set(CMAKE_CXX_FLAGS_RELEASE "-DNDEBUG")

# Cross-build for Windows (x86-64) with Debian's mingw-w64:
#   cmake --preset windows   (build/windows; see CMakePresets.json)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_DLLTOOL x86_64-w64-mingw32-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Boost is used header-only: the host's headers serve, through a folder that
# holds nothing else (the host's other headers must not be seen).
set(boost_kopf ${CMAKE_BINARY_DIR}/boost-kopf)
if(NOT EXISTS ${boost_kopf}/boost)
  file(MAKE_DIRECTORY ${boost_kopf})
  file(CREATE_LINK /usr/include/boost ${boost_kopf}/boost SYMBOLIC)
endif()
set(Boost_INCLUDE_DIR ${boost_kopf} CACHE PATH "")
set(Boost_NO_BOOST_CMAKE ON CACHE BOOL "")

# Cross-builds the Windows executable on Debian with its mingw-w64 packages:
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake && cmake --build build-win
#
# The posix flavour of the compiler is the one with std::thread and
# std::mutex; everything is linked statically, so the .exe needs no DLL
# beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QX_MINGW}-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Boost (header-only use) and nlohmann-json are the build machine's Debian
# packages. Their headers are the same for every target, but /usr/include as
# a whole must not be seen by the cross compiler (its C library headers are
# Linux's), so only these two folders are staged next to the build.
set(QX_STAGE ${CMAKE_BINARY_DIR}/stage)
file(MAKE_DIRECTORY ${QX_STAGE}/include)
foreach(dir boost nlohmann)
  if(NOT EXISTS ${QX_STAGE}/include/${dir})
    file(CREATE_LINK /usr/include/${dir} ${QX_STAGE}/include/${dir} SYMBOLIC)
  endif()
endforeach()
# nlohmann-json's package files locate its headers relative to themselves.
if(NOT EXISTS ${QX_STAGE}/share/cmake/nlohmann_json)
  file(COPY /usr/share/cmake/nlohmann_json DESTINATION ${QX_STAGE}/share/cmake)
endif()
set(nlohmann_json_DIR ${QX_STAGE}/share/cmake/nlohmann_json CACHE PATH "" FORCE)
set(Boost_NO_BOOST_CMAKE ON CACHE BOOL "" FORCE)
set(Boost_INCLUDE_DIR ${QX_STAGE}/include CACHE PATH "" FORCE)

set(CMAKE_FIND_ROOT_PATH /usr/${QX_MINGW} ${QX_STAGE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Cross-compiling isp.exe on Debian with MinGW-w64 (x86_64, posix thread model, so that
# std::thread and std::mutex work), for Windows 10 and later.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ISP_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ISP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ISP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ISP_MINGW_PREFIX}-windres)

# The MinGW sysroot, plus the folder where the project's set-up installs the libraries it builds
# for Windows itself (SQLite, GoogleTest).
if(NOT ISP_WIN_DEPS_PREFIX)
  set(ISP_WIN_DEPS_PREFIX ${CMAKE_BINARY_DIR}/deps)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${ISP_MINGW_PREFIX} ${ISP_WIN_DEPS_PREFIX})
set(CMAKE_PREFIX_PATH ${ISP_WIN_DEPS_PREFIX})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ISP_WIN_DEPS_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One static program: libgcc, libstdc++ and winpthreads linked in, so that isp.exe imports only
# DLLs that ship with Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 10 API level (GetTickCount64, CancelIoEx, BCryptGenRandom, per-monitor DPI awareness).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# Tests and discovery run the Windows programs under Wine.
find_program(ISP_WINE wine)
if(ISP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ISP_WINE})
endif()

# The Windows build's libraries. Debian carries no MinGW builds of OpenSSL, ICU or md4c: digests
# come from the system's CNG, Unicode classes from our own table (src/text/unicode_table.cpp), and
# md4c is compiled from its source package (MD4C_SOURCE_DIR, fetched by tools/build-windows.sh).
enable_language(C)
enable_language(RC)

# Boost is used header-only. The compiler gets a folder holding nothing but a link to Debian's
# Boost headers, so it never sees the rest of Linux's /usr/include.
set(BOOST_HEADERS /usr/include/boost CACHE PATH "Debian's Boost headers")
set(boost_include ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${boost_include})
file(CREATE_LINK ${BOOST_HEADERS} ${boost_include}/boost SYMBOLIC)
add_library(Boost::boost INTERFACE IMPORTED)
target_include_directories(Boost::boost SYSTEM INTERFACE ${boost_include})
target_link_libraries(Boost::boost INTERFACE ws2_32 mswsock)

# Optimised as the Linux build is (-O2; GCC 12's -O3 warns falsely inside libstdc++ and Boost).
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")

set(MD4C_SOURCE_DIR "" CACHE PATH "md4c's source tree (Debian's source package)")
if(NOT EXISTS ${MD4C_SOURCE_DIR}/src/md4c.c)
  message(FATAL_ERROR "MD4C_SOURCE_DIR must name md4c's source tree (tools/build-windows.sh fetches it)")
endif()
add_library(md4c STATIC ${MD4C_SOURCE_DIR}/src/md4c.c)
target_compile_definitions(md4c PRIVATE MD4C_USE_UTF8)
set(MD4C_LIBRARY md4c)
set(MD4C_INCLUDE_DIR ${MD4C_SOURCE_DIR}/src)

# Windows 10 and later; the program imports only the system's own DLLs.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
add_link_options(-static)

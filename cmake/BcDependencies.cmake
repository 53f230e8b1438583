# Every dependency comes from Debian's packages; see the Makefile's deps target.
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)

# bc::re2, bc::utf8proc and bc::crypto are what our libraries link. By
# default they are the static archives of the same Debian packages: with the
# shared libraries, loading and relocating them was nearly all of the tool's
# start-up (5.4 M of its 5.4 M instructions for one record; 0.9 M static).
# Sanitizer builds keep the shared libraries, which the sanitizer runtimes
# expect. libcurl stays shared: it is opened only for the Parameter Store.
if(BC_STATIC_DEPS AND NOT BC_SANITIZE AND NOT BC_TSAN)
  set(bc_static_deps ON)
else()
  set(bc_static_deps OFF)
endif()

# bc_dependency(<name> <shared imported target> <archive file name>
#               <include dirs> [extra link items...])
function(bc_dependency name shared archive includes)
  add_library(bc_dep_${name} INTERFACE)
  add_library(bc::${name} ALIAS bc_dep_${name})
  if(bc_static_deps)
    find_library(BC_${name}_ARCHIVE NAMES ${archive} REQUIRED)
    target_include_directories(bc_dep_${name} SYSTEM INTERFACE ${includes})
    target_link_libraries(bc_dep_${name} INTERFACE ${BC_${name}_ARCHIVE} ${ARGN})
  else()
    target_link_libraries(bc_dep_${name} INTERFACE ${shared})
  endif()
endfunction()

bc_dependency(re2 PkgConfig::RE2 libre2.a "${RE2_INCLUDE_DIRS}" Threads::Threads)
bc_dependency(utf8proc PkgConfig::UTF8PROC libutf8proc.a "${UTF8PROC_INCLUDE_DIRS}")
bc_dependency(crypto OpenSSL::Crypto libcrypto.a "${OPENSSL_INCLUDE_DIR}"
              ${CMAKE_DL_LIBS} Threads::Threads)

if(BC_TESTS)
  find_package(GTest REQUIRED)
endif()
if(BC_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# Every dependency comes from Debian's packages; see the Makefile's deps target.
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(Threads REQUIRED)

if(BC_TESTS)
  find_package(GTest REQUIRED)
endif()
if(BC_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

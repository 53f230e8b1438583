# Every dependency comes from Debian's packages; see the Makefile's deps target.
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

if(BC_TESTS)
  find_package(GTest REQUIRED)
endif()
if(BC_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

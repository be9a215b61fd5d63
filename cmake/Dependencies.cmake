# Libraries from the distribution, gathered into one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PNG REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_library(korvel_deps INTERFACE)
target_link_libraries(korvel_deps INTERFACE
  yaml-cpp nlohmann_json::nlohmann_json fmt::fmt SQLite::SQLite3
  OpenSSL::SSL OpenSSL::Crypto PNG::PNG PkgConfig::RE2 PkgConfig::LIBZIP PkgConfig::HTTPLIB
  Threads::Threads)

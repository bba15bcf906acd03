# The layers, from the bottom up: each is a top-level folder, and folders quoted together share a
# rank. A module may use modules of its own layer and of lower ones, never of a higher one, and no
# module comes back to itself through the uses of the others (scripts/check_layers.py checks both).
set(VORN_LAYERS
  "base"
  "core prng"
  "engines"
  "toolkit"
  "ssf"
  "tool")

# The ranks of the provider's modules inside its layer, from the bottom up in the same way: a module
# of ssf may use modules of its own rank and of lower ones, never of a higher one.
set(VORN_SSF_LAYERS
  "ssf ssf/list"     # the interface header, the generic list
  "ssf/config"       # settings, start-up, trace
  "ssf/interface"    # the names the interface accepts, property answers, counted strings
  "ssf/names ssf/pkcs7 ssf/repository ssf/revocation ssf/address_book ssf/signer_info ssf/tokens"
  "ssf/cades"
  "ssf/sign ssf/verify ssf/envelope"
  "ssf/entry_points")

# vorn_module(NAME [PROVIDER] [USES folder...]) builds the *.cc and *.c files of the current folder
# as an object library NAME. With PROVIDER its objects go into libvornssf (and the static test
# library). USES names the modules (by folder, such as core or engines/gost) whose headers the
# folder's files may include; scripts/check_layers.py holds every include to these declarations
# and to the layers above.
function(vorn_module name)
  cmake_parse_arguments(arg "PROVIDER" "" "USES" ${ARGN})
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vorn_module(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(use IN LISTS arg_USES)
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${use})
      message(FATAL_ERROR "vorn_module(${name}): ${use} is no folder of the source tree")
    endif()
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    return()
  endif()
  add_library(${name} OBJECT ${sources})
  target_include_directories(${name} PRIVATE ${OPENSSL_INCLUDE_DIR} ${CURL_INCLUDE_DIRS})
  if(arg_PROVIDER)
    set_property(GLOBAL APPEND PROPERTY VORN_PROVIDER_OBJECTS ${name})
  endif()
endfunction()

# vorn_test(NAME SOURCES...) adds a GoogleTest executable linked with the provider's static objects.
function(vorn_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE vorn_static GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VORN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VORN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "VORN_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

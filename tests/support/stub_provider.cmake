# Two builds of the stand-in SSF provider for host tests: a complete one, and one that lacks
# GetSignerErrorMessage so that binding must fail.
add_library(ssf_stub_provider SHARED ${CMAKE_CURRENT_LIST_DIR}/stub_provider.cc)
add_library(ssf_stub_provider_nomsg SHARED ${CMAKE_CURRENT_LIST_DIR}/stub_provider.cc)
target_compile_definitions(ssf_stub_provider_nomsg PRIVATE SSF_STUB_NO_SIGNER_MESSAGE)
# A third build whose GetSignerErrorMessage is an absolute symbol of value zero: the loader finds
# it, returns null and has no error text to give.
add_library(ssf_stub_provider_nullsym SHARED ${CMAKE_CURRENT_LIST_DIR}/stub_provider.cc)
target_compile_definitions(ssf_stub_provider_nullsym PRIVATE SSF_STUB_NO_SIGNER_MESSAGE
  SSF_STUB_NULL_SIGNER_MESSAGE)
# Unique symbols (which the C++ library's templates bring) would keep a library loaded after
# dlclose; the stubs must really unload so that their unload report shows the host closed them.
foreach(stub ssf_stub_provider ssf_stub_provider_nomsg ssf_stub_provider_nullsym)
  target_compile_options(${stub} PRIVATE -fno-gnu-unique)
endforeach()

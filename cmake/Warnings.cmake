# Project-wide compile settings: warnings everywhere, sanitizers on request.
add_compile_options(-Wall -Wextra)
if(KV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# ThreadSanitizer cannot be combined with AddressSanitizer: a build of its own.
if(KV_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# Unoptimised instrumented code runs several times slower than at -O1, which
# still keeps every check and usable stack traces. A debug build without
# sanitizers stays at -O0. GCC's may-be-uninitialised analysis misfires on
# instrumented optimised code (inside the standard library's std::function),
# so that one warning is left to the plain build.
if((KV_SANITIZE OR KV_SANITIZE_THREAD) AND CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_options(-O1 -Wno-maybe-uninitialized)
endif()
if(KV_LOCK_RANK_CHECK)
  add_compile_definitions(KV_LOCK_RANK_CHECK=1)
endif()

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
# The sanitizer builds stay at -O0: at -O1 they compile about three times
# slower for a test run only a fifth quicker, and compiling is most of the
# test command's time.
if(KV_LOCK_RANK_CHECK)
  add_compile_definitions(KV_LOCK_RANK_CHECK=1)
endif()

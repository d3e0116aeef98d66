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
if(KV_LOCK_RANK_CHECK)
  add_compile_definitions(KV_LOCK_RANK_CHECK=1)
endif()

# Project-wide compile settings: warnings everywhere, sanitizers on request.
add_compile_options(-Wall -Wextra)
if(KV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KV_LOCK_RANK_CHECK)
  add_compile_definitions(KV_LOCK_RANK_CHECK=1)
endif()

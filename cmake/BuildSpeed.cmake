# What keeps the test builds quick as the tree grows. Only builds with the
# test suite (KV_TESTS) use it by default; the release build stays plain.
#
# - Unity builds: each library compiles its sources as one batch, so the
#   common headers are parsed once per library, not once per file. One
#   batch, not several, so that which files meet never shifts when a file is
#   added: a clash shows with the file that brings it. A source that cannot
#   share the batch (names that clash in anonymous namespaces, macros that
#   leak) is kept out with
#     set_source_files_properties(file.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
#   Test programs are unity-built in batches of KV_TEST_UNITY_BATCH_SIZE
#   files (tests/CMakeLists.txt, kv_test_program), so that a program's
#   batches still spread over the cores.
# - Precompiled headers: the test programs share one precompiled header
#   (GoogleTest and the standard library), see kv_test_pch in tests/.
# - ccache, when installed, for developers' rebuilds (CI starts cold).
include_guard(GLOBAL)

option(KV_UNITY_BUILD "Compile each library's sources in unity batches" ${KV_TESTS})
option(KV_PCH "Precompile GoogleTest and the standard headers for the test programs" ${KV_TESTS})
option(KV_CCACHE "Compile through ccache when it is installed" ${KV_TESTS})

# Every target made from here on is unity-built; tests/ turns it off for
# its kit and doubles and sets its programs' batches.
set(CMAKE_UNITY_BUILD ${KV_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 0)
set(KV_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Test files per unity batch of a test program")

# ccache caches a compile that uses a precompiled header only when told to
# ignore the header's timestamps and predefined macros; the wrapper says so
# whether ccache was found here or named by -DCMAKE_<LANG>_COMPILER_LAUNCHER.
if(KV_CCACHE)
  find_program(KV_CCACHE_PROGRAM ccache)
  foreach(lang C CXX)
    if(NOT CMAKE_${lang}_COMPILER_LAUNCHER AND KV_CCACHE_PROGRAM)
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${KV_CCACHE_PROGRAM})
    endif()
    if(CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "ccache$")
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
          CCACHE_SLOPPINESS=pch_defines,time_macros ${CMAKE_${lang}_COMPILER_LAUNCHER})
    endif()
  endforeach()
endif()

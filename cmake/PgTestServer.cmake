# The throw-away PostgreSQL server of the SQL-92 tests, as a CTest fixture.
#
# tests/sql92_server defines the fixture (kv_pg_server_fixture); any test
# folder may then require it:
#
#   include(PgTestServer)
#   kv_require_pg_server(my_test ...)            # tests made with add_test
#   kv_discover_tests(prog PROPERTIES ${KV_PG_SERVER_PROPERTIES})
#
# A test that requires it reads the server's facts with
# kv::test::pg_server_facts() (tests/support). Each build directory has its
# own server.
include_guard(GLOBAL)

set(KV_PG_SERVER_FIXTURE kv_pg_server)
set(KV_PG_SERVER_DIR ${CMAKE_BINARY_DIR}/tests/sql92_server/pg)
set(KV_PG_INFO_FILE ${KV_PG_SERVER_DIR}/conninfo.env)
# The tests find the facts file at its place in the build tree (compiled into
# the test kit); KV_PG_INFO may name another.
set(KV_PG_SERVER_PROPERTIES FIXTURES_REQUIRED ${KV_PG_SERVER_FIXTURE})

# Adds the tests that start the server before and stop it after every test
# that requires it (the stop runs also when tests fail).
function(kv_pg_server_fixture)
  set(script ${CMAKE_SOURCE_DIR}/tools/pg-test-server.sh)
  add_test(NAME sql92_server_start COMMAND bash ${script} start ${KV_PG_SERVER_DIR})
  add_test(NAME sql92_server_stop COMMAND bash ${script} stop ${KV_PG_SERVER_DIR})
  set_tests_properties(sql92_server_start PROPERTIES
                       FIXTURES_SETUP ${KV_PG_SERVER_FIXTURE} TIMEOUT 180)
  set_tests_properties(sql92_server_stop PROPERTIES
                       FIXTURES_CLEANUP ${KV_PG_SERVER_FIXTURE} TIMEOUT 60)
endfunction()

# Makes the given tests (known at configure time) require the server.
function(kv_require_pg_server)
  foreach(test IN LISTS ARGN)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED ${KV_PG_SERVER_FIXTURE})
  endforeach()
endfunction()

// SQLNativeSql through unixODBC's Driver Manager with texts beyond 16-bit
// lengths: the translation arrives whole and its length is reported in full.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "tests/odbc/dm/dm_session.h"

namespace {

TEST(NativeSqlThroughDM, LongTextsKeepTheirFullLength) {
  kv::test::DmSession s("KVNATIVE");
  SQLHDBC dbc = s.dbc;
  // Past the signed and the unsigned 16-bit limits.
  for (size_t size : {40000u, 70000u}) {
    SCOPED_TRACE(size);
    std::string sql = "SELECT '" + std::string(size - 10, 'x') + "' ";
    ASSERT_EQ(sql.size(), size);
    std::vector<char> out(size + 100, '\x7F');
    SQLINTEGER length = 0;
    ASSERT_EQ(SQLNativeSql(dbc, kv::test::sql_text(sql.c_str()), SQL_NTS, reinterpret_cast<SQLCHAR*>(out.data()),
                           static_cast<SQLINTEGER>(out.size()), &length),
              SQL_SUCCESS);
    EXPECT_EQ(length, static_cast<SQLINTEGER>(size));
    EXPECT_EQ(std::string(out.data()), sql);
    // Into a buffer one byte short: cut, with the full length.
    ASSERT_EQ(SQLNativeSql(dbc, kv::test::sql_text(sql.c_str()), SQL_NTS, reinterpret_cast<SQLCHAR*>(out.data()),
                           static_cast<SQLINTEGER>(size), &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, static_cast<SQLINTEGER>(size));
    EXPECT_EQ(std::string(out.data()), sql.substr(0, size - 1));
  }
}

}  // namespace

// The privilege lists of GRANT and REVOKE: the list editor, the check of
// who may pass privileges on, and the edits of a table's and its columns'
// lists in the meta-schema of a stand-in database; and the name check of
// the statements that create an object.
#include <string>
#include <vector>

#include "devevoza/schema/name_check.h"
#include "devevoza/schema/privileges.h"
#include "schema_fixture.h"

namespace schematest {
namespace {

// One edit of a list: list is the text before, after the text expected, and result the editor's
// status. grant false means revoke, and grantOption matters only for a grant.
struct PrivilegeCase {
  const char* list;
  std::vector<const char*> users;
  bool grant;
  bool grantOption;
  int result;
  const char* after;
};

TEST(PrivilegeListEditor, GrantAndRevokeRewriteTheList) {
  // A bare name may pass the privilege on, #name holds it without that right, and !name is shut
  // out although * follows. Revoking b from "a,b" just removes it, but from "a,b,*" it must leave
  // "!b", or the star would let b back in. Revoking the star removes the "!b" that it made
  // necessary. The first user cannot be revoked. Blanks and control characters around names are
  // dropped, and a star stays last.
  const PrivilegeCase cases[] = {
      {"a,b", {"*"}, true, false, 0, "a,b,*"},
      {"a,b", {"b"}, false, false, 0, "a"},
      {"a,b,*", {"b"}, false, false, 0, "a,!b,*"},
      {"a,b", {"a"}, false, false, -1, "a,b"},
      {"a,!b,*", {"B"}, true, false, 0, "a,b,*"},
      {"a", {"c"}, true, false, 0, "a,#c"},
      {"a", {"c"}, true, true, 0, "a,c"},
      {"a,#c", {"c"}, true, true, 0, "a,c"},
      {"a,#c", {"c"}, true, false, 0, "a,#c"},
      {"a,!b,*", {"*"}, false, false, 0, "a"},
      {"a, b ,\bc", {"b"}, false, false, 0, "a,c"},
      {"a", {"*", "c"}, true, false, 0, "a,c,*"},
      {"a,*", {"x"}, false, false, 0, "a,!x,*"},
      {"", {"a"}, true, true, 0, "a"},
  };
  for (const PrivilegeCase& c : cases) {
    dvzfake::reset();
    // The editor rewrites the string in place, so each case works on its own copy.
    std::string list = c.list;
    EXPECT_EQ(scPrivilegeEdit(list, c.users.data(), c.users.size(), c.grant, c.grantOption), c.result) << c.list;
    EXPECT_EQ(list, c.after) << c.list << (c.grant ? " GRANT " : " REVOKE ") << c.users[0];
    EXPECT_EQ(dvzfake::message_numbers(), c.result ? std::vector<int64_t>{kMsgRevokeFirstUser} : std::vector<int64_t>{})
        << c.list;
  }
}

TEST(PrivilegeListEditor, TheFirstEntryNamingTheUserDecidesWhetherHeMayGrant) {
  // The search stops at the first entry for the user: "#b,b" refuses b although a plain b follows,
  // and "!b,*" refuses him before the star is reached. Case and a trailing blank do not count, so
  // "A " admits a. An empty list admits nobody.
  struct Case {
    const char* list;
    const char* user;
    int admitted;
  };
  const Case cases[] = {
      {"a,b", "b", 1}, {"a,#b", "b", 0}, {"!b,*", "b", 0}, {"*", "z", 1},
      {"a", "z", 0},   {"A ", "a", 1},   {"", "a", 0},     {"#b,b", "b", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(scPrivilegeMayGrant(c.list, c.user), c.admitted) << c.list << " / " << c.user;
}

// One table with two columns, with lists that differ in who follows alice. In these tests SELECT
// edits position 12 of the table's record, DELETE position 14, and UPDATE position 15 of the
// column records.
class Privileges : public SchemaFixture {
 protected:
  void SetUp() override {
    SchemaFixture::SetUp();
    customer_ = addTable({"customer", 1, {{"name", 1}, {"city", 1}}});
    standin::record(kDb, kMetaFile, customer_.recordId)[12] = T("alice,b");
    standin::record(kDb, kMetaFile, customer_.recordId)[14] = T("alice");
    standin::record(kDb, kMetaField, customer_.fields["name"])[15] = T("alice");
    standin::record(kDb, kMetaField, customer_.fields["city"])[15] = T("alice,#carl");
  }
  // Reads the stored record, not a cached table, so the tests see what was actually written.
  std::string fileList(int position) { return standin::record(kDb, kMetaFile, customer_.recordId)[position].text; }
  std::string fieldList(const char* field) { return standin::record(kDb, kMetaField, customer_.fields[field])[15].text; }

  AddedTable customer_;
};

TEST_F(Privileges, GrantAndRevokeEditTheTablesLists) {
  EXPECT_EQ(scGrantRevoke(kDb, "customer", kPrivSelect | kPrivGrant, " *", nullptr), 0);
  EXPECT_EQ(fileList(12), "alice,b,*");
  // Without kPrivGrant the call revokes. b keeps an entry as "!b" in the SELECT list because the
  // star was just added, while the DELETE list never named him and stays as it was, without a
  // message.
  EXPECT_EQ(scGrantRevoke(kDb, "CUSTOMER", kPrivSelect | kPrivDelete, " b", nullptr), 0);
  EXPECT_EQ(fileList(12), "alice,!b,*");
  EXPECT_EQ(fileList(14), "alice");
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

TEST_F(Privileges, UpdateEditsTheColumnsNamedOrEveryColumn) {
  EXPECT_EQ(scGrantRevoke(kDb, "customer", kPrivUpdate | kPrivGrant, " dan", "city"), 0);
  EXPECT_EQ(fieldList("city"), "alice,#carl,#dan");
  EXPECT_EQ(fieldList("name"), "alice");
  // An empty column list means all columns, where a null one names none. With the grant option
  // "#carl" becomes "carl" in city, and name, which did not have him, gets him appended.
  EXPECT_EQ(scGrantRevoke(kDb, "customer", kPrivUpdate | kPrivGrant | kPrivGrantOption, " carl", ""), 0);
  EXPECT_EQ(fieldList("city"), "alice,carl,#dan");
  EXPECT_EQ(fieldList("name"), "alice,carl");
  EXPECT_EQ(fileList(12), "alice,b");
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

// user is the one who runs the statement, users the ones it is about.
struct RefusalCase {
  const char* name;
  const char* table;
  uint16_t privileges;
  const char* users;
  const char* columns;
  const char* user;
  int result;
  std::vector<int64_t> messages;
};

TEST_F(Privileges, RefusalsLeaveTheListsAlone) {
  // zed is not in "alice,b" and carl is only "#carl" in the city list, so neither may grant. Under
  // ALL the same lack of rights is no error: the list is passed over, the status is 0 and nothing
  // is reported.
  const RefusalCase cases[] = {
      {"no such table", "nothing", kPrivSelect, " b", nullptr, "alice", kGrantObjectMissing, {962}},
      {"no such column", "customer", kPrivUpdate | kPrivGrant, " b", "zip", "alice", kGrantColumnMissing, {965}},
      {"the list's first user", "customer", kPrivSelect, " alice", nullptr, "alice", -1, {1089}},
      {"a user who may not grant", "customer", kPrivSelect | kPrivGrant, " c", nullptr, "zed", -1, {1090}},
      {"a user granted without the option", "customer", kPrivUpdate | kPrivGrant, " c", "city", "carl", -1, {1090}},
      {"ALL passes over what the user may not grant", "customer", kPrivAll | kPrivSelect | kPrivGrant, " c",
       nullptr, "zed", 0, {}},
  };
  for (const RefusalCase& c : cases) {
    dvzfake::reset();
    standin::install();
    standin::setUser(c.user);
    EXPECT_EQ(scGrantRevoke(kDb, c.table, c.privileges, c.users, c.columns), c.result) << c.name;
    EXPECT_EQ(dvzfake::message_numbers(), c.messages) << c.name;
    EXPECT_EQ(fileList(12), "alice,b") << c.name;
    EXPECT_EQ(fieldList("city"), "alice,#carl") << c.name;
  }
}

// The check before a CREATE: a name of the table's index is taken, another
// is free, and a failing read is no answer either way.
TEST_F(Privileges, NameCheckFindsTakenNames) {
  EXPECT_EQ(scSchemaNameTaken(kDb, kMetaFile, kIxFileByName, "CUSTOMER"), 1);
  EXPECT_EQ(scSchemaNameTaken(kDb, kMetaFile, kIxFileByName, "orders"), 0);
  // customer does exist, so an answer of 1 would look right here. The failure has to come back as
  // its own status, or a CREATE could go ahead or be refused on a read that never happened.
  standin::failAfter(0);
  EXPECT_EQ(scSchemaNameTaken(kDb, kMetaFile, kIxFileByName, "customer"), kStatusFailed);
}

}  // namespace
}  // namespace schematest

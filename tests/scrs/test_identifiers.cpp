// Identifier normalisation and comparison over the servers' case answers
// and quote characters.
#include <gtest/gtest.h>

#include "scrs/identifiers.h"

namespace {

ScrIdentRules rules(char quote, int32_t identifierCase, int32_t quotedCase,
                    const char* dbms = "PostgreSQL") {
  ScrIdentRules r;
  r.quote = quote;
  r.identifierCase = identifierCase;
  r.quotedCase = quotedCase;
  r.dbmsName = dbms;
  return r;
}

TEST(Identifiers, Normalise) {
  struct Case {
    ScrIdentRules rules;
    const char* id;
    bool requote;
    const char* expected;
  };
  const Case cases[] = {
      // Lower-folding, case-sensitive quoting (PostgreSQL's answers).
      {rules('"', 2, 3), "Name", true, "\"name\""},
      {rules('"', 2, 3), "\"Name\"", true, "\"Name\""},
      {rules('"', 2, 3), "Name", false, "name"},
      // Upper-folding: quoted names keep their letters under case 3, are
      // upper-cased under case 1.
      {rules('"', 1, 3), "\"MiXed\"", true, "\"MiXed\""},
      {rules('"', 1, 1), "\"MiXed\"", true, "\"MIXED\""},
      {rules('"', 1, 3), "name", true, "\"NAME\""},
      {rules('"', 1, 2), "name", true, "NAME"},  // quoting would change the name
      {rules('"', 3, 2), "Name", true, "Name"},
      {rules('"', 4, 4), "Name", true, "\"Name\""},
      // An embedded quote stays doubled inside the quotes.
      {rules('"', 2, 3), "\"a\"\"b\"", true, "\"a\"\"b\""},
      {rules('"', 2, 3), "\"a\"\"b\"", false, "a\"b"},
      // No quote character: never quoted.
      {rules(0, 1, 4), "name", true, "NAME"},
      {rules(0, 1, 4), "\"x\"", true, "\"X\""},
      // Pseudo-columns stay unquoted on a server that names itself so.
      {rules('"', 1, 3, "Oracle9"), "rowid", true, "ROWID"},
      {rules('"', 1, 3), "rowid", true, "\"ROWID\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scs_IdentNormalise(c.rules, c.id, c.requote, true), c.expected) << c.id;
}

TEST(Identifiers, Compare) {
  struct Case {
    ScrIdentRules rules;
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {rules('"', 2, 3), "Name", "name", true},
      {rules('"', 2, 3), "\"Name\"", "name", false},
      {rules('"', 2, 3), "\"name\"", "NAME", true},
      {rules('"', 4, 4), "Name", "NAME", true},  // mixed folds up to compare
      {rules('"', 3, 3), "Name", "name", false},
      {rules('"', 2, 3), "\"a\"\"b\"", "\"a\"\"b\"", true},
      {rules('"', 2, 3), "", "", false},
      {rules('`', 1, 3), "`t`", "t", false},
      {rules('`', 1, 3), "`T`", "t", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scs_IdentEqual(c.rules, c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace

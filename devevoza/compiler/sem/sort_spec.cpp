// The table lists of SQL queries: one sort specification per query level,
// each table reference a buffer of the procedure.
#include "devevoza/compiler/sem/sort_spec.h"

#include "devevoza/compiler/rcode/tree_access.h"

int cmpFindSortEntry(const NamedEntry* named, const char** qualifier, const char** name) {
  for (const SortSpec* level = cmpContext()->sortSpecs; level; level = level->enclosing)
    for (int i = 0; i < level->count; ++i)
      if (level->references[i]->named == named) {
        *qualifier = level->references[i]->qualifier;
        *name = level->references[i]->name;
        return 0;
      }
  return 1;
}

int cmpCountSortKeys(const ParseNode* from) {
  int count = 0;
  for (int i = 0; from && i < from->count; ++i) {
    const ParseNode* entry = from->children[i];
    if (!entry) continue;
    const ParseNode* group = cmpChild(entry, kFromName);
    if (group && group->code == kNodeJoinedGroup) {
      for (int j = 0; j < group->count; ++j)
        if (group->children[j] && group->children[j]->code == kNodeJoinMember) ++count;
    } else {
      ++count;
    }
  }
  return count;
}

// AND and OR levels of a condition: a nested level of the same operator is
// spliced into its parent, so that the WHERE analysis sees one flat list of
// terms.
#include "devevoza/compiler/sem/field_refs.h"

#include <algorithm>
#include <vector>

namespace {

// The node under one-child wrappers.
ParseNode* belowWrappers(ParseNode* node) {
  while (node && isInteriorNode(node)) {
    ParseNode* only = nullptr;
    int present = 0;
    for (int i = 0; i < node->count; ++i)
      if (node->children[i]) {
        only = node->children[i];
        ++present;
      }
    if (present != 1 || !isInteriorNode(only)) return node;
    node = only;
  }
  return node;
}

}  // namespace

int cmpFlattenLevel(ParseNode* level, int position) {
  if (!level || (level->code != kNodeAndLevel && level->code != kNodeOrLevel)) return 0;
  if (position < 0 || position >= level->count) return 0;
  ParseNode* child = belowWrappers(level->children[position]);
  if (!child || child->code != level->code) return 0;
  std::vector<ParseNode*> children(level->children, level->children + position);
  children.insert(children.end(), child->children, child->children + child->count);
  children.insert(children.end(), level->children + position + 1, level->children + level->count);
  cmpResizeNode(static_cast<int16_t>(children.size()), level);
  std::copy(children.begin(), children.end(), level->children);
  return 1;
}

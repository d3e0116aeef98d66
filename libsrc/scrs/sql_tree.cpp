#include "scrs/sql_tree.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr unsigned char kPlaceholder = 0xFF;
constexpr unsigned char kArgument = 0x01;

char* copy_text(const char* text) {
  return strdup(text ? text : "");
}

bool is_interior(const SqlTreeNode* node) { return node->tmpl != nullptr; }

// Child n (1-based) of node, or null.
SqlTreeNode* child_at(const SqlTreeNode* node, unsigned n) {
  if (n == 0 || n > static_cast<unsigned>(node->childCount)) return nullptr;
  SqlTreeNode* child = node->firstChild;
  for (unsigned i = 1; child && i < n; ++i) child = child->nextSibling;
  return child;
}

// Appends the text of the subtree at node to out: each template copied
// byte by byte, each placeholder replaced by its child's text (a child
// number beyond the node's children gives "NULL", as the catalog template
// expander does). One pass with a heap stack, so the cost is linear in the
// result however deep the tree.
void emit(const SqlTreeNode* node, std::string& out) {
  struct Frame {
    const SqlTreeNode* node;
    const char* at;
    const char* end;
  };
  std::vector<Frame> stack;
  auto enter = [&](const SqlTreeNode* n) {
    if (!is_interior(n)) {
      if (n->text) out += n->text;
      return;
    }
    stack.push_back({n, n->tmpl, n->tmpl + std::strlen(n->tmpl)});
  };
  enter(node);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const char* at = frame.at;
    const char* mark = at;
    while (mark < frame.end && static_cast<unsigned char>(*mark) != kPlaceholder) ++mark;
    out.append(at, static_cast<size_t>(mark - at));
    if (mark == frame.end) {
      stack.pop_back();
      continue;
    }
    if (frame.end - mark >= 3 && static_cast<unsigned char>(mark[1]) == kArgument) {
      const unsigned n = static_cast<unsigned char>(mark[2]);
      frame.at = mark + 3;
      const SqlTreeNode* child = child_at(frame.node, n);
      if (child)
        enter(child);  // may move the stack: frame is not used after this
      else
        out += "NULL";
    } else {
      out += *mark;  // a lone 0xFF is ordinary text
      frame.at = mark + 1;
    }
  }
}

// The walk of tree_Walk with an explicit stack: `pending` holds, for every
// chain the walk has descended from, the sibling to go on with.
template <typename Visit>
int walk(SqlTreeNode* start, bool withSiblings, Visit visit) {
  std::vector<SqlTreeNode*> pending;
  int result = 1;
  SqlTreeNode* node = start;
  bool top = true;  // still on the start chain
  while (true) {
    if (!node) {
      if (pending.empty()) return result;
      node = pending.back();
      pending.pop_back();
      continue;
    }
    result = visit(node);
    if (result == 0) {
      // This chain ends; the parent's chain goes on with its next sibling.
      if (pending.empty()) return 0;
      node = pending.back();
      pending.pop_back();
      continue;
    }
    SqlTreeNode* next = (top && !withSiblings) ? nullptr : node->nextSibling;
    if (node->firstChild) {
      pending.push_back(next);
      node = node->firstChild;
      top = false;
    } else {
      node = next;
    }
  }
}

struct FindContext {
  int32_t kind;
  int32_t barrier;
  SqlTreeNode* found;
};

int find_visitor(SqlTreeNode* node, FindContext& context) {
  if (context.found) return 0;
  if (node->kind == context.kind) {
    context.found = node;
    return 0;
  }
  return node->kind == context.barrier ? 0 : 1;
}

struct CollectContext {
  VArray* nodes;
  int32_t kind;
  int32_t barrier;
  int result;
};

int collect_visitor(SqlTreeNode* node, CollectContext& context) {
  if (context.result != 0) return 0;
  if (node->kind == context.kind) {
    context.result = VArray_Append(context.nodes, &node);
    return context.result == 0 ? 1 : 0;
  }
  return node->kind == context.barrier ? 0 : 1;
}

constexpr int32_t kNoBarrier = -1;

}  // namespace

namespace {

// A node with a copy of one string (a leaf's text or an interior node's
// template) in the given field; null when memory runs out.
SqlTreeNode* new_node(int32_t kind, const char* text, char* SqlTreeNode::*field) {
  auto* node = static_cast<SqlTreeNode*>(std::calloc(1, sizeof(SqlTreeNode)));
  if (!node) return nullptr;
  node->kind = kind;
  node->*field = copy_text(text);
  if (!(node->*field)) {
    std::free(node);
    return nullptr;
  }
  return node;
}

}  // namespace

SqlTreeNode* tree_Leaf(int32_t kind, const char* text) {
  return new_node(kind, text, &SqlTreeNode::text);
}

SqlTreeNode* tree_Node(int32_t kind, const char* tmpl, std::initializer_list<SqlTreeNode*> children) {
  SqlTreeNode* node = new_node(kind, tmpl, &SqlTreeNode::tmpl);
  if (!node) return nullptr;
  node->childCount = static_cast<int32_t>(children.size());
  SqlTreeNode* previous = nullptr;
  for (SqlTreeNode* child : children) {
    if (previous)
      previous->nextSibling = child;
    else
      node->firstChild = child;
    previous = child;
  }
  return node;
}

void tree_NodeFree(SqlTreeNode* node) {
  if (!node) return;
  std::free(node->text);
  std::free(node->tmpl);
  std::free(node);
}

void tree_Free(SqlTreeNode** slot) {
  if (!slot) return;
  std::vector<SqlTreeNode*> stack;
  SqlTreeNode* node = *slot;
  *slot = nullptr;
  while (node || !stack.empty()) {
    if (!node) {
      node = stack.back();
      stack.pop_back();
      continue;
    }
    SqlTreeNode* next = node->nextSibling;
    if (node->firstChild) {
      try {
        stack.push_back(node->firstChild);
      } catch (const std::bad_alloc&) {
        // Without room to remember the subtree, splice it into the chain.
        SqlTreeNode* last = node->firstChild;
        while (last->nextSibling) last = last->nextSibling;
        last->nextSibling = next;
        next = node->firstChild;
      }
    }
    tree_NodeFree(node);
    node = next;
  }
}

namespace {

int replace_string(SqlTreeNode* node, char* SqlTreeNode::*field, const char* text) {
  char* copy = copy_text(text);
  if (!copy) return 16;
  std::free(node->*field);
  node->*field = copy;
  return 0;
}

}  // namespace

int tree_SetText(SqlTreeNode* node, const char* text) {
  return replace_string(node, &SqlTreeNode::text, text);
}

int tree_SetTemplate(SqlTreeNode* node, const char* tmpl) {
  return replace_string(node, &SqlTreeNode::tmpl, tmpl);
}

int tree_Walk(SqlTreeNode* node, TreeVisitor visitor, void* context) {
  return walk(node, true, [&](SqlTreeNode* n) { return visitor(n, context); });
}

int tree_WalkFrom(SqlTreeNode* node, TreeVisitor visitor, void* context) {
  if (!node) return 1;
  return walk(node, false, [&](SqlTreeNode* n) { return visitor(n, context); });
}

SqlTreeNode* tree_FindKindBarrier(SqlTreeNode* node, int32_t kind, int32_t barrier) {
  FindContext context{kind, barrier, nullptr};
  try {
    walk(node, true, [&](SqlTreeNode* n) { return find_visitor(n, context); });
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return context.found;
}

SqlTreeNode* tree_FindKind(SqlTreeNode* node, int32_t kind) {
  return tree_FindKindBarrier(node, kind, kNoBarrier);
}

int tree_CollectKindBarrier(SqlTreeNode* node, VArray* nodes, int32_t kind, int32_t barrier) {
  if (!node) return 0;
  CollectContext context{nodes, kind, barrier, 0};
  try {
    walk(node, false, [&](SqlTreeNode* n) { return collect_visitor(n, context); });
  } catch (const std::bad_alloc&) {
    return 16;
  }
  return context.result;
}

int tree_CollectKind(SqlTreeNode* node, VArray* nodes, int32_t kind) {
  return tree_CollectKindBarrier(node, nodes, kind, kNoBarrier);
}

int SCR_TreeTextBuild(SqlTreeNode* root) {
  if (!root) return 0;
  if (!is_interior(root)) return 1;
  try {
    // Forget the texts made on demand since the last rebuild: an edit may
    // have changed any of them.
    walk(root, false, [](SqlTreeNode* n) {
      if (is_interior(n)) {
        std::free(n->text);
        n->text = nullptr;
      }
      return 1;
    });
    std::string text;
    emit(root, text);
    char* copy = strdup(text.c_str());
    if (!copy) return 0;
    root->text = copy;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

const char* tree_Text(SqlTreeNode* node) {
  if (!node) return nullptr;
  if (node->text || !is_interior(node)) return node->text ? node->text : "";
  try {
    std::string text;
    emit(node, text);
    node->text = strdup(text.c_str());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return node->text;
}

// Regular-expression compiler and backtracking matcher.
//
// A program is a marker byte followed by nodes. Each node is an opcode byte,
// a two-byte offset to the next node (high byte first, 0 for none; BACK
// nodes point backwards) and an operand: the first node of an alternative
// for BRANCH, a NUL-terminated text for EXACTLY, ANYOF and ANYBUT, one
// simple node for STAR and PLUS, nothing for the others.
//
// The compiler parses the pattern twice: once to count the program's size,
// once to emit it into a block of exactly that size. Positions are kept as
// byte offsets into the program, so both passes run the same code.
#include "util/regexp.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned char kMagic = 0234;
// Offsets are 16 bits; a program must stay below this size.
constexpr long kMaxProgramSize = 32767;
// A pattern comes from applications and can backtrack exponentially: one
// search gives up after this many node visits (characters counted by a
// repetition count as visits too)...
constexpr long kMaxMatchSteps = 1000000;
// ...and after this many nested matcher calls, so that no pattern can
// exhaust the calling thread's stack (a level takes roughly 100-200 bytes, so
// this stays well inside even a small thread stack). A repeated group nests
// about three levels a pass.
constexpr int kMaxMatchDepth = 2000;

enum Opcode : unsigned char {
  OP_END = 0,
  OP_BOL = 1,
  OP_EOL = 2,
  OP_ANY = 3,
  OP_ANYOF = 4,
  OP_ANYBUT = 5,
  OP_BRANCH = 6,
  OP_BACK = 7,
  OP_EXACTLY = 8,
  OP_NOTHING = 9,
  OP_STAR = 10,
  OP_PLUS = 11,
  OP_WORDA = 12,
  OP_WORDZ = 13,
  OP_OPEN = 20,   // OP_OPEN + n opens group n (1-9)
  OP_CLOSE = 30,  // OP_CLOSE + n closes group n (1-9)
};

constexpr int kNodeHeader = 3;

unsigned char* program_code(RegProgram* program) {
  return reinterpret_cast<unsigned char*>(program) + offsetof(RegProgram, program);
}

int operand_of(int node) { return node + kNodeHeader; }

const char* text_operand(const unsigned char* code, int node) {
  return reinterpret_cast<const char*>(code + operand_of(node));
}

// The node after this one, or 0 (the marker's position, never a node).
int next_of(const unsigned char* code, int node) {
  int offset = (code[node + 1] << 8) | code[node + 2];
  if (offset == 0) return 0;
  return code[node] == OP_BACK ? node - offset : node + offset;
}

bool is_repeat(char c) { return c == '*' || c == '+' || c == '?'; }

// Characters of a word for "\<" and "\>": ASCII letters, digits and "_",
// independent of the locale.
bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// What the parser knows about a piece it has compiled.
enum PieceFlags : int {
  kWorst = 0,
  kHasWidth = 1,          // never matches the empty text
  kSimple = 2,            // exactly one character: fit for STAR and PLUS
  kStartsWithRepeat = 4,  // begins with a "*" or "?" repetition
};

class Compiler {
 public:
  // code is null for the sizing pass, which only counts bytes.
  Compiler(const char* pattern, unsigned char* code) : parse_(pattern), code_(code) {}

  // Compiles the whole pattern; returns false with error() set on failure.
  bool compile(int* flags) {
    emit_byte(kMagic);
    int start = alternatives(false, flags);
    return start != 0 && !error_;
  }

  long size() const { return pos_; }
  const char* error() const { return error_; }

 private:
  int fail(const char* message) {
    if (!error_) error_ = message;
    return 0;
  }

  void emit_byte(unsigned char byte) {
    if (pos_ >= kMaxProgramSize - 1) {
      fail("regexp too big");
      return;
    }
    if (code_) code_[pos_] = byte;
    ++pos_;
  }

  // Emits a node with no successor yet; returns its position or 0.
  int emit_node(unsigned char op) {
    int at = static_cast<int>(pos_);
    emit_byte(op);
    emit_byte(0);
    emit_byte(0);
    return error_ ? 0 : at;
  }

  // Puts a node in front of the operand that starts at `at`, moving the
  // operand (which nothing points into yet) three bytes on.
  void insert_node(unsigned char op, int at) {
    long old_end = pos_;
    for (int i = 0; i < kNodeHeader; ++i) emit_byte(0);
    if (!code_ || error_) return;
    std::memmove(code_ + at + kNodeHeader, code_ + at, old_end - at);
    code_[at] = op;
    code_[at + 1] = 0;
    code_[at + 2] = 0;
  }

  // Makes `target` the successor of the last node of the chain from `chain`.
  void link_tail(int chain, int target) {
    if (!code_ || error_ || !chain || !target) return;
    int last = chain;
    for (int next = next_of(code_, last); next; next = next_of(code_, last)) last = next;
    int offset = code_[last] == OP_BACK ? last - target : target - last;
    code_[last + 1] = static_cast<unsigned char>(offset >> 8);
    code_[last + 2] = static_cast<unsigned char>(offset & 0xff);
  }

  // The same for the alternative held by a BRANCH node; other nodes are left.
  void link_operand_tail(int node, int target) {
    if (!code_ || error_ || !node || code_[node] != OP_BRANCH) return;
    link_tail(operand_of(node), target);
  }

  int next_node(int node) const { return code_ && node ? next_of(code_, node) : 0; }

  // alternative { ("|" | newline) alternative }, inside a group when `group`.
  int alternatives(bool group, int* flags) {
    *flags = kHasWidth;  // cleared below when some alternative can be empty
    int group_number = 0;
    int start = 0;
    if (group) {
      if (groups_ >= RE_NSUBEXP) return fail("too many ()");
      group_number = groups_++;
      start = emit_node(static_cast<unsigned char>(OP_OPEN + group_number));
      if (!start) return 0;
    }
    for (;;) {
      int branch_flags;
      int branch = alternative(&branch_flags);
      if (!branch) return 0;
      if (start)
        link_tail(start, branch);
      else
        start = branch;
      if (!(branch_flags & kHasWidth)) *flags &= ~kHasWidth;
      *flags |= branch_flags & kStartsWithRepeat;
      if (*parse_ != '|' && *parse_ != '\n') break;
      ++parse_;
    }
    int ending_op = group ? OP_CLOSE + group_number : OP_END;
    int ending = emit_node(static_cast<unsigned char>(ending_op));
    if (!ending) return 0;
    link_tail(start, ending);
    for (int node = start; node; node = next_node(node)) link_operand_tail(node, ending);

    if (group) {
      if (*parse_ != ')') return fail("unmatched ()");
      ++parse_;
    } else if (*parse_ != '\0') {
      return fail(*parse_ == ')' ? "unmatched ()" : "junk on end");
    }
    return start;
  }

  // A BRANCH node holding a sequence of pieces (NOTHING when there are none).
  int alternative(int* flags) {
    *flags = kWorst;
    int branch = emit_node(OP_BRANCH);
    if (!branch) return 0;
    int previous = 0;
    while (*parse_ != '\0' && *parse_ != '|' && *parse_ != '\n' && *parse_ != ')') {
      int piece_flags;
      int piece = this->piece(&piece_flags);
      if (!piece) return 0;
      *flags |= piece_flags & kHasWidth;
      if (previous)
        link_tail(previous, piece);
      else
        *flags |= piece_flags & kStartsWithRepeat;
      previous = piece;
    }
    if (!previous && !emit_node(OP_NOTHING)) return 0;
    return branch;
  }

  // An atom with an optional "*", "+" or "?".
  int piece(int* flags) {
    int atom_flags;
    int start = atom(&atom_flags);
    if (!start) return 0;
    char op = *parse_;
    if (!is_repeat(op)) {
      *flags = atom_flags;
      return start;
    }
    if (op != '?' && !(atom_flags & kHasWidth)) return fail("*+ operand could be empty");
    *flags = op == '+' ? (kWorst | kHasWidth) : (kWorst | kStartsWithRepeat);

    if (op == '*' && (atom_flags & kSimple)) {
      insert_node(OP_STAR, start);
    } else if (op == '*') {
      // x* is a loop: BRANCH(x BACK-to-this-BRANCH) or BRANCH(NOTHING).
      insert_node(OP_BRANCH, start);
      link_operand_tail(start, emit_node(OP_BACK));
      link_operand_tail(start, start);
      link_tail(start, emit_node(OP_BRANCH));
      link_tail(start, emit_node(OP_NOTHING));
    } else if (op == '+' && (atom_flags & kSimple)) {
      insert_node(OP_PLUS, start);
    } else if (op == '+') {
      // x+ is x followed by BRANCH(BACK-to-x) or BRANCH(NOTHING).
      int again = emit_node(OP_BRANCH);
      link_tail(start, again);
      link_tail(emit_node(OP_BACK), start);
      link_tail(again, emit_node(OP_BRANCH));
      link_tail(start, emit_node(OP_NOTHING));
    } else {
      // x? is BRANCH(x) or BRANCH(NOTHING).
      insert_node(OP_BRANCH, start);
      link_tail(start, emit_node(OP_BRANCH));
      int nothing = emit_node(OP_NOTHING);
      link_tail(start, nothing);
      link_operand_tail(start, nothing);
    }
    if (error_) return 0;
    ++parse_;
    if (is_repeat(*parse_)) return fail("nested *?+");
    return start;
  }

  int atom(int* flags) {
    *flags = kWorst;
    char c = *parse_++;
    switch (c) {
      case '^':
        return emit_node(OP_BOL);
      case '$':
        return emit_node(OP_EOL);
      case '.':
        *flags = kHasWidth | kSimple;
        return emit_node(OP_ANY);
      case '[':
        *flags = kHasWidth | kSimple;
        return bracket();
      case '(': {
        int inner_flags;
        int group = alternatives(true, &inner_flags);
        if (!group) return 0;
        *flags |= inner_flags & (kHasWidth | kStartsWithRepeat);
        return group;
      }
      case '\0':
      case '|':
      case '\n':
      case ')':
        return fail("internal urp");  // the callers stop before these
      case '?':
      case '+':
      case '*':
        return fail("?+* follows nothing");
      case '\\':
        if (*parse_ == '\0') return fail("trailing \\");
        if (*parse_ == '<') {
          ++parse_;
          return emit_node(OP_WORDA);
        }
        if (*parse_ == '>') {
          ++parse_;
          return emit_node(OP_WORDZ);
        }
        --parse_;
        return run(flags);
      default:
        --parse_;
        return run(flags);
    }
  }

  // The set of a bracket expression, after its "[".
  int bracket() {
    bool negated = *parse_ == '^';
    if (negated) ++parse_;
    int node = emit_node(negated ? OP_ANYBUT : OP_ANYOF);
    if (*parse_ == ']' || *parse_ == '-') emit_byte(static_cast<unsigned char>(*parse_++));
    while (*parse_ != '\0' && *parse_ != ']') {
      if (*parse_ != '-') {
        emit_byte(static_cast<unsigned char>(*parse_++));
        continue;
      }
      ++parse_;
      if (*parse_ == ']' || *parse_ == '\0') {
        emit_byte('-');  // a "-" before "]" is a member
        continue;
      }
      // The low end was already added as a member when it was read.
      int low = static_cast<unsigned char>(parse_[-2]);
      int high = static_cast<unsigned char>(*parse_++);
      if (low > high) return fail("invalid [] range");
      for (int member = low + 1; member <= high; ++member)
        emit_byte(static_cast<unsigned char>(member));
    }
    if (*parse_ != ']') return fail("unmatched []");
    ++parse_;
    emit_byte('\0');
    return error_ ? 0 : node;
  }

  static bool ends_run(char c) {
    return c == '\0' || c == '\n' || std::strchr("$().[^|*+?", c) != nullptr;
  }

  // A run of ordinary characters as one EXACTLY node. When a repetition
  // follows, the run's last character is left for the next piece so that the
  // repetition applies to that character alone.
  int run(int* flags) {
    const char* begin = parse_;
    const char* last = parse_;
    int length = 0;
    while (!ends_run(*parse_)) {
      last = parse_;
      if (*parse_ == '\\') {
        char escaped = parse_[1];
        if (escaped == '\0' || escaped == '<' || escaped == '>') break;
        parse_ += 2;
      } else {
        ++parse_;
      }
      ++length;
    }
    if (length > 1 && is_repeat(*parse_)) {
      parse_ = last;
      --length;
    }
    if (length == 0) return fail("internal urp");
    *flags = kHasWidth | (length == 1 ? kSimple : 0);

    int node = emit_node(OP_EXACTLY);
    for (const char* p = begin; p < parse_; ++p) {
      if (*p == '\\') ++p;
      emit_byte(static_cast<unsigned char>(*p));
    }
    emit_byte('\0');
    return error_ ? 0 : node;
  }

  const char* parse_;
  unsigned char* code_;
  long pos_ = 0;
  int groups_ = 1;
  const char* error_ = nullptr;
};

// Search shortcuts of an expression of one alternative: the character every
// match begins with, whether it is anchored, and the longest text every match
// must contain (only worth looking for when the expression begins with an
// optional repetition, which defeats the first-character shortcut).
void set_shortcuts(RegProgram* program, int flags) {
  const unsigned char* code = program_code(program);
  int first_branch = 1;
  if (code[next_of(code, first_branch)] != OP_END) return;
  int node = operand_of(first_branch);
  if (code[node] == OP_EXACTLY)
    program->first = *text_operand(code, node);
  else if (code[node] == OP_BOL)
    program->anchored = 1;
  if (!(flags & kStartsWithRepeat)) return;
  const char* longest = nullptr;
  size_t longest_length = 0;
  for (; node; node = next_of(code, node)) {
    if (code[node] != OP_EXACTLY) continue;
    size_t length = std::strlen(text_operand(code, node));
    if (length >= longest_length) {
      longest = text_operand(code, node);
      longest_length = length;
    }
  }
  program->must = longest;
  program->must_length = static_cast<int>(longest_length);
}

class Matcher {
 public:
  Matcher(RegProgram* program, const char* text)
      : program_(program), code_(program_code(program)), text_(text) {}

  // Tries a match that begins exactly at `at`.
  bool attempt(const char* at) {
    clear_positions(program_);
    if (!match(at, 1)) return false;
    program_->startp[0] = at;
    program_->endp[0] = match_end_;
    return true;
  }

  const char* error() const { return error_; }

  static void clear_positions(RegProgram* program) {
    for (int i = 0; i < RE_NSUBEXP; ++i) program->startp[i] = program->endp[i] = nullptr;
  }

 private:
  bool fail(const char* message) {
    if (!error_) error_ = message;
    return false;
  }

  bool count_steps(long steps) {
    steps_ += steps;
    return steps_ <= kMaxMatchSteps || fail("match too complex");
  }

  // Whether the program from `node` on matches the text from `at` on.
  bool match(const char* at, int node) {
    if (error_) return false;
    if (depth_ >= kMaxMatchDepth) return fail("match too complex");
    ++depth_;
    bool matched = follow(at, node);
    --depth_;
    return matched;
  }

  // Follows the chain of nodes, recursing only where there is a choice or a
  // group position to record once the rest has matched.
  bool follow(const char* at, int node) {
    while (node) {
      if (!count_steps(1)) return false;
      int next = next_of(code_, node);
      unsigned char op = code_[node];
      switch (op) {
        case OP_BOL:
          if (at != text_) return false;
          break;
        case OP_EOL:
          if (*at != '\0') return false;
          break;
        case OP_WORDA:
          if (!is_word(*at) || (at > text_ && is_word(at[-1]))) return false;
          break;
        case OP_WORDZ:
          if (is_word(*at)) return false;
          break;
        case OP_ANY:
          if (*at == '\0') return false;
          ++at;
          break;
        case OP_EXACTLY: {
          const char* wanted = text_operand(code_, node);
          size_t length = std::strlen(wanted);
          if (std::strncmp(wanted, at, length) != 0) return false;
          at += length;
          break;
        }
        case OP_ANYOF:
        case OP_ANYBUT:
          if (*at == '\0' || in_set(node, *at) != (op == OP_ANYOF)) return false;
          ++at;
          break;
        case OP_NOTHING:
        case OP_BACK:
          break;
        case OP_BRANCH:
          if (code_[next] != OP_BRANCH) {
            next = operand_of(node);  // a single alternative: no choice to make
            break;
          }
          for (int branch = node; branch && code_[branch] == OP_BRANCH;
               branch = next_of(code_, branch)) {
            if (match(at, operand_of(branch))) return true;
            if (error_) return false;
          }
          return false;
        case OP_STAR:
        case OP_PLUS:
          return repetition(at, node, next);
        case OP_END:
          match_end_ = at;
          return true;
        default:
          if (op > OP_OPEN && op < OP_OPEN + RE_NSUBEXP)
            return group_edge(program_->startp[op - OP_OPEN], at, next);
          if (op > OP_CLOSE && op < OP_CLOSE + RE_NSUBEXP)
            return group_edge(program_->endp[op - OP_CLOSE], at, next);
          return fail("memory corruption");
      }
      node = next;
    }
    return fail("corrupted pointers");
  }

  // An OPEN or CLOSE: the position is recorded once the rest has matched,
  // and only when a later pass through the group has not recorded one, so a
  // repeated group reports its last pass.
  bool group_edge(const char*& position, const char* at, int next) {
    if (!match(at, next)) return false;
    if (!position) position = at;
    return true;
  }

  // STAR or PLUS: take the longest run, then give characters back one at a
  // time until the rest matches.
  bool repetition(const char* at, int node, int next) {
    long count = run_length(at, operand_of(node));
    if (error_ || !count_steps(count)) return false;
    long least = code_[node] == OP_STAR ? 0 : 1;
    // When an EXACTLY follows, only positions before its first character can work.
    char following = code_[next] == OP_EXACTLY ? *text_operand(code_, next) : '\0';
    for (; count >= least; --count) {
      if ((following == '\0' || at[count] == following) && match(at + count, next)) return true;
      if (error_) return false;
    }
    return false;
  }

  // How many characters from `at` on the simple node matches in a row.
  long run_length(const char* at, int node) {
    const char* end = at;
    switch (code_[node]) {
      case OP_ANY:
        end += std::strlen(at);
        break;
      case OP_EXACTLY: {
        char c = *text_operand(code_, node);
        while (*end == c) ++end;
        break;
      }
      case OP_ANYOF:
      case OP_ANYBUT: {
        bool inside = code_[node] == OP_ANYOF;
        while (*end != '\0' && in_set(node, *end) == inside) ++end;
        break;
      }
      default:
        fail("internal foulup");
        return 0;
    }
    return end - at;
  }

  bool in_set(int node, char c) const {
    return std::strchr(text_operand(code_, node), c) != nullptr;
  }

  RegProgram* program_;
  const unsigned char* code_;
  const char* text_;  // start of the text, for "^" and "\<"
  const char* match_end_ = nullptr;
  long steps_ = 0;
  int depth_ = 0;
  const char* error_ = nullptr;
};

}  // namespace

RegProgram* re_compile(const char* pattern) {
  if (!pattern) {
    re_error("NULL argument");
    return nullptr;
  }
  int flags;
  Compiler sizing(pattern, nullptr);
  if (!sizing.compile(&flags)) {
    re_error(sizing.error());
    return nullptr;
  }
  size_t bytes = offsetof(RegProgram, program) + static_cast<size_t>(sizing.size());
  if (bytes < sizeof(RegProgram)) bytes = sizeof(RegProgram);
  auto* program = static_cast<RegProgram*>(std::calloc(1, bytes));
  if (!program) {
    re_error("out of space");
    return nullptr;
  }
  Compiler emitter(pattern, program_code(program));
  if (!emitter.compile(&flags)) {
    std::free(program);
    re_error(emitter.error());
    return nullptr;
  }
  set_shortcuts(program, flags);
  return program;
}

int re_exec(RegProgram* program, const char* text) {
  if (!program || !text) {
    re_error("NULL parameter");
    return 0;
  }
  if (program_code(program)[0] != kMagic) {
    re_error("corrupted program");
    return 0;
  }
  Matcher::clear_positions(program);
  if (program->must && !std::strstr(text, program->must)) return 0;

  Matcher matcher(program, text);
  bool found = false;
  if (program->anchored) {
    found = matcher.attempt(text);
  } else if (program->first) {
    for (const char* at = text; !found && !matcher.error(); ++at) {
      at = std::strchr(at, program->first);
      if (!at) break;
      found = matcher.attempt(at);
    }
  } else {
    // Every position, the empty one at the end of the text included.
    for (const char* at = text; !found && !matcher.error(); ++at) {
      found = matcher.attempt(at);
      if (*at == '\0') break;
    }
  }
  if (matcher.error()) {
    Matcher::clear_positions(program);
    re_error(matcher.error());
    return 0;
  }
  return found ? 1 : 0;
}

/*
 * Turns the text of a schema file into a SchemaSpec, and the built-in meta-schema catalogue into
 * the same TableSpec form. schemaParse cuts the text into lines, splitLine cuts a line into words,
 * and one Parser takes the lines in file order, appending to the caller's schema as it goes.
 * FIELD, INDEX and TRIGGER apply to the latest TABLE, so a name must be declared before a
 * statement refers to it. What depends on the whole file waits for Parser::finish. Functions that
 * can fail return 0, or 1 with a message, and the first failure ends the parse, leaving the schema
 * partly filled.
 */
#include "schema_spec.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include "devevoza/schema/data_types.h"

namespace kvspec {

namespace {

// The data types a schema file may give its fields; their names, defaults
// and abbreviations are the schema library's.
constexpr int kFieldTypes[] = {meta::kCharacter, meta::kDate,  meta::kDecimal, meta::kInteger,
                               meta::kLogical,   meta::kRaw,   meta::kRecid};

struct TriggerEvent {
  std::string_view name;
  int bit;
};

// Names are in upper case because schemaTriggerBit compares them exactly. Each event has its own
// bit, so a set of events fits in one byte, and no event may have bit 0, which is the answer for
// an unknown name.
constexpr TriggerEvent kTriggerEvents[] = {
    {"CREATE", 0x01},
    {"DELETE", 0x02},
    {"FIND", 0x04},
    {"WRITE", 0x08},
    {"ASSIGN", 0x10},
    {"REPLICATION-CREATE", 0x20},
    {"REPLICATION-DELETE", 0x40},
    {"REPLICATION-WRITE", 0x80},
};

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 127 can have.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool sameWord(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// One line's words; a quoted word keeps its blanks. `quoted` marks them.
struct Word {
  std::string text;
  bool quoted = false;
};

// Appends the words of one line to `words`. Blanks, tabs and carriage returns separate words, so
// files with CRLF line ends parse alike, and an unquoted # ends the line. A quoted text must close
// on its own line.
int splitLine(std::string_view line, std::vector<Word>* words, std::string* error) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      Word word{"", true};
      ++i;
      for (;;) {
        if (i >= line.size()) {
          *error = "a text without its closing quote";
          return 1;
        }
        // A doubled quote inside a quoted text stands for one quote character: the four characters
        // """" give a word holding a single quote, while "" gives an empty quoted word.
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            word.text += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        word.text += line[i++];
      }
      words->push_back(std::move(word));
    } else {
      // The stop set matches the characters tested above, so the word has at least one character
      // and the loop always advances. A word also ends at a quote or # without a blank between:
      // ab"c d" gives ab and the quoted c d, and ab#x gives just ab.
      const size_t end = line.find_first_of(" \t\r#\"", i);
      words->push_back({std::string(line.substr(i, end == std::string_view::npos ? line.size() - i : end - i)), false});
      i = end == std::string_view::npos ? line.size() : end;
    }
  }
  return 0;
}

// The whole text must be the number: "12x" stops at the x and fails, as do an empty text and a
// value too large for an int. A minus sign is accepted, a plus sign is not. `*out` may have been
// written even when the result is false.
bool parseInt(std::string_view text, int* out) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// A name of the meta-schema's character fields: 1 to 32 characters, no
// blank, not beginning with "_" (reserved for the meta tables).
bool validName(const Word& word) {
  return !word.quoted && !word.text.empty() && word.text.size() <= 32 && word.text[0] != '_';
}

// Holds the state that lasts between lines, chiefly the current table. Each statement method reads
// its words through at_, builds its spec in a local and appends it only once the line has passed
// its checks, so a refused statement adds nothing.
class Parser {
 public:
  Parser(int firstArea, SchemaSpec* schema) : firstArea_(firstArea), schema_(schema), tables_(&schema->tables) {}

  // `words` must not be empty, since the first one is the keyword; at_ starts at 1 to step past
  // it. The vector is kept by pointer and needs to live only for this call. TABLE, VIEW and
  // DATABASE are tried before the test for a current table because they need none.
  int line(const std::vector<Word>& words, std::string* error) {
    words_ = &words;
    at_ = 1;
    const std::string keyword = lower(words[0].text);
    if (keyword == "table") return table(error);
    if (keyword == "view") return view(error);
    if (keyword == "database") return database(error);
    if (current_ == nullptr) return fail(error, "FIELD or INDEX before any TABLE");
    if (keyword == "field") return field(error);
    if (keyword == "index") return index(error);
    if (keyword == "trigger") return trigger(error);
    return fail(error, "unknown statement " + words[0].text);
  }

  // Defaults that need the whole file: primary index, default index,
  // table numbers.
  int finish(std::string* error) {
    // All numbers given in the file are gathered first, so that an automatic number cannot take
    // one that a later table claims. With tables numbered 0, 1, 0 (0 meaning not given) the first
    // gets 2 and the last gets 3. The entry for 0 itself does no harm, as the search starts at 1.
    std::map<int, bool> numbers;
    for (const TableSpec& t : *tables_) numbers[t.number] = true;
    int next = 1;
    for (TableSpec& t : *tables_) {
      if (t.number == 0) {
        while (numbers.count(next) != 0) ++next;
        t.number = next;
        numbers[next] = true;
      }
      if (t.fields.empty()) {
        *error = "table " + t.name + " has no fields";
        return 1;
      }
      // A table without an index gets one named "default" whose single component is position 0,
      // the pseudo field, as real fields start at position 2. index() refuses that name in a file,
      // so the two cannot be confused.
      if (t.indexes.empty()) {
        IndexSpec dft;
        dft.name = "default";
        dft.components.push_back({0, false, false});
        t.indexes.push_back(dft);
        t.defaultIndex = true;
      }
      // Positions rise in the order of the fields, so the last field has the highest one: three
      // fields stand at 2, 3 and 4, and positions becomes 4. This must follow the check for an
      // empty field list, because back() needs an element.
      t.positions = t.fields.back().position;
    }
    return 0;
  }

 private:
  int fail(std::string* error, const std::string& text) {
    *error = text;
    return 1;
  }
  bool more() const { return at_ < words_->size(); }
  // Does not check the end of the line, so call more() first. The reference points into the line's
  // word vector and stays valid while the line is parsed.
  const Word& next() { return (*words_)[at_++]; }
  // The value after a keyword.
  int value(const std::string& keyword, Word* out, std::string* error) {
    if (!more()) return fail(error, keyword + " needs a value");
    *out = next();
    return 0;
  }
  // Reads the next word as a number from `low` to `high`, both included. A quoted number is
  // refused. On failure `*out` may already hold the bad value, which does not matter as the
  // callers then drop the spec they were building.
  int number(const std::string& keyword, int low, int high, int* out, std::string* error) {
    Word word;
    if (value(keyword, &word, error) != 0) return 1;
    if (word.quoted || !parseInt(word.text, out) || *out < low || *out > high) {
      return fail(error, "bad " + keyword + " " + word.text);
    }
    return 0;
  }

  int table(std::string* error) {
    if (!more() || !validName((*words_)[at_])) return fail(error, "TABLE needs a name");
    TableSpec t;
    t.name = next().text;
    t.dumpName = lower(t.name);
    t.area = firstArea_;
    // Names are compared without regard to case, so Customer and CUSTOMER clash.
    for (const TableSpec& other : *tables_) {
      if (sameWord(other.name, t.name)) return fail(error, "table " + t.name + " given twice");
    }
    while (more()) {
      const std::string keyword = lower(next().text);
      Word word;
      if (keyword == "area") {
        if (number("AREA", meta::kSchemaArea, 32000, &t.area, error) != 0) return 1;
      } else if (keyword == "number") {
        if (number("NUMBER", 1, 32767, &t.number, error) != 0) return 1;
        // Tables still waiting for a number hold 0 and NUMBER starts at 1, so only numbers given
        // explicitly can collide here.
        for (const TableSpec& other : *tables_) {
          if (other.number == t.number) return fail(error, "table number " + std::to_string(t.number) + " given twice");
        }
      } else if (keyword == "dump") {
        if (value("DUMP", &word, error) != 0) return 1;
        t.dumpName = word.text;
      } else if (keyword == "db") {
        if (value("DB", &word, error) != 0) return 1;
        const auto found = std::find_if(schema_->databases.begin(), schema_->databases.end(),
                                        [&](const DatabaseSpec& d) { return sameWord(d.name, word.text); });
        if (found == schema_->databases.end()) return fail(error, "no DATABASE " + word.text);
        // Stores the name as the DATABASE statement spelled it, not as written here. That
        // statement must come earlier in the file.
        t.db = found->name;
      } else if (keyword == "owner") {
        if (value("OWNER", &word, error) != 0) return 1;
        t.owner = word.text;
      } else if (keyword == "desc") {
        if (value("DESC", &word, error) != 0) return 1;
        t.desc = word.text;
      } else {
        return fail(error, "unknown TABLE option " + keyword);
      }
    }
    tables_->push_back(std::move(t));
    // Taken anew after the push, because growing the vector may move its elements and leave an
    // older pointer dangling.
    current_ = &tables_->back();
    return 0;
  }

  int field(std::string* error) {
    if (!more() || !validName((*words_)[at_])) return fail(error, "FIELD needs a name");
    FieldSpec f;
    f.name = next().text;
    for (const FieldSpec& other : current_->fields) {
      if (sameWord(other.name, f.name)) return fail(error, "field " + f.name + " given twice");
    }
    if (!more()) return fail(error, "FIELD " + f.name + " needs a data type");
    const Word type = next();
    f.dataType = schemaDataTypeCode(type.text);
    if (f.dataType == 0) return fail(error, "unknown data type " + type.text);
    // The type's defaults are set before the options are read, so that FORMAT, INITIAL and
    // DECIMALS can replace them. Decimals is 2 for a decimal field and -1 for the other types.
    f.format = std::string(schemaDefaultFormat(f.dataType));
    f.initial = std::string(schemaDefaultInitial(f.dataType));
    f.decimals = f.dataType == meta::kDecimal ? 2 : -1;
    while (more()) {
      const std::string keyword = lower(next().text);
      Word word;
      if (keyword == "extent") {
        if (number("EXTENT", 0, 28000, &f.extent, error) != 0) return 1;
      } else if (keyword == "decimals") {
        if (number("DECIMALS", 0, 10, &f.decimals, error) != 0) return 1;
      } else if (keyword == "mandatory") {
        f.mandatory = true;
      } else if (keyword == "format" || keyword == "initial" || keyword == "label" || keyword == "desc") {
        if (value(keyword, &word, error) != 0) return 1;
        std::string& target = keyword == "format"    ? f.format
                              : keyword == "initial" ? f.initial
                              : keyword == "label"   ? f.label
                                                     : f.desc;
        target = word.text;
      } else {
        return fail(error, "unknown FIELD option " + keyword);
      }
    }
    // Positions start at 2, so the first field has 2 and the fourth has 5. index() relies on this
    // to get from a position back to the list entry.
    f.position = static_cast<int>(current_->fields.size()) + 2;
    current_->fields.push_back(std::move(f));
    return 0;
  }

  // Options come before ON; after it each word is a field name or a modifier of the component just
  // before it. An AREA after ON would therefore be looked up as a field.
  int index(std::string* error) {
    if (!more() || !validName((*words_)[at_])) return fail(error, "INDEX needs a name");
    IndexSpec x;
    x.name = next().text;
    if (sameWord(x.name, "default")) return fail(error, "the index name default is the generator's");
    for (const IndexSpec& other : current_->indexes) {
      if (sameWord(other.name, x.name)) return fail(error, "index " + x.name + " given twice");
    }
    bool primary = false;
    bool on = false;
    while (more()) {
      const Word& word = next();
      const std::string keyword = lower(word.text);
      if (on) {
        // The modifiers count as such only once there is a component to modify. In "ON descending
        // descending" the first word is looked up as a field and the second sets the flag on it.
        if (keyword == "descending" && !x.components.empty()) {
          x.components.back().descending = true;
        } else if (keyword == "abbreviated" && !x.components.empty()) {
          x.components.back().abbreviated = true;
        } else {
          const auto found = std::find_if(current_->fields.begin(), current_->fields.end(),
                                          [&](const FieldSpec& f) { return sameWord(f.name, word.text); });
          if (found == current_->fields.end()) return fail(error, "index " + x.name + ": no field " + word.text);
          x.components.push_back({found->position, false, false});
        }
      } else if (keyword == "unique") {
        x.unique = true;
      } else if (keyword == "primary") {
        primary = true;
      } else if (keyword == "word") {
        x.word = true;
      } else if (keyword == "area") {
        if (number("AREA", meta::kSchemaArea, 32000, &x.area, error) != 0) return 1;
      } else if (keyword == "on") {
        on = true;
      } else {
        return fail(error, "unknown INDEX option " + word.text);
      }
    }
    if (x.components.empty()) return fail(error, "index " + x.name + " has no components (ON field ...)");
    if (static_cast<int>(x.components.size()) > 16) return fail(error, "index " + x.name + " has more than 16 components");
    // Checked after the whole line is read, since only then is it known which component is last.
    // "ON a ABBREVIATED b" fails at i = 0, where i + 1 is 1 but there are 2 components.
    for (size_t i = 0; i < x.components.size(); ++i) {
      const ComponentSpec& c = x.components[i];
      if (!c.abbreviated) continue;
      // Reverses the numbering in field(): position 2 is entry 0. It holds because fields are only
      // ever appended.
      const FieldSpec& f = current_->fields[static_cast<size_t>(c.position - 2)];
      if (i + 1 != x.components.size() || f.dataType != meta::kCharacter) {
        return fail(error, "index " + x.name + ": only a last character component may be abbreviated");
      }
    }
    if (primary && x.word) return fail(error, "index " + x.name + ": a word index cannot be primary");
    if (primary) {
      // A primary index goes to the front of the list, whatever its place in the file; the others
      // keep their order.
      current_->indexes.insert(current_->indexes.begin(), std::move(x));
    } else {
      current_->indexes.push_back(std::move(x));
    }
    return 0;
  }

  int view(std::string* error) {
    if (!more() || !validName((*words_)[at_])) return fail(error, "VIEW needs a name");
    const std::string name = next().text;
    for (const std::string& other : schema_->views) {
      if (sameWord(other, name)) return fail(error, "view " + name + " given twice");
    }
    if (more()) return fail(error, "VIEW takes a name only");
    schema_->views.push_back(name);
    return 0;
  }

  int database(std::string* error) {
    if (!more() || !validName((*words_)[at_])) return fail(error, "DATABASE needs a name");
    DatabaseSpec d;
    d.name = next().text;
    for (const DatabaseSpec& other : schema_->databases) {
      if (sameWord(other.name, d.name)) return fail(error, "database " + d.name + " given twice");
    }
    while (more()) {
      const std::string keyword = lower(next().text);
      Word word;
      if (keyword == "type") {
        if (value("TYPE", &word, error) != 0) return 1;
        d.type = word.text;
      } else if (keyword == "inactive") {
        d.active = false;
      } else {
        return fail(error, "unknown DATABASE option " + keyword);
      }
    }
    schema_->databases.push_back(std::move(d));
    return 0;
  }

  int trigger(std::string* error) {
    if (!more()) return fail(error, "TRIGGER needs an event");
    TriggerSpec t;
    // Upper-cased to match the event table, so "create" is found as CREATE.
    for (const char c : next().text) t.event += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (schemaTriggerBit(t.event) == 0) return fail(error, "unknown trigger event " + t.event);
    if (t.event == "ASSIGN") {
      if (!more()) return fail(error, "TRIGGER ASSIGN needs a field");
      const Word& name = next();
      const auto found = std::find_if(current_->fields.begin(), current_->fields.end(),
                                      [&](const FieldSpec& f) { return sameWord(f.name, name.text); });
      if (found == current_->fields.end()) return fail(error, "TRIGGER ASSIGN: no field " + name.text);
      t.position = found->position;
    }
    // The position is part of the comparison, so a table may have one ASSIGN trigger for each
    // field, but only one trigger for each other event.
    for (const TriggerSpec& other : current_->triggers) {
      if (other.event == t.event && other.position == t.position) return fail(error, "trigger " + t.event + " given twice");
    }
    // The procedure must be in quotes, which keeps a forgotten one from being replaced by an
    // option word such as OVERRIDABLE.
    if (!more() || !(*words_)[at_].quoted) return fail(error, "TRIGGER " + t.event + " needs a procedure in quotes");
    t.procedure = next().text;
    while (more()) {
      const std::string keyword = lower(next().text);
      if (keyword == "overridable") {
        t.overridable = true;
      } else if (keyword == "crc") {
        if (number("CRC", 0, 65535, &t.crc, error) != 0) return 1;
      } else {
        return fail(error, "unknown TRIGGER option " + keyword);
      }
    }
    current_->triggers.push_back(std::move(t));
    return 0;
  }

  int firstArea_;
  SchemaSpec* schema_;
  std::vector<TableSpec>* tables_;
  // Points into *tables_, and is null until the first TABLE statement.
  TableSpec* current_ = nullptr;
  const std::vector<Word>* words_ = nullptr;
  size_t at_ = 0;
};

}  // namespace

// Copies catalogue definitions into specs without going through Parser, so numbers and positions
// are taken as the catalogue gives them, not worked out as in finish(). An empty format or initial
// value is replaced by the default of the data type. The meta flag is left to metaTableSpecs.
std::vector<TableSpec> catalogueTableSpecs(std::span<const meta::TableDef> list) {
  std::vector<TableSpec> out;
  for (const meta::TableDef& def : list) {
    TableSpec t;
    t.number = def.number;
    t.name = std::string(def.name);
    t.dumpName = std::string(def.dumpName);
    t.area = meta::kSchemaArea;
    t.positions = def.positions;
    for (const meta::FieldDef& f : def.fields) {
      FieldSpec s;
      s.name = std::string(f.name);
      s.dataType = f.dataType;
      s.position = f.position;
      s.extent = f.extent;
      s.format = f.format.empty() ? std::string(schemaDefaultFormat(f.dataType)) : std::string(f.format);
      s.initial = f.initial.empty() ? std::string(schemaDefaultInitial(f.dataType)) : std::string(f.initial);
      t.fields.push_back(std::move(s));
    }
    for (const meta::IndexDef& x : def.indexes) {
      IndexSpec s;
      s.number = x.number;
      s.name = std::string(x.name);
      s.unique = x.unique;
      for (int i = 0; i < x.componentCount(); ++i) {
        const meta::ComponentDef& c = x.components[static_cast<size_t>(i)];
        s.components.push_back({c.position, c.descending, c.abbreviated});
      }
      t.indexes.push_back(std::move(s));
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<TableSpec> metaTableSpecs() {
  std::vector<TableSpec> out = catalogueTableSpecs(meta::kTables);
  for (TableSpec& t : out) t.meta = true;
  return out;
}

int schemaTriggerBit(std::string_view event) {
  for (const TriggerEvent& e : kTriggerEvents) {
    if (e.name == event) return e.bit;
  }
  return 0;
}

// Gives 0 both for an unknown name and for a type the library may know but that is not in
// kFieldTypes; field() treats 0 as an error. The copy into a std::string supplies the terminating
// null that a string_view need not have.
int schemaDataTypeCode(std::string_view name) {
  const int code = dtCodeOfName(std::string(name).c_str());
  return std::find(std::begin(kFieldTypes), std::end(kFieldTypes), code) != std::end(kFieldTypes) ? code : 0;
}

std::string_view schemaDataTypeName(int code) { return dtName(code); }

std::string_view schemaDefaultFormat(int code) { return fmDefaultFormat(code); }

// A type without a default initial value comes back as a null pointer, which must not reach a
// string_view; it becomes "?".
std::string_view schemaDefaultInitial(int code) {
  const char* initial = fmDefaultInitial(code);
  return initial ? initial : "?";
}

// Lines are counted from 1, blank and comment lines included, so the number in a message matches
// the file. A last line without a newline is still parsed. Messages from finish() carry no line
// number, as they concern the whole file.
int schemaParse(std::string_view text, int firstArea, SchemaSpec* schema, std::string* error) {
  Parser parser(firstArea, schema);
  int number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::vector<Word> words;
    std::string fault;
    // The test for an empty word list keeps blank and comment lines from the parser, which reads
    // the first word unchecked.
    if (splitLine(line, &words, &fault) != 0 || (!words.empty() && parser.line(words, &fault) != 0)) {
      *error = "line " + std::to_string(number) + ": " + fault;
      return 1;
    }
  }
  std::string fault;
  if (parser.finish(&fault) != 0) {
    *error = fault;
    return 1;
  }
  return 0;
}

}  // namespace kvspec

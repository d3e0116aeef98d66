// Frames by name over hand-built blocks: default frames and their numbers,
// named frames in their scopes, the defined-frames list, and the lookups
// that fail with their messages.
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/rcode/frame_fields.h"
#include "devevoza/compiler/rcode/frames.h"
#include "devevoza/compiler/sem/field_refs.h"

namespace dvztest::frame_tests {
namespace {

class FrameTest : public CompileTest {
 protected:
  // Only one of the 40 slots is filled. The slot decides what the name means to the lookup: a
  // frame name, a browse name or a default option.
  static ParseNode* framePhrase(int slot, const char* name) {
    ParseNode* phrase = cmpNewNode(40, kDefaultNodeCode);
    phrase->children[slot] = cmpNewLeaf(kTokWord, name, nullptr);
    return phrase;
  }
};

// Frames live in the compile arena: what the tests look at is taken
// before the compile ends.
TEST_F(FrameTest, DefaultFramesAreNumberedByBlockAndFoundOutward) {
  int procedureNumber = -1, repeatNumber = -1;
  bool doUsesRepeatFrame = false;
  // The order of the steps fixes the numbers: the procedure's frame is asked for before the REPEAT
  // is opened, so it gets 0 and the REPEAT's frame gets 1.
  const CompiledProcedure p = compile([&] {
    FrameEntry* procedureFrame = cmpFindFrame(nullptr, nullptr, kFrameForStatement);
    if (procedureFrame == nullptr || openRepeat() != 0) return -1;
    FrameEntry* repeatFrame = scope()->defaultFrame;
    if (repeatFrame == nullptr || openDo() != 0) return -1;
    // The DO block has no default frame of its own here, so a lookup without a name goes outward
    // and ends at the REPEAT's frame.
    doUsesRepeatFrame = cmpFindFrame(nullptr, nullptr, kFrameForStatement) == repeatFrame;
    procedureNumber = procedureFrame->number;
    repeatNumber = repeatFrame->number;
    // Closes the DO first and then the REPEAT; both must be closed for the procedure to be
    // produced.
    cmpEndBlock();
    cmpEndBlock();
    return 0;
  });
  EXPECT_TRUE(p.produced());
  EXPECT_EQ(procedureNumber, 0);
  EXPECT_EQ(repeatNumber, 1);
  EXPECT_TRUE(doUsesRepeatFrame);
}

// Follows one named frame across the end of its block. Inside, a second lookup gives the same
// entry; afterwards the lookup kind decides, as kFrameRoutineWide still reaches it while
// kFrameForStatement is refused with a message.
TEST_F(FrameTest, ANamedFrameIsOneFrameWithinItsBlockAndRoutineWideAfterIt) {
  std::string name;
  int number = -1, tag = -1;
  bool sameInBlock = false, routineWideFinds = false, afterBlockFails = false;
  compile([&] {
    if (openRepeat() != 0) return -1;
    FrameEntry* first = cmpFindFrame(nullptr, "f1", kFrameForStatement);
    if (first == nullptr) return -1;
    // Name, number and tag are copied out here, since the entry may not be read once the compile
    // has ended.
    name = first->name;
    number = first->number;
    tag = first->frameTag;
    // The name now comes from a phrase, in upper case and with trailing blanks, and must still
    // match "f1".
    sameInBlock = cmpFindFrame(framePhrase(kPhraseFrameName, "F1  "), nullptr, kFrameForStatement) == first;
    cmpEndBlock();
    routineWideFinds = cmpFindFrame(nullptr, "f1", kFrameRoutineWide) == first;
    afterBlockFails = cmpFindFrame(nullptr, "f1", kFrameForStatement) == nullptr;
    return 0;
  });
  EXPECT_EQ(name, "f1");
  // With 0 and 1 going to the default frames of the procedure and the REPEAT, as in the test
  // above, the first named frame gets 2.
  EXPECT_EQ(number, 2);
  EXPECT_EQ(tag, 2);
  EXPECT_TRUE(sameInBlock);
  EXPECT_TRUE(routineWideFinds);
  EXPECT_TRUE(afterBlockFails);
  // The single message belongs to the last lookup; the three before it succeed silently.
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgFrameUnusable});
}

// Defining a frame only marks it as waiting. The first statement that names it gets the same
// entry, with the mark cleared and a scope set.
TEST_F(FrameTest, ADefinedFrameWaitsUntilAStatementTakesIt) {
  uint32_t waitingFlags = 0, takenFlags = 0;
  bool taken = false, scoped = false;
  compile([&] {
    if (openRepeat() != 0) return -1;
    FrameEntry* defined = cmpFindFrame(nullptr, "form1", kFrameDefine);
    if (defined == nullptr) return -1;
    // The flags must be copied before the next lookup, because that lookup changes them in this
    // same entry.
    waitingFlags = defined->scopeFlags;
    taken = cmpFindFrame(nullptr, "form1", kFrameForStatement) == defined;
    takenFlags = defined->scopeFlags;
    scoped = defined->scope != nullptr;
    cmpEndBlock();
    return 0;
  });
  EXPECT_TRUE(waitingFlags & kFrameScopeDefined);
  EXPECT_TRUE(taken);
  EXPECT_FALSE(takenFlags & kFrameScopeDefined);
  EXPECT_TRUE(scoped);
}

// Lookups that give no frame, and their messages.
TEST_F(FrameTest, FailedLookupsAndTheirMessages) {
  // A case names its frame through a phrase, through the plain name, or through both; giving both
  // with different names is itself one of the refusals.
  struct Case {
    const char* what;
    int slot;  // a phrase naming the frame in this slot; -1 none
    const char* phraseName;
    const char* name;
    int kind;
    std::vector<int64_t> messages;
  } cases[] = {
      {"lookup only", -1, nullptr, "nowhere", kFrameLookupOnly, {}},
      {"must exist", -1, nullptr, "nowhere", kFrameMustExist, {kMsgFrameMissing}},
      {"browse must exist", kPhraseBrowse, "br", nullptr, kFrameForStatement, {kMsgBrowseMissing}},
      {"two names", kPhraseFrameName, "a", "b", kFrameForStatement, {kMsgFrameNamesDiffer}},
      {"default option on a default frame", kPhraseDefaultOption, "x", nullptr, kFrameBlockDefault,
       {kMsgFrameDefaultOption}},
      {"a browse frame's name", -1, nullptr, "grid", kFrameForStatement, {kMsgFrameWrongSort}},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    // Starts as true so that a compile which stops before the lookup fails the check below and
    // does not pass as "not found".
    bool found = true;
    compile([&] {
      // Each compile first makes a browse frame called "grid". The last case needs it, to ask for
      // that name as an ordinary frame; the other cases use names that do not match it.
      if (cmpFindFrame(nullptr, "grid", kFrameNewBrowse) == nullptr) return -1;
      found = cmpFindFrame(c.slot >= 0 ? framePhrase(c.slot, c.phraseName) : nullptr, c.name, c.kind) != nullptr;
      return 0;
    });
    EXPECT_FALSE(found) << c.what;
    EXPECT_EQ(messages(), c.messages) << c.what;
  }
}

TEST_F(FrameTest, AFramePhraseWithOptionsIsRefusedAsNotBuilt) {
  bool found = true;
  compile([&] {
    ParseNode* phrase = framePhrase(kPhraseFrameName, "f");
    // One filled slot besides the name is enough to make this a phrase with options.
    phrase->children[3] = cmpNewLeaf(kTokWord, "option", nullptr);
    found = cmpFindFrame(phrase, nullptr, kFrameForStatement) != nullptr;
    return 0;
  });
  EXPECT_FALSE(found);
  // This refusal is recognised by one call of "msgt", not by a message number as in the other
  // tests.
  EXPECT_EQ(dvzfake::calls_of("msgt").size(), 1u);
}

// Positions in hundredths of a character, pixels as written, and the
// values refused.
TEST_F(FrameTest, PositionValues) {
  // Characters are scaled by 100, so "5.25" gives 525 and "+12.3" gives 1230. The limit is 650
  // characters: 650.00 gives 65000 and passes, while 650.01 is refused although 65001 would still
  // fit in 16 bits. Pixels are stored unscaled, up to 3900.
  struct Case {
    const char* text;
    bool pixels;
    int result;
    uint16_t value;
    std::vector<int64_t> messages;
  } cases[] = {
      {"5", false, 0, 500, {}},
      {"5.25", false, 0, 525, {}},
      {"+12.3", false, 0, 1230, {}},
      {"700", false, -1, 0, {kMsgPositionTooLarge}},
      {"650.00", false, 0, 65000, {}},
      {"650.01", false, -1, 0, {kMsgPositionTooLarge}},
      {"-1", false, -1, 0, {kMsgPositionNegative}},
      {"5x", false, -1, 0, {kMsgPositionNotNumber}},
      {"3900", true, 0, 3900, {}},
      {"3901", true, -1, 0, {kMsgPixelsTooLarge}},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    uint16_t value = 0;
    EXPECT_EQ(cmpPositionValue(c.text, c.pixels, &value), c.result) << c.text;
    // The value column means something only for accepted texts; the 0 in the refused cases is not
    // compared.
    if (c.result == 0) {
      EXPECT_EQ(value, c.value) << c.text;
    }
    EXPECT_EQ(messages(), c.messages) << c.text;
  }
}

// Adds builders for the two things a frame field is made from: the resolved reference that says
// which field it shows, and the form item that says how it is placed.
class FrameFieldTest : public FrameTest {
 protected:
  // A resolved reference to element `element` (0: none) of field 5.
  static FieldRefRecord fieldInfo(const char* element = nullptr) {
    // The tests make a different field by changing only the position and keeping field number 5,
    // so the position is what tells two references apart here.
    FieldRefRecord info{};
    info.position = 2;
    info.fieldNumber = 5;
    info.dataType = 4;
    if (element != nullptr) {
      // The subscript is allocated in compile memory, so a reference with an element may only be
      // built inside a compile and not be kept after it.
      auto* subscript = static_cast<SubscriptRecord*>(sessAllocCompile(sizeof(SubscriptRecord)));
      subscript->expression = cmpNewLeaf(kTokInteger, element, nullptr);
      info.subscript = subscript;
    }
    return info;
  }
  static ParseNode* item(int16_t positionKeyword = 0, const char* value = nullptr) {
    // Without a keyword the item carries no position at all. With one, the position node holds the
    // keyword leaf first and the number after it.
    ParseNode* node = cmpNewNode(20, kDefaultNodeCode);
    if (positionKeyword != 0) {
      ParseNode* position = cmpNewNode(2, kDefaultNodeCode);
      position->children[0] = cmpNewLeaf(positionKeyword, "kw", nullptr);
      position->children[1] = cmpNewLeaf(kTokInteger, value, nullptr);
      node->children[kFormatPosition] = position;
    }
    return node;
  }
};

TEST_F(FrameFieldTest, FormItemsAndFieldsAreNumberedInTheirLists) {
  // Holds plain copies of what is compared, because the fields themselves live in the compile
  // arena.
  struct Seen {
    int16_t kind, number;
    uint16_t column;
  };
  std::vector<Seen> seen;
  bool oneFieldForTwoItems = false;
  compile([&] {
    FrameEntry* frame = cmpFindFrame(nullptr, "f", kFrameForStatement);
    if (frame == nullptr) return -1;
    ParseNode* text = cmpNewNode(20, kNodeFormText);
    text->children[0] = cmpNewLeaf(kTokString, "Total", nullptr);
    const FieldRefRecord info = fieldInfo();
    FrameField* first = cmpAddFrameField(frame, item(kTokAt, "5"), &info, kFrameForStatement, FrameFieldList::Body);
    // The same reference a second time gives back the existing field and adds nothing, so five
    // calls leave four entries in the list.
    oneFieldForTwoItems =
        first != nullptr && cmpAddFrameField(frame, item(), &info, kFrameForStatement, FrameFieldList::Body) == first;
    // These items show no database field and so pass no reference; the node code alone decides the
    // kind of widget.
    for (ParseNode* form : {cmpNewNode(1, kNodeFormSkip), cmpNewNode(1, kNodeFormSpace), text})
      if (cmpAddFrameField(frame, form, nullptr, kFrameForStatement, FrameFieldList::Body) == nullptr) return -1;
    for (FrameField* field = frame->fields; field != nullptr; field = field->next)
      seen.push_back({field->widgetKind, field->fieldNumber, field->column});
    return 0;
  });
  EXPECT_TRUE(oneFieldForTwoItems);
  // Must stop the test on failure, as the loop below indexes four entries.
  ASSERT_EQ(seen.size(), 4u);
  // The numbers follow the order of adding, from 0. AT 5 becomes column 500 in hundredths of a
  // character, and a SPACE without a count becomes 100, one character in the same units.
  const Seen expected[] = {{kWidgetFillIn, 0, 500}, {kWidgetSkip, 1, 0}, {kWidgetSpace, 2, 100}, {kWidgetFormText, 3, 0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].kind, expected[i].kind) << i;
    EXPECT_EQ(seen[i].number, expected[i].number) << i;
    EXPECT_EQ(seen[i].column, expected[i].column) << i;
  }
}

// The first call gives the field an AT position. The second asks for COLON on the same reference,
// and so on the same field, which gives null and one message.
TEST_F(FrameFieldTest, ASecondPositionFormOnOneFieldIsRefused) {
  bool refused = false;
  compile([&] {
    FrameEntry* frame = cmpFindFrame(nullptr, "f", kFrameForStatement);
    const FieldRefRecord info = fieldInfo();
    if (cmpAddFrameField(frame, item(kTokAt, "5"), &info, kFrameForStatement, FrameFieldList::Body) == nullptr)
      return -1;
    refused = cmpAddFrameField(frame, item(kTokColon, "10"), &info, kFrameForStatement, FrameFieldList::Body) == nullptr;
    return 0;
  });
  EXPECT_TRUE(refused);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgPositionTwice});
}

// A field the body shows needs no copy; another element of a shown array
// gets one hidden copy, numbered from -1 down.
TEST_F(FrameFieldTest, HiddenCopiesOfOtherElements) {
  bool shownNeedsNone = false, sameCopyTwice = false, noArrayNoCopy = false;
  int16_t hiddenNumber = 0;
  uint16_t hiddenFlags = 0;
  compile([&] {
    FrameEntry* frame = cmpFindFrame(nullptr, "f", kFrameForStatement);
    // Elements 1 and 2 of the same field: only the first is added to the body, so the second is
    // the one that needs a copy.
    const FieldRefRecord first = fieldInfo("1"), second = fieldInfo("2");
    FieldRefRecord other = fieldInfo();
    other.position = 3;
    if (cmpAddFrameField(frame, item(), &first, kFrameForStatement, FrameFieldList::Body) == nullptr) return -1;
    // A pointer that is not null and is not followed: the check after the call then proves that
    // the lookup itself wrote null.
    FrameField* out = reinterpret_cast<FrameField*>(1);
    // Result 0 together with a null field means success with no copy needed; this differs from a
    // failure, which the result reports.
    shownNeedsNone = cmpFindFrameField(frame, item(), &first, &out) == 0 && out == nullptr;
    FrameField* copy = nullptr;
    if (cmpFindFrameField(frame, item(), &second, &copy) != 0 || copy == nullptr) return -1;
    hiddenNumber = copy->fieldNumber;
    hiddenFlags = copy->layoutFlags;
    FrameField* again = nullptr;
    // Asking again for element 2 must return the copy made before, not a second one numbered -2.
    sameCopyTwice = cmpFindFrameField(frame, item(), &second, &again) == 0 && again == copy;
    // This field is neither in the body nor an array element, so there is no shown array to copy
    // from; the answer is again success without a field.
    noArrayNoCopy = cmpFindFrameField(frame, item(), &other, &out) == 0 && out == nullptr;
    return 0;
  });
  EXPECT_TRUE(shownNeedsNone);
  EXPECT_EQ(hiddenNumber, -1);
  // Compared for equality and not masked: the copy carries the hidden flag and no other.
  EXPECT_EQ(hiddenFlags, kLayoutHidden);
  EXPECT_TRUE(sameCopyTwice);
  EXPECT_TRUE(noArrayNoCopy);
}

// The frame field that shows a reference: the given frame's body, then its
// header; without a frame, the open scopes' frames from the innermost out
// (a REPEAT's frame that lacks the field leaves it to the procedure's).
// A reference whose element an expression chooses is read through a hidden
// copy of a shown element; a frame marked kind 2 shows nothing.
TEST_F(FrameFieldTest, TheFrameFieldThatShowsAReference) {
  // Each value selects both how the frames are prepared and how the question is put, so one body
  // serves all cases.
  enum class Where { Given, Header, Outer, None, VariableElement, OtherElement, MarkedFrame };
  struct Case {
    const char* what;
    Where where;
    bool found;
    uint16_t flags;  // layout flags the answer carries
  };
  const Case cases[] = {
      {"the given frame's body", Where::Given, true, kLayoutShowsReference},
      {"the given frame's header", Where::Header, true, kLayoutShowsReference},
      {"an outer scope's frame", Where::Outer, true, kLayoutShowsReference},
      {"no frame shows it", Where::None, false, 0},
      {"an element an expression chooses", Where::VariableElement, true, kLayoutHidden},
      {"another constant element", Where::OtherElement, false, 0},
      {"a frame marked kind 2", Where::MarkedFrame, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool found = false, expectedField = false;
    uint16_t flags = 0;
    compile([&] {
      // Both default frames must exist before the fields are added: the procedure's is asked for
      // first, and the REPEAT's comes from opening the block.
      FrameEntry* outer = cmpFindFrame(nullptr, nullptr, kFrameForStatement);
      if (outer == nullptr || openRepeat() != 0) return -1;
      FrameEntry* inner = scope()->defaultFrame;
      // The two subscript cases show element 1 of the field; the others show the field without a
      // subscript.
      FieldRefRecord shown = fieldInfo(c.where == Where::VariableElement || c.where == Where::OtherElement ? "1" : nullptr);
      FieldRefRecord asked = fieldInfo();
      FieldRefRecord other = fieldInfo();
      // Another position makes this a different field. It gives the inner frame some content, so
      // that the search has to pass a frame that is not empty but lacks the field.
      other.position = 9;
      if (c.where == Where::VariableElement) {
        auto* subscript = static_cast<SubscriptRecord*>(sessAllocCompile(sizeof(SubscriptRecord)));
        // A name and not a number, so the element is unknown at compile time. That is what leads
        // to a hidden copy, while the constant 2 below, which differs from the shown 1, simply
        // finds nothing.
        subscript->expression = cmpNewLeaf(kTokWord, "i", nullptr);
        asked.subscript = subscript;
      }
      if (c.where == Where::OtherElement) asked = fieldInfo("2");
      FrameEntry* holder = c.where == Where::Outer ? outer : inner;
      const FrameFieldList list = c.where == Where::Header ? FrameFieldList::Header : FrameFieldList::Body;
      // The inner frame always shows an unrelated field first.
      if (cmpAddFrameField(inner, item(), &other, kFrameForStatement, FrameFieldList::Body) == nullptr) return -1;
      FrameField* field = c.where == Where::None ? nullptr
                                                 : cmpAddFrameField(holder, item(), &shown, kFrameForStatement, list);
      // Set after the field was added, so the frame does hold the field and the mark alone
      // accounts for the empty answer.
      if (c.where == Where::MarkedFrame) inner->frameFlags |= kFrameAskedKind2;
      const bool givenFrame = c.where == Where::Given || c.where == Where::Header || c.where == Where::MarkedFrame;
      // The cases that pass no frame search the open scopes, so this has to run before the REPEAT
      // is closed.
      FrameField* answer = cqFindFieldBuffer(&asked, givenFrame ? inner : nullptr);
      found = answer != nullptr;
      // A hidden copy is a field of its own; any other answer is the shown field.
      expectedField = !answer || answer == field || c.where == Where::VariableElement;
      flags = answer ? answer->layoutFlags : 0;
      cmpEndBlock();
      return 0;
    });
    EXPECT_EQ(found, c.found);
    EXPECT_TRUE(expectedField);
    // Only the listed bits must be present, others may be set too. A case that expects 0 checks
    // nothing here and rests on the found flag.
    EXPECT_EQ(flags & c.flags, c.flags);
  }
}

// The suffix is added only for an element above 0 and a label without a bracket or parenthesis:
// "Qty" with element 2 becomes "Qty[2]", while "Qty[1]" and "Qty (x)" stay as they are.
TEST_F(FrameFieldTest, LabelsTakeTheElementSuffixUnlessTheyNameOne) {
  struct Case {
    const char* label;
    int element;
    const char* expected;
  } cases[] = {{"Qty", 2, "Qty[2]"}, {"Qty[1]", 2, "Qty[1]"}, {"Qty (x)", 3, "Qty (x)"}, {"Qty", 0, "Qty"}};
  for (const Case& c : cases) {
    std::string label;
    compile([&] {
      FrameField field{};
      field.widgetKind = kWidgetFillIn;
      FieldRefRecord info = fieldInfo();
      info.label.text = c.label;
      const char* out = nullptr;
      cqFieldLabel(&field, c.element, &info, &out);
      // Copied into a string inside the compile, so that the check does not depend on how long the
      // returned text lives.
      label = out;
      return 0;
    });
    EXPECT_EQ(label, c.expected) << c.label;
  }
}

// Formats and their widths; the character format of a FILL-IN follows its
// format's width, any other widget's is x(8).
TEST_F(FrameFieldTest, FormatsWidthsAndTheCharacterFormat) {
  // The width is what the format step leaves in the field and charFormat is what is then derived
  // from it: ">>>9" is four wide, so a FILL-IN gets x(4). With width 0, as when nothing is asked
  // or the format is refused, the result is x(8).
  struct Case {
    const char* what;
    int16_t kind;
    int16_t type;
    const char* format;  // the FORMAT option, or null
    bool forced;
    int result;
    int width;
    const char* charFormat;
  } cases[] = {
      {"an integer FORMAT", kWidgetFillIn, 4, ">>>9", false, 0, 4, "x(4)"},
      {"a character FORMAT", kWidgetFillIn, 1, "x(30)", false, 0, 30, "x(30)"},
      {"the type's default", kWidgetFillIn, 1, nullptr, true, 0, 8, "x(8)"},
      {"nothing asked", kWidgetFillIn, 1, nullptr, false, 0, 0, "x(8)"},
      {"a header text", kWidgetHeaderText, 1, "x(30)", false, 0, 30, "x(8)"},
      {"no format block", kWidgetFormText, 1, "x(30)", false, 0, 0, "x(8)"},
      {"a format that does not fit", kWidgetFillIn, 4, "abc", false, -1, 0, "x(8)"},
  };
  for (const Case& c : cases) {
    int result = 99, width = -1;
    std::string charFormat;
    compile([&] {
      FrameField field{};
      field.widgetKind = c.kind;
      // Widget kind and data type are the only inputs set in the field; the rest starts at zero,
      // which is the width expected when no format is worked out.
      field.field.dataType = c.type;
      ParseNode* phrase = cmpNewNode(4, kDefaultNodeCode);
      // The phrase is passed in either case; without a FORMAT option its slot stays empty, and the
      // forced argument then decides whether the type's default is taken.
      if (c.format) phrase->children[kFormatPhraseFormat] = cmpNewLeaf(kTokString, c.format, nullptr);
      result = cqFrameFieldFormat(c.forced, phrase, &field);
      width = field.format.width;
      const char* out = nullptr;
      // Must follow the format call, because it reads the width just stored. The header text shows
      // that the width alone is not enough: it has 30 and still gets x(8), not being a FILL-IN.
      cqCharFormat(&out, &field);
      charFormat = out;
      return 0;
    });
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(width, c.width) << c.what;
    EXPECT_EQ(charFormat, c.charFormat) << c.what;
  }
}

}  // namespace
}  // namespace dvztest::frame_tests

// Binding a compile's segment lists into a descriptor, and making a
// descriptor's segments resident and current before a run.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "devevoza/runtime/exec_buffer.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/rcode_context.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/segment_use.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/session/messages.h"

namespace {

// An expression list holding only its 4-byte placeholder counts as empty.
inline constexpr int32_t kPlaceholderBytes = 4;

// Copies one list into a segment of its own and adds its size to the descriptor's totalBytes. A
// list of emptyUpTo bytes or fewer gets no segment: 0 skips a zero-length list, kPlaceholderBytes
// also skips a 4-byte one, and -1 gives even a zero-length list a segment. A failed allocation
// gives kXbNoSegment too and leaves totalBytes as it was.
uint16_t bindList(ProcDesc* proc, const SegDesc* desc, int32_t emptyUpTo) {
  if (!desc || desc->bytes <= emptyUpTo) return kXbNoSegment;
  const uint16_t segment = xbSegmentAlloc(static_cast<size_t>(desc->bytes));
  if (segment == kXbNoSegment) return segment;
  segCopy(*desc, xbSegmentData(segment));
  proc->totalBytes += desc->bytes;
  return segment;
}

// Allocated with malloc because freeProcMemory releases the descriptor's strings with free. A
// string_view need not end in a zero byte, so the terminator is written here.
char* bindCopy(std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// The main procedure's lists by their numbers 0-3. Action lists of
// internal procedures (owner not 0) are bound apart; expression lists all
// belong to the main procedure.
void bindCodeLists(ProcDesc* proc, AcodeList* lists, int16_t* segs, uint16_t* current, int32_t emptyUpTo,
                   bool mainOwnerOnly) {
  // A number without a list keeps -1, which the loops over the action segments take as the end.
  for (int n = 0; n < 4; ++n) segs[n] = -1;
  for (AcodeList* list = lists; list; list = list->next) {
    // The range check keeps a list's number inside the four slots set above.
    if ((mainOwnerOnly && list->owner != 0) || list->number < 0 || list->number > 3) continue;
    const uint16_t segment = bindList(proc, &list->seg.desc, emptyUpTo);
    segs[list->number] = rcSegSigned(segment);
  }
  segs[4] = 0;
  *current = rcSegUnsigned(segs[0]);
}

// Makes one translated text segment for entry 0 and one for each blank-separated word of
// `languages`, so "French German" gives a textCount of 3. Each segment has the full size of the
// compile's text segment. Returns 1 when a translation stops the bind, otherwise 0.
int bindTexts(ProcDesc* proc, const char* languages, int flags) {
  // Only the first entry: no texts of the procedure's own.
  if (txtSegSize() <= kPlaceholderBytes) return 0;
  std::vector<std::string> words;
  if (languages)
    for (std::string_view rest = languages; !rest.empty();) {
      // A single blank after the last word adds no entry, because the rest is then empty and the
      // loop ends.
      const size_t blank = rest.find(' ');
      words.emplace_back(rest.substr(0, blank));
      rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
    }
  const uint32_t size = txtSegSize();
  proc->textCount = static_cast<uint16_t>(1 + words.size());
  proc->textSegs = static_cast<ProcTextSeg*>(std::calloc(proc->textCount, sizeof(ProcTextSeg)));
  // Every entry is marked as holding no segment before the first is filled, because the loop below
  // can return early and releaseProcSegments walks all textCount entries. The languages not yet
  // set are null from calloc, which free accepts.
  for (uint16_t i = 0; i < proc->textCount; ++i) proc->textSegs[i].segment = kXbNoSegment;
  std::string first = "?";
  // Without a language list, this flag has entry 0 translated for the session's own language list
  // instead of "?", and a copy of that list is kept in curLanguage.
  if (!languages && (flags & kBindCurrentLanguage)) {
    first = rcLanguageListSource ? rcLanguageListSource() : "?";
    proc->curLanguage = bindCopy(first);
  }
  for (uint16_t i = 0; i < proc->textCount; ++i) {
    const std::string& word = i == 0 ? first : words[i - 1];
    const uint16_t segment = xbSegmentAlloc(size);
    proc->textSegs[i].segment = segment;
    // The entry is named by the part before the first colon, while txtSegTranslate gets the whole
    // word: "French:x" is stored as "French". Without a colon, find gives npos and the whole word
    // is kept.
    proc->textSegs[i].language = bindCopy(std::string_view(word).substr(0, word.find(':')));
    proc->totalBytes += static_cast<int32_t>(size);
    const int result = txtSegTranslate(reinterpret_cast<char*>(xbSegmentData(segment)), word.c_str(), nullptr);
    // The result that stops the bind is 2 for entry 0 but 1 for a language entry. Entries bound so
    // far stay in the descriptor and are released when it is unloaded.
    if ((i == 0 && result == 2) || (i > 0 && result == 1)) return 1;
  }
  return 0;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Letter case and trailing blanks do not count but leading blanks do: "French " equals "FRENCH",
// while " French" does not.
bool sameLanguage(std::string_view a, std::string_view b) {
  a = trimmed(a), b = trimmed(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The text entry for the session's language list: the first listed name any
// entry carries, else "?", else -1 (reported).
int chooseText(const ProcDesc* proc) {
  const char* source = rcLanguageListSource ? rcLanguageListSource() : nullptr;
  const std::string list = source ? source : "";
  // With no session language, entry 0 is taken whatever its name.
  if (list.empty()) return 0;
  // The session's order decides, not the order of the entries: for the list "German,French" and
  // the entries "?", "French", "German", the answer is 2.
  for (std::string_view rest = list; !rest.empty();) {
    const size_t comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    for (uint16_t i = 0; i < proc->textCount; ++i)
      if (sameLanguage(proc->textSegs[i].language, name)) return i;
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  for (uint16_t i = 0; i < proc->textCount; ++i)
    if (std::strcmp(proc->textSegs[i].language, "?") == 0) return i;
  msgn(kMsgNoTextForLanguage, {proc->name ? proc->name : ""});
  return -1;
}

// Leaves the segment pinned, so each call needs a matching unpin or release. rcSegTableLoad drops
// the pins of the frame and expression segments itself; those of the action segments and the
// chosen text outlast it.
uint8_t* loadPinned(uint16_t segment, bool countUse) {
  uint8_t* data = xbSegmentLoad(segment);
  rcSegPin(segment);
  if (countUse) rcSegUse(segment);
  return data;
}

}  // namespace

// Fills the descriptor from the lists of the current compile. The return value is that of
// bindTexts, so 1 means that a text translation stopped the bind.
int rcProcBindSegments(ProcDesc* proc, const char* languages, int flags) {
  proc->debugSeg = -1;
  if (!rcDebugLimitHit()) {
    const uint16_t debug = bindList(proc, rcDebugList() ? &rcDebugList()->desc : nullptr, 0);
    if (debug != kXbNoSegment) proc->debugSeg = static_cast<int16_t>(debug);
  }
  proc->ivSeg = bindList(proc, rcInitValList() ? &rcInitValList()->desc : nullptr, 0);
  bindCodeLists(proc, rcAcodeLists(), proc->acodeSegs, &proc->curAcodeSeg, 0, true);
  bindCodeLists(proc, rcEcodeLists(), proc->ecodeSegs, &proc->curEcodeSeg, kPlaceholderBytes, false);
  // Internal procedures in list order (the order they were first selected).
  std::vector<ProcIprocSeg> iprocs;
  // The limit of -1 gives an internal procedure a segment even when its list is empty, so each one
  // keeps an entry with its owner number.
  for (AcodeList* list = rcAcodeLists(); list; list = list->next)
    if (list->owner != 0) iprocs.push_back({bindList(proc, &list->seg.desc, -1), list->owner});
  if (!iprocs.empty()) {
    proc->iprocCount = static_cast<uint16_t>(iprocs.size());
    proc->iprocSegs = static_cast<ProcIprocSeg*>(std::malloc(iprocs.size() * sizeof(ProcIprocSeg)));
    std::memcpy(proc->iprocSegs, iprocs.data(), iprocs.size() * sizeof(ProcIprocSeg));
  }
  uint16_t frames = 0, highest = 0;
  for (FrameList* list = rcFrameLists(); list; list = list->next) {
    ++frames;
    if (list->frameNumber > highest) highest = list->frameNumber;
  }
  if (frames) {
    proc->frameCount = frames;
    // Slots are indexed by frame number, with slot 0 as an extra one. Taking the larger of count
    // and highest number keeps both kinds of access inside the table: three frames with highest
    // number 5 give six slots, 0 to 5.
    const uint16_t slots = static_cast<uint16_t>((highest > frames ? highest : frames) + 1);
    proc->frameSegs = static_cast<ProcFrameSeg*>(std::calloc(slots, sizeof(ProcFrameSeg)));
    for (uint16_t i = 0; i < slots; ++i) proc->frameSegs[i].segment = kXbNoSegment;
    for (FrameList* list = rcFrameLists(); list; list = list->next)
      proc->frameSegs[list->frameNumber] = {bindList(proc, &list->seg.desc, -1), list->frameNumber};
  }
  return bindTexts(proc, languages, flags);
}

// The pin taken here is dropped near the end of rcSegTableLoad, which unpins this segment whenever
// the descriptor has one. This call therefore belongs before that one.
void rcProcBindInitVal(ProcDesc* proc) {
  if (proc->ivSeg == kXbNoSegment) return;
  rcContext.initValBase = xbSegmentLoad(proc->ivSeg);
  rcSegPin(proc->ivSeg);
}

// Makes the descriptor the current procedure and points the context's action, text, expression and
// frame registers at its segments. Old bases are cleared first, so a part the descriptor lacks
// reads as null rather than as the previous procedure's.
void rcSegTableLoad(ProcDesc* proc, int flags) {
  const bool countUse = !(flags & kLoadNoUse);
  rcContext.procedure = proc;
  rcContext.debugBase = nullptr;
  proc->curAcodeSeg = rcSegUnsigned(proc->acodeSegs[0]);
  proc->acodeSegs[4] = 0;
  rcContext.actionIndex = 0;
  rcContext.actionSegs = reinterpret_cast<const uint16_t*>(proc->acodeSegs);
  rcContext.actionBase = nullptr;
  for (int i = 0; i < 4 && proc->acodeSegs[i] >= 0; ++i) {
    uint8_t* data = loadPinned(static_cast<uint16_t>(proc->acodeSegs[i]), countUse);
    if (i == 0) rcContext.actionBase = data;
  }
  for (uint16_t f = 1; proc->frameSegs && f <= proc->frameCount; ++f)
    if (proc->frameSegs[f].segment != kXbNoSegment) loadPinned(proc->frameSegs[f].segment, false);
  rcContext.frameSegs = proc->frameCount ? &proc->frameSegs[0].segment : nullptr;
  rcContext.textBase = nullptr;
  rcContext.textCharWidth = 0;
  // The copy made by bindTexts or an earlier load ends here; a new one is made below only under
  // kLoadKeepLanguage.
  std::free(proc->curLanguage);
  proc->curLanguage = nullptr;
  proc->textSeg = -1;
  if (proc->textCount) {
    const int chosen = chooseText(proc);
    // When no text fits, textSeg stays -1 and the text base null, but the rest of the load goes
    // on.
    if (chosen >= 0) {
      const ProcTextSeg& entry = proc->textSegs[chosen];
      proc->textSeg = rcSegSigned(entry.segment);
      // The flag follows the text chosen by this load, so it is cleared as well as set;
      // rcTextNeedsConversion depends on it.
      if (std::strcmp(entry.language, "?") == 0) proc->crdir_flags |= kDirDefaultText;
      else proc->crdir_flags &= static_cast<uint8_t>(~kDirDefaultText);
      if (entry.segment != kXbNoSegment) {
        proc->textBase = loadPinned(entry.segment, countUse);
        rcContext.textBase = proc->textBase;
        rcContext.textCharWidth = static_cast<uint16_t>(proc->textCharWidth);
        if (flags & kLoadKeepLanguage) proc->curLanguage = bindCopy(entry.language);
      }
    }
  }
  proc->curEcodeSeg = rcSegUnsigned(proc->ecodeSegs[0]);
  proc->ecodeSegs[4] = 0;
  rcContext.expressionIndex = 0;
  rcContext.expressionSegs = reinterpret_cast<const uint16_t*>(proc->ecodeSegs);
  // Only expression list 0 is loaded here; the others are reached through expressionSegs by their
  // segment numbers.
  rcContext.expressionBase = proc->curEcodeSeg == kXbNoSegment ? nullptr : loadPinned(proc->curEcodeSeg, false);
  // These segments were pinned only for the length of the load. The initial-value pin comes from
  // rcProcBindInitVal.
  if (proc->ivSeg != kXbNoSegment) rcSegUnpin(proc->ivSeg);
  if (proc->curEcodeSeg != kXbNoSegment) rcSegUnpin(proc->curEcodeSeg);
  for (uint16_t f = 1; proc->frameSegs && f <= proc->frameCount; ++f)
    if (proc->frameSegs[f].segment != kXbNoSegment) rcSegUnpin(proc->frameSegs[f].segment);
}

// Gives back what rcSegTableLoad left pinned: the action segments, up to the first negative entry
// as in the load, and the chosen text.
void rcProcReleaseSegments(ProcDesc* proc) {
  for (int i = 0; i < 4 && proc->acodeSegs[i] >= 0; ++i) rcSegReleaseSigned(&proc->acodeSegs[i], false);
  if (proc->textSeg >= 0) rcSegReleaseSigned(&proc->textSeg, false);
}

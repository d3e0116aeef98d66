// The procedure cache: every procedure the session compiled or loaded, kept
// as a ProcDesc in a directory keyed by its name. The directory admits -D
// descriptors; when full it unloads the idle one with the oldest load stamp
// or grows by half. A descriptor owns one use of each segment it names in
// the execution buffer; unloading releases them.
#pragma once

#include <cstdint>

#include "devevoza/support/hash_table.h"

inline constexpr int kMsgDirectoryGrown = 5410;
inline constexpr int kMsgDirectoryHardLimit = 5411;
inline constexpr int kMsgUnloadInUse = 1226;
inline constexpr int kMsgNoTextForLanguage = 2892;

inline constexpr int kProcDirectoryMin = 5;
inline constexpr int kProcDirectoryMax = 500;
// Compile status kept through an idle unload.
inline constexpr int16_t kCompileStatusKeep = -200;
inline constexpr int16_t kCompileStatusInterrupted = -202;
inline constexpr uint32_t kLibraryRcodeTime = 2147483647;

// cr_save bits.
inline constexpr uint8_t kSaveFromFile = 0x01;
inline constexpr uint8_t kSaveCompiled = 0x02;
// crdir_flags bits.
inline constexpr uint8_t kDirNotRunnable = 0x01;
inline constexpr uint8_t kDirDefaultText = 0x02;
inline constexpr uint8_t kDirMapped = 0x04;

// rcSegTableLoad flags.
inline constexpr int kLoadNoUse = 8;
inline constexpr int kLoadKeepLanguage = 1;
// rcProcBindSegments flag: entry 0 for the session's current language.
inline constexpr int kBindCurrentLanguage = 1;

struct ProcTextSeg {
  uint16_t segment;
  char* language;
};
struct ProcFrameSeg {
  uint16_t segment;
  uint16_t frameNumber;
};
struct ProcIprocSeg {
  uint16_t segment;
  int16_t number;
};

// Library file positions of a library procedure's segments, read again
// from there when the execution buffer dropped them.
struct LibSegPos {
  int32_t initVal;
  int32_t acode[4];
  int32_t ecode[4];
  int32_t debug;
  int32_t* frames;  // by frame number
  int32_t* texts;
  int32_t* iprocs;
};

struct ProcDesc {
  HashLinks links;  // the directory's bucket links
  LibSegPos* libSegPos;
  uint32_t rcodeTime;
  uint32_t compileTime;
  uint32_t cr_lastuse;
  int16_t cr_lib_name;
  int32_t memberOffset;
  int16_t cr_use_count;
  int16_t compileStatus;
  uint8_t cr_save;
  uint8_t crdir_flags;
  int32_t totalBytes;
  uint16_t ivSeg;
  uint16_t curAcodeSeg;
  uint16_t curEcodeSeg;
  int16_t debugSeg;
  int16_t textSeg;
  uint16_t iprocCount;
  uint16_t frameCount;
  uint16_t textCount;
  char* curLanguage;
  char* name;
  ProcTextSeg* textSegs;
  ProcFrameSeg* frameSegs;
  ProcIprocSeg* iprocSegs;
  uint8_t* textBase;
  char* rcodePath;
  int32_t debugPos;
  uint16_t debugSize;
  uint16_t segTableLength;
  int16_t acodeSegs[5];  // segments 0-3 (-1 none), then the current index
  int16_t ecodeSegs[5];
  char* crCodePage;
  int16_t version;
  int16_t textCharWidth;
  bool registered;
};

// The directory's state, for the session and the tests.
struct ProcDirectory {
  HashTable* table;
  int size;         // admission limit
  int loadedCount;  // descriptors in existence
  uint32_t stamp;
  ProcDesc* current;
};
extern ProcDirectory rcProcDir;
// The session's current language list (comma-separated) the text segment
// is chosen by; the -lng language unless the session set another.
extern const char* (*rcLanguageListSource)();
const char* rcStartupLanguage();

// rcProcManagerInit, rcProcManagerShutdown and rcProcUnloadIdle are
// declared in devevoza/runtime/procedures.h.
ProcDesc* rcProcNew();
uint32_t rcProcStamp();
void rcProcRegister(ProcDesc* proc);
// The registered descriptor of that exact name, or none.
ProcDesc* rcProcLookup(const char* name);
// Takes the descriptor out of the directory (it stays loaded).
void rcProcUnregister(ProcDesc* proc);
int crEntrySetNames(ProcDesc* proc, const char* name, const char* path);
void rcProcUnload(ProcDesc** proc);
void rcProcUnloadUnused();
int rcProcEvictOldest();
void rcProcDone(ProcDesc* proc);
void rcCurrentProcClearFlags();

// Moves the compile's segment lists into the execution buffer; 1 when the
// text segments could not be built, else 0.
int rcProcBindSegments(ProcDesc* proc, const char* languages, int flags);
// Makes the action, frame, text and first expression segments resident and
// current before a run.
void rcSegTableLoad(ProcDesc* proc, int flags);
void rcProcBindInitVal(ProcDesc* proc);
void rcProcReleaseSegments(ProcDesc* proc);
int rcTextNeedsConversion(const ProcDesc* proc);

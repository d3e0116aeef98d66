// A statement text to its parse tree: the text is scanned from a source
// frame of its own, classified, given parameter ordinals and parsed under
// the root its first words call for.
#pragma once

#include "devevoza/compiler/front/grammar_parser.h"
#include "devevoza/compiler/front/scanner.h"

// Token and input room of a parse with buffers of its own: 256 tokens and a
// spare, 1024 scanned bytes and room for the appended period.
inline constexpr int kOwnTokenLimit = 256;
inline constexpr int kOwnInputCapacity = 1024;
inline constexpr int kOwnInputBytes = kOwnInputCapacity + 5;

inline constexpr int kSqlFlagMarkersMayOccur = 0x1;
inline constexpr int kSqlFlagMarkersNumbered = 0x8000;
inline constexpr int kSqlFlagSyntax37000 = 0x800;
inline constexpr int kMsgNoBufferRoom = 1646;
inline constexpr int kMsgMarkerNotAllowed = 3601;
inline constexpr int16_t kTokInsert = 6054;
inline constexpr int16_t kTokInto = 6399;
inline constexpr int16_t kTokSelect = 6370;
inline constexpr int16_t kTokValues = 6405;

// Parses the text under the root (0: 20012); the root node or null after the
// error was reported. With `sessionBuffers` clear the token array and the
// input buffer are allocated here and handed to the caller through `record`
// and `ownInput` on success (the caller frees both with utHeapFree, the
// attribute array too), freed here on failure.
ParseNode* cmpParseText(const char* text, int16_t rootCode, bool sessionBuffers, char** ownInput,
                        TokenRecord* record, bool allowMarkers);

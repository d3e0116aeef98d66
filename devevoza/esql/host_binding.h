// Host-variable binding: values cross between the host's storage and the
// running procedure's value cells. Input host variables become the
// parameters of an item's procedure before it runs; output host variables
// take the procedure's outputs after a clean run; the statement registered
// under code 127 evaluates expressions straight into the current item's
// descriptor entries.
#pragma once

#include <cstdint>

#include "devevoza/esql/requests.h"

struct ParamList;
struct ValueCell;

// esqlModeWord: host-variable binding is on (set at start).
inline constexpr uint32_t kEsqlModeHostBinding = 0x02;

inline constexpr int kMsgEsqlUnknownNoIndicator = 1282;  // SQLSTATE 22002, error -43
inline constexpr int kMsgEsqlNoConversion = 1281;        // with the data type, 07006
// A value cell that is unknown and has no type of its own.
inline constexpr uint8_t kEsqlUntypedUnknown = 111;
// Places every decimal input is rounded to.
inline constexpr int kEsqlInputDecimalPlaces = 15;

// A host-variable record, zero-filled: the head of the session's free
// list, else a new one from the request pool. Null without a session.
EsqlHostVar* esqlTakeHostVar();

// The value of an indicator variable: 0 known, 1 unknown (negative), -1
// after message 986 (07006) for a host type an indicator cannot have or a
// failed conversion.
int esqlIndicatorValue(const EsqlHostVar* indicator);

// Builds the current item's parameter block on the temporary stack: one
// value cell per input host variable (unknown when its indicator is
// negative or its descriptor entry said so; a decimal rounded to the
// variable's decimals from text, then to 15 places), one entry per output,
// and the back-link over the list. With host-variable binding off only a
// null back-link is pushed. 0, or -1 after a failed conversion (the stack
// is given back).
int esqlBuildParamBlock(EsqlRequest* request, ParamList** block);

// Copies the block's output values into the current item's output host
// variables after a clean run. A prepared request takes its indicators
// from the item's host descriptor area, one entry per output: an unknown
// value sets -1 there and leaves the data; without an indicator it gives
// message 1282 (-43, 22002). 0, or -1.
int esqlCopyOutputs(EsqlRequest* request, ParamList* block);

// One value into a host variable, with its indicator variable when it has
// one. 0, or -1 after the conversion's message.
int esqlValueToHostVar(const EsqlHostVar* var, const ValueCell* value, const EsqlHostVar* indicator);

// One value into a descriptor entry: unknown sets the entry's indicator to
// -1 (none: 1282, -43, 22002); a pair the host type refuses gives 986
// (-42, 07006); a data type without conversions 1281 (-1, 07006). 0, or -1.
int esqlValueToEntry(const ValueCell* value, SqldaEntry* entry);

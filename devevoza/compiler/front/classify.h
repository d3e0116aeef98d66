// Token classification after a scan: words and decimal numbers that name a
// keyword take its token number; digit groups that look like a date become
// date tokens.
#pragma once

#include "devevoza/compiler/front/scanner.h"

// The token number of the keyword the word names or abbreviates, or 0.
int cmpKeywordCode(const char* word);
// Rewrites the codes of the record's tokens in place.
void cmpClassifyTokens(TokenRecord* record);

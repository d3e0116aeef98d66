// The permission-list match of CAN-DO and of the schema's permission checks.
#pragma once

// 1 when the comma-separated list allows the user id, 0 when an entry
// denies it or none matches. Entries are MATCHES patterns without case; a
// "!" in front denies. A user id beginning with byte 1 (passed over) or "#"
// also lets "#" deny. Without a user id, the id under which the session is
// connected to the named database (the working database when null) is used.
int canDoMatch(const char* list, const char* userId, const char* database);

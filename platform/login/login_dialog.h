// The login dialog that SQLDriverConnect shows when its completion mode
// asks for one. The drivers run without a user interface, so this layer
// answers "cancelled" every time; the connect then returns SQL_NO_DATA, as
// it does when a user cancels the dialog.
#pragma once

// Shows the dialog for the driver description and the received connection
// string (`mark`: the character-width marker of the calling entry point).
// Returns 1 when the user confirmed, with *out a connection string to read
// as the received one was read (release it with KvaLOGIN_Free); any other
// answer means cancelled, with *out null.
int KvaLOGIN(void* window, const char* driver, const char* in, char** out, int mark);
// Releases a connection string from KvaLOGIN (null is ignored).
void KvaLOGIN_Free(char* text);

// DVZPATH: the comma-separated directories and procedure libraries the
// runtime searches, built once at session start and replaced on request.
#pragma once

struct RuntimeContext;

// Builds DVZPATH (nothing when it exists): the user's entries (the
// [Startup] setting, else the environment), the base directory ("tty" or
// "gui" under DLC, or -baseADE) with its procedure libraries, DLC and
// DLC/bin, each once. Also keeps the default tail for dvzpathSet.
void dvzpathBuild(RuntimeContext* context, int guiInterface);
// Replaces DVZPATH with `text` (";" read as ",") followed by the default
// tail; the procedure layer closes the libraries that left the path and
// the old text is freed.
void dvzpathSet(RuntimeContext* context, const char* text);

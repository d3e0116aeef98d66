#include <cstdio>

#include "kvdb.h"

int main(int argc, char** argv) { return kvdbMain(argc, argv, stdout, stderr); }

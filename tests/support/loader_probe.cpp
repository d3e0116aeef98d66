// A library with one exported and one hidden function, for the loader test.
extern "C" __attribute__((visibility("default"))) int kv_probe_answer() { return 42; }
extern "C" int kv_probe_hidden() { return 7; }

/*
 * Loads a probe library and checks that an exported function is found and callable, that a hidden
 * symbol gives null or throws, and that a missing library throws.
 */
#include <gtest/gtest.h>

#include "tests/support/driver_loader.h"

using kv::test::LoadedLibrary;

TEST(Loader, FindsExportedFunctionsOnly) {
  LoadedLibrary lib(kv::test::built_library("tests/support/libkv_loader_probe.so"));
  auto answer = lib.function<int()>("kv_probe_answer");
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(lib.symbol("kv_probe_hidden"), nullptr);
  EXPECT_THROW(lib.function<int()>("kv_probe_hidden"), std::runtime_error);
}

TEST(Loader, ReportsALibraryThatCannotBeLoaded) {
  EXPECT_THROW(LoadedLibrary("/nonexistent/libnothing.so"), std::runtime_error);
}

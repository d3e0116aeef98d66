// The login dialog stand-in: no user interface, every dialog is cancelled.
#include "platform/login/login_dialog.h"

#include <gtest/gtest.h>

namespace {

TEST(LoginDialog, EveryDialogIsCancelledWithoutAString) {
  const char* received[] = {"", "DSN=x;UID=u", "DRIVER={X Driver};PWD=secret"};
  for (int mark : {0, int{'W'}}) {
    for (const char* in : received) {
      char* out = reinterpret_cast<char*>(1);
      EXPECT_NE(KvaLOGIN(nullptr, "X Driver", in, &out, mark), 1) << in;
      EXPECT_EQ(out, nullptr);
      KvaLOGIN_Free(out);
    }
  }
  EXPECT_NE(KvaLOGIN(nullptr, nullptr, nullptr, nullptr, 0), 1);
}

}  // namespace

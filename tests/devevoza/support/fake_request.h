// A stand-in for the embedded-SQL request that runs generated procedures:
// its pool, whether its cursor is open, and the fields that receive a
// procedure's activation when the procedure ends well. While it lives it
// is the running request and the session mode carries the request bit.
// close() does what the request's cursor close does with a handed-over
// activation: releases it, gives back its database uses and makes the
// caller's activation and scope current again. Never linked into a
// deliverable.
#pragma once

#include "devevoza/runtime/activation.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/runtime_context.h"

namespace dvztest {

class FakeRequest {
 public:
  FakeRequest() {
    poolInit(&pool_, 0);
    view_.pool = &pool_;
    savedContext_ = rtContext;
    if (!rtContext) rtContext = &context_;
    savedModeCell_ = rtContext->sessionMode;
    mode_ = static_cast<uint8_t>((savedModeCell_ ? *savedModeCell_ : 0) | kSessionModeRequest);
    rtContext->sessionMode = &mode_;
    savedRequest_ = rnEsqlRequest;
    rnEsqlRequest = &view_;
  }
  ~FakeRequest() {
    close();
    rnEsqlRequest = savedRequest_;
    rtContext->sessionMode = savedModeCell_;
    rtContext = savedContext_;
    poolReset(&pool_);
  }
  FakeRequest(const FakeRequest&) = delete;
  FakeRequest& operator=(const FakeRequest&) = delete;

  EsqlRequestView& view() { return view_; }
  Pool* pool() { return &pool_; }

  // Releases a handed-over activation; its result.
  int close() {
    Activation* activation = view_.activation;
    if (!activation) return 0;
    const int result = rnProcReleaseBuffers(activation);
    rnProcUnlinkBuffers(activation, true);
    rnProcReleaseTables(activation, true);
    for (int i = 1; activation->databases && i < view_.dbRefCount; ++i)
      if (activation->databases[i]) dbUseCountOp(kUseOpRelease, activation->databases[i]);
    if (rnScopeChain == view_.scope && view_.scope) rnScopeChain = view_.scope->outer;
    if (rnActivationCurrent == activation) rnActivationCurrent = activation->caller;
    view_ = EsqlRequestView{};
    view_.pool = &pool_;
    poolReset(&pool_);
    return result;
  }

 private:
  Pool pool_{};
  EsqlRequestView view_{};
  EsqlRequestView* savedRequest_ = nullptr;
  RuntimeContext context_{};
  RuntimeContext* savedContext_ = nullptr;
  uint8_t* savedModeCell_ = nullptr;
  uint8_t mode_ = 0;
};

}  // namespace dvztest

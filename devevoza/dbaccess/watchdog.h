// The watchdog of a self-service connection: one thread per connection that
// looks once a second whether the database is shutting down or the user was
// told to leave, and then raises the session's interrupt and ends. It is
// stopped cooperatively and joined before the connection's user goes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

struct DsmContext;

class Watchdog {
 public:
  // Starts polling the context's user; `period` is one second outside tests.
  explicit Watchdog(DsmContext* context,
                    std::chrono::milliseconds period = std::chrono::milliseconds(1000));
  // Stops and joins the thread (at most one period).
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Whether the thread is still polling.
  bool running() const { return running_.load(); }

 private:
  void poll();
  // The user was disconnected: nothing is left to watch.
  bool userGone() const;
  // Whether the database is going away for this user; read without locks
  // beside the application's thread and the other processes.
  bool userMustStop() const;

  DsmContext* context_;
  std::chrono::milliseconds period_;
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// Shortens the poll period of the watchdogs started from now on (tests).
void wdogSetPollPeriod(std::chrono::milliseconds period);
std::chrono::milliseconds wdogPollPeriod();

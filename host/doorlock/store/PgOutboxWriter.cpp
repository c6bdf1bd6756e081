/*
 * Runs the same wait-and-deliver loop as the generic writer, but the thread owns a TPgConnection
 * made on first need and kept between rounds. A connection that is missing or no longer Ok is
 * replaced before delivering, and any failure drops it, so the next round connects anew. The
 * connection lives in Run alone, so only this thread touches it.
 */
#include "PgOutboxWriter.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "PgConnection.h"

TPgOutboxWriter::TPgOutboxWriter(std::string ASetting, TCalls ACalls)
    : FSetting(std::move(ASetting)), FCalls(std::move(ACalls)) {}

TPgOutboxWriter::~TPgOutboxWriter() {
  if (FThread.joinable()) {
    FThread.request_stop();
    FThread.join();
  }
}

void TPgOutboxWriter::Start() {
  FThread = std::jthread([this](std::stop_token AStop) { Run(AStop); });
}

void TPgOutboxWriter::Wake() {
  {
    std::lock_guard lock(FLock);
    FWoken = true;
  }
  FWakeUp.notify_one();
}

void TPgOutboxWriter::Run(const std::stop_token& AStop) {
  // The writer's own connection: a delivery never holds up a request's.
  std::unique_ptr<TPgConnection> conn;
  std::chrono::milliseconds pause = FirstPause;
  bool failing = false;
  while (!AStop.stop_requested()) {
    {
      std::unique_lock lock(FLock);
      FWakeUp.wait_for(lock, AStop, failing ? pause : FirstPause, [this] { return FWoken; });
      if (std::exchange(FWoken, false)) pause = FirstPause;
    }
    if (AStop.stop_requested()) break;
    try {
      if (!FCalls.AnyWaiting()) {
        failing = false;
        pause = FirstPause;
        continue;
      }
      // A constructor that cannot connect throws into the catch below, so a server that is away
      // backs off like a failed delivery.
      if (!conn || !conn->Ok()) {
        conn.reset();
        conn = std::make_unique<TPgConnection>(FSetting);
      }
      FCalls.DeliverWaiting(*conn, AStop);
      failing = false;
      pause = FirstPause;
      FCalls.Delivered();
    } catch (const std::exception& e) {
      // A new connection next time: after a fail-over it reaches the new primary.
      conn.reset();
      if (failing) pause = std::min(pause * 2, LongestPause);
      failing = true;
      FCalls.Failed(e);
    }
  }
}

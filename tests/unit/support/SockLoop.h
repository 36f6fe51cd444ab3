// The socket layer's loop on a thread of its own, as the background task runs
// it: each turn holds the mutex, so a test takes Lock() to call into the
// library.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "harlune/Core/Services/SockIF/SockIF.h"

class SockLoop {
public:
  ~SockLoop() { Stop(); }

  void Start(const HRLN_SOCKIF_IF *a_pSockIF) {
    m_thread = std::thread([this, a_pSockIF] {
      while (!m_bStop) {
        std::lock_guard<std::mutex> lock(m_mutex);
        a_pSockIF->DoLoop(0, 10);
      }
    });
  }

  void Stop() {
    m_bStop = true;
    if (m_thread.joinable()) {
      m_thread.join();
    }
  }

  std::unique_lock<std::mutex> Lock() {
    return std::unique_lock<std::mutex>(m_mutex);
  }

private:
  std::mutex m_mutex;
  std::atomic<bool> m_bStop{false};
  std::thread m_thread;
};

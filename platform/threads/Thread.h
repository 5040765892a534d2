#pragma once
// Worker threads with the Windows priority levels, set best-effort: Linux
// lets an ordinary user lower a thread's priority but seldom raise it. A
// refusal is logged once per process and the thread runs on at its current
// priority.
#include <functional>
#include <string>
#include <thread>

enum class ThreadPriority { idle, lowest, belowNormal, normal, aboveNormal, highest, timeCritical };

// Sets the calling thread's priority; false when the system refused it.
bool SetCurrentThreadPriority(ThreadPriority priority);

// Resets the "logged once" state (tests only).
void ResetThreadPriorityLogForTests();

// Starts a thread that runs on its own for the rest of the process (a
// service thread that waits for work); false when none can be had.
bool StartDetachedThread(std::function<void()> body);

// A thread that is always joined: by Join, or at the latest when the object
// is destroyed. The owner must make the body return (its own stop flag)
// before it destroys the object.
class CThread {
 public:
  CThread() = default;
  ~CThread() { Join(); }
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // False when a thread is still attached (join it first) or it cannot start.
  bool Start(std::function<void()> body, ThreadPriority priority = ThreadPriority::normal);
  void Join();
  bool IsRunning() const { return m_thread.joinable(); }
  std::thread::id Id() const { return m_thread.get_id(); }

 private:
  std::thread m_thread;
};

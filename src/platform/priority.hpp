// The priority of the threads that draw the window. Browsers give their
// display threads a higher one than their other work where the system allows
// it (nice -8 on Linux); on a busy computer that is what keeps a key's new
// frame from waiting behind every other busy program.
#pragma once

namespace tarn::platform {

// Raises the calling thread, and every thread and program it starts from now
// on (the window toolkit's and web engine's threads, the web engine's own
// processes), to the display's priority, where the system allows it. Nothing
// changes where it doesn't, nor for a program started at a lower priority
// than normal (its user asked for that). Call it once, first thing.
void raise_display_priority();

// Puts the calling thread back to the program's own priority. Every thread of
// the program's own calls it as it starts (in name_this_thread): its long jobs
// and the programs they start don't take the display's priority.
void use_normal_priority();

// While it lives, the calling thread runs at the program's own priority, so a
// program it starts (a game, an archive tool) starts at that one too.
class NormalPriorityScope {
 public:
  NormalPriorityScope();
  ~NormalPriorityScope();
  NormalPriorityScope(const NormalPriorityScope&) = delete;
  NormalPriorityScope& operator=(const NormalPriorityScope&) = delete;

 private:
  int before_;
  bool changed_ = false;
};

}  // namespace tarn::platform

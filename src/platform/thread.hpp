// Threads of the program: named ones for long jobs, and a fault boundary that
// turns an escaped exception into one line on standard error.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tarn::platform {

// Runs BODY; an exception escaping it is written as one line to standard error
// ("internal fault in WHERE: what") and swallowed. Returns false on a fault.
bool run_guarded(const std::string& where, const std::function<void()>& body);

// Starts a detached thread named NAME (the system keeps at most 15 bytes of it;
// the full name is used in fault messages). A fault ends only that thread.
// False when the system could not create the thread (BODY then never runs).
bool spawn_named(const std::string& name, std::function<void()> body);

// Runs BODY on a new thread with the given stack size and waits for it.
// Returns false when the thread could not be created or BODY faulted.
bool run_with_stack(size_t stack_bytes, const std::string& name, const std::function<void()>& body);

// Names the calling thread (cut to the system's limit).
void name_this_thread(const std::string& name);

}  // namespace tarn::platform

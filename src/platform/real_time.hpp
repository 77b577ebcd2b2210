// Real-time scheduling: the launcher and every program it starts run at the
// normal policy, never above a game.
#pragma once

namespace tarn::platform {

// Gives up this process's right to put a thread at a real-time policy, for
// itself and for every program it starts (the web view's processes, the
// game): a library that asks for one for its threads is then refused. Call
// it first in main, before any thread starts: a thread keeps the rights of
// the one that started it.
void keep_from_real_time();

}  // namespace tarn::platform

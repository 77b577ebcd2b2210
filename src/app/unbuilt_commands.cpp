// Commands whose bodies have not been written yet: each answers that it isn't
// built. When a body is written in its folder, its line here goes away.
#include "app/unbuilt_commands.hpp"

#include "game/commands.hpp"
#include "launch/commands.hpp"
#include "catalog/commands.hpp"
#include "server/commands.hpp"
#include "content/commands.hpp"
#include "replay/commands.hpp"
#include "lobby/commands.hpp"
#include "desktop/commands.hpp"

namespace tarn::commands {


}  // namespace tarn::commands

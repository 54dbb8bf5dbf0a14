/*
 * Clears the player records in one block write.
 */
#include "world/player.h"

#include <cstring>

// Only the records are cleared: local_id, local and spread keep their values.
void player_init(player_table& t) { std::memset(t.players, 0, sizeof t.players); }

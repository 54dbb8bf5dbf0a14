#include "world/player.h"

#include <cstring>

Player players[PLAYERS_MAX];
uint8_t local_player_id = 0;

player_local local_player;

void player_init() { std::memset(players, 0, sizeof players); }

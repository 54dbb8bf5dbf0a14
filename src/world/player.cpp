#include "world/player.h"

#include <cstring>

Player players[PLAYERS_MAX];
uint8_t local_player_id = 0;

uint8_t local_health = 100;
uint8_t local_blocks = 50;
uint8_t local_grenades = 3;
uint8_t local_clip = 0;
uint8_t local_reserve = 0;
uint8_t local_last_tool = TOOL_SPADE;
bool reload_active = false;
float reload_time = 0.0f;
float last_shot_time = 0.0f;
uint8_t weapon_input_sent = 0;
float view_height = 0.0f;
float local_damage_time = 0.0f;
float local_damage_source[2] = {0.0f, 0.0f};
float local_death_time = 0.0f;
uint8_t local_respawn_seconds = 0;

void player_init() { std::memset(players, 0, sizeof players); }

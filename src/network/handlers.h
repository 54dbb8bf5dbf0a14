// The client's packet handlers for players, the world, chat and the game modes
// (every incoming id except the map transfer, state data, handshake, version and
// extension packets, which the network module handles), their registration in
// the handler table, and one builder per outgoing packet that sends it through
// network_send.
//
// Threads: main thread only (the handlers run inside network_update; the
// builders are called by the frame's tool, mouse and keyboard logic).
// Tunables: none beyond gamestate.h's coordinate band.
//
// Input rules: every payload is decoded through the packet codec; one shorter
// than its layout is dropped with a WARN naming the id and the length. Floats
// from the server are sanitized here before they reach the player table, the
// camera or the game state: a non-finite coordinate keeps the previous value,
// a finite one is clamped to +-GAMESTATE_COORD_LIMIT, and a direction that is
// non-finite or (nearly) zero is ignored. Ids index 256-slot tables, so every
// byte id is in range; weapon, tool, team and territory ids are checked where
// they select from shorter tables.
#pragma once

#include "world/player.h"

#include "protocol/packets.h"
#include "world/world.h"

#include <cstddef>
#include <cstdint>

struct camera_state;

// ---- registration -------------------------------------------------------------------
void handlers_register();   // fills the network module's `packets` entries of the ids below

// ---- incoming (payload without the id byte, its length) ------------------------------
void read_PacketPositionData(const uint8_t* data, int length);      // 0: the local player's position
void read_PacketOrientationData(const uint8_t* data, int length);   // 1: the local player's orientation
void read_PacketWorldUpdate(const uint8_t* data, int length);       // 2: n x 24 by index, n x 25 with ids
void read_PacketInputData(const uint8_t* data, int length);         // 3
void read_PacketWeaponInput(const uint8_t* data, int length);       // 4
void read_PacketSetHP(const uint8_t* data, int length);             // 5
void read_PacketGrenade(const uint8_t* data, int length);           // 6
void read_PacketSetTool(const uint8_t* data, int length);           // 7
void read_PacketSetColor(const uint8_t* data, int length);          // 8
void read_PacketExistingPlayer(const uint8_t* data, int length);    // 9
void read_PacketShortPlayerData(const uint8_t* data, int length);   // 10: warning only
void read_PacketMoveObject(const uint8_t* data, int length);        // 11
void read_PacketCreatePlayer(const uint8_t* data, int length);      // 12
void read_PacketBlockAction(const uint8_t* data, int length);       // 13
void read_PacketBlockLine(const uint8_t* data, int length);         // 14
void read_PacketKillAction(const uint8_t* data, int length);        // 16
void read_PacketChatMessage(const uint8_t* data, int length);       // 17
void read_PacketPlayerLeft(const uint8_t* data, int length);        // 20
void read_PacketTerritoryCapture(const uint8_t* data, int length);  // 21
void read_PacketProgressBar(const uint8_t* data, int length);       // 22
void read_PacketIntelCapture(const uint8_t* data, int length);      // 23
void read_PacketIntelPickup(const uint8_t* data, int length);       // 24
void read_PacketIntelDrop(const uint8_t* data, int length);         // 25
void read_PacketRestock(const uint8_t* data, int length);           // 26
void read_PacketFogColor(const uint8_t* data, int length);          // 27
void read_PacketWeaponReload(const uint8_t* data, int length);      // 28
void read_PacketChangeWeapon(const uint8_t* data, int length);      // 30
void read_PacketPlayerProperties(const uint8_t* data, int length);  // 64: extension 0x00

// ---- conversions the handlers and builders share (pure) -----------------------------
// Wire position -> render position (x, 63 - z, y); `pos` holds the current render
// position on entry (the fallback for non-finite coordinates).
void handlers_wire_to_pos(float x, float y, float z, float pos[3]);
// Wire direction -> render direction (x, -z, y), unit length; false (dir kept)
// for a non-finite or zero vector.
bool handlers_wire_to_dir(float x, float y, float z, float dir[3]);

// A grenade as the grenade list takes it (render space), from a received or a
// locally built packet.
struct handlers_grenade {
    uint8_t team = 0;        // the thrower's team
    float fuse = 0;          // seconds left, >= 0
    float throw_time = 0;    // gamestate_now seconds
    float pos[3] = {};
    float velocity[3] = {};  // blocks per 1/32 s
};
handlers_grenade handlers_grenade_in(const PacketGrenade& p, float now);

// ---- outgoing (each false when not connected or not sent) ---------------------------
bool handlers_send_position();                       // 0: the local pos as (x, z, 63 - height)
bool handlers_send_orientation();                    // 1: the local orientation as (x, z, -y)
bool handlers_send_input_data(uint8_t keys);         // 3: local id, keys byte
bool handlers_send_weapon_input(uint8_t bits);       // 4: local id, bits 0-1 only
bool handlers_send_hit(uint8_t target, uint8_t hit_type);  // 5: 4 for a spade blow
// 6: the payload of a throw from the local player: fuse (3 s minus the time held,
// 0 when held too long), the local pos and, unless the fuse is 0, orientation plus
// velocity, all in wire axes. The caller sends it and adds it to the local list.
PacketGrenade handlers_local_grenade(float fuse);
bool handlers_send_grenade(const PacketGrenade& g);  // 6
bool handlers_send_set_tool(uint8_t tool);           // 7
bool handlers_send_set_color();                      // 8: the local player's block colour, then the server's (network_sent_color)
bool handlers_send_join(uint8_t team, uint8_t weapon);  // 9: tool 2, kills 0, local colour, settings name; spectators send weapon 0
bool handlers_send_block_action(uint8_t action, int32_t x, int32_t y, int32_t z);  // 13: wire coordinates (z = 63 - height)
bool handlers_send_block_line(block_point start, block_point end);  // 14: wire coordinates
bool handlers_send_chat(uint8_t type, const char* text);  // 17: type 0 all or 1 team; empty text is not sent
bool handlers_send_weapon_reload();                  // 28: local id, local clip and reserve
bool handlers_send_change_team(uint8_t team);        // 29
bool handlers_send_change_weapon(uint8_t weapon);    // 30

// The client's players this module reads and changes; app/main hands them over at start-up.
void handlers_attach(player_table& players);

// The camera this module reads and changes; app/main hands it over at start-up.
void handlers_attach_camera(camera_state& camera);

// Every packet decoder over hostile bytes: byte 0 picks the packet id, the rest
// is the payload. A decoded record must re-encode into a payload that decodes
// again (the codec never produces what it cannot read).
#include "protocol/packets.h"

#include <cstdlib>

namespace {

template <typename T>
void check(std::span<const uint8_t> payload) {
    T rec{};
    if (!packet_decode(payload, rec))
        return;
    std::vector<uint8_t> out;
    packet_encode(rec, out);
    T again{};
    if (out.empty() || !packet_decode(std::span<const uint8_t>(out).subspan(1), again))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    std::span<const uint8_t> p(data + 1, size - 1);
    switch (data[0]) {
    case PACKET_ID_POSITION_DATA: check<PacketPositionData>(p); break;
    case PACKET_ID_ORIENTATION_DATA: check<PacketOrientationData>(p); break;
    case PACKET_ID_WORLD_UPDATE: check<PacketWorldUpdate>(p); break;
    case PACKET_ID_INPUT_DATA: check<PacketInputData>(p); break;
    case PACKET_ID_WEAPON_INPUT: check<PacketWeaponInput>(p); break;
    case PACKET_ID_SET_HP: check<PacketSetHP>(p); check<PacketHit>(p); break;
    case PACKET_ID_GRENADE: check<PacketGrenade>(p); break;
    case PACKET_ID_SET_TOOL: check<PacketSetTool>(p); break;
    case PACKET_ID_SET_COLOR: check<PacketSetColor>(p); break;
    case PACKET_ID_EXISTING_PLAYER: check<PacketExistingPlayer>(p); break;
    case PACKET_ID_SHORT_PLAYER_DATA: check<PacketShortPlayerData>(p); break;
    case PACKET_ID_MOVE_OBJECT: check<PacketMoveObject>(p); break;
    case PACKET_ID_CREATE_PLAYER: check<PacketCreatePlayer>(p); break;
    case PACKET_ID_BLOCK_ACTION: check<PacketBlockAction>(p); break;
    case PACKET_ID_BLOCK_LINE: check<PacketBlockLine>(p); break;
    case PACKET_ID_STATE_DATA: check<PacketStateData>(p); break;
    case PACKET_ID_KILL_ACTION: check<PacketKillAction>(p); break;
    case PACKET_ID_CHAT_MESSAGE: check<PacketChatMessage>(p); break;
    case PACKET_ID_MAP_START: check<PacketMapStart>(p); break;
    case PACKET_ID_MAP_CHUNK: check<PacketMapChunk>(p); break;
    case PACKET_ID_PLAYER_LEFT: check<PacketPlayerLeft>(p); break;
    case PACKET_ID_TERRITORY_CAPTURE: check<PacketTerritoryCapture>(p); break;
    case PACKET_ID_PROGRESS_BAR: check<PacketProgressBar>(p); break;
    case PACKET_ID_INTEL_CAPTURE: check<PacketIntelCapture>(p); break;
    case PACKET_ID_INTEL_PICKUP: check<PacketIntelPickup>(p); break;
    case PACKET_ID_INTEL_DROP: check<PacketIntelDrop>(p); break;
    case PACKET_ID_RESTOCK: check<PacketRestock>(p); break;
    case PACKET_ID_FOG_COLOR: check<PacketFogColor>(p); break;
    case PACKET_ID_WEAPON_RELOAD: check<PacketWeaponReload>(p); break;
    case PACKET_ID_CHANGE_TEAM: check<PacketChangeTeam>(p); break;
    case PACKET_ID_CHANGE_WEAPON: check<PacketChangeWeapon>(p); break;
    case PACKET_ID_MAP_CACHED: check<PacketMapCached>(p); check<PacketHandshakeInit>(p); break;
    case PACKET_ID_HANDSHAKE_RETURN: check<PacketHandshakeReturn>(p); break;
    case PACKET_ID_VERSION_GET: check<PacketVersionGet>(p); break;
    case PACKET_ID_VERSION_SEND: check<PacketVersionSend>(p); break;
    case PACKET_ID_EXT_INFO: check<PacketExtInfo>(p); break;
    case PACKET_ID_PLAYER_PROPERTIES: check<PacketPlayerProperties>(p); break;
    default: break;
    }
    return 0;
}

// What the client says about itself: the extension-list exchange (the
// server's list is logged, the client answers with its own), the version
// answer and the handshake echo.
//
// Threads: main thread only (packet handlers).
// Tunables: the client's extension list and version numbers below; the build
// revision in the version text comes from TESSAROCK_REVISION when the build
// defines it (seven lowercase hexadecimal digits).
#pragma once

#include "protocol/packets.h"

#include <array>
#include <cstdint>

inline constexpr uint8_t EXTENSIONS_PACKETLESS_FIRST = 0xC0;  // ids from here on add no packet
// The client's answer: (id, version) pairs. 0x00 is the player-properties packet.
inline constexpr std::array<PacketExtEntry, 4> EXTENSIONS_CLIENT = {{{0x00, 1}, {0xC0, 1}, {0xC1, 1}, {0xC2, 1}}};
inline constexpr uint8_t EXTENSIONS_CLIENT_ID = 0x54;  // 'T'
inline constexpr uint8_t EXTENSIONS_VERSION_MAJOR = 0, EXTENSIONS_VERSION_MINOR = 1, EXTENSIONS_VERSION_REVISION = 5;
inline constexpr const char* EXTENSIONS_PRODUCT = "Tessarock";

void extensions_register();                                    // ids 31, 33, 60 into the handler table
void read_PacketExtInfo(const uint8_t* data, int length);      // log the server's list, answer with ours
void read_PacketHandshakeInit(const uint8_t* data, int length);  // echo the payload as handshake return
void read_PacketVersionGet(const uint8_t* data, int length);   // answer with version send
void extensions_version(PacketVersionSend& out);               // the version answer's record
const char* extensions_revision();                             // seven lowercase hexadecimal digits

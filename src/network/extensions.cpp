#include "network/extensions.h"

#include "core/log.h"
#include "network/network.h"
#include "platform/process.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> answer;  // reused encode buffer

// Byte 0 of an encoded packet is its id, which network_send takes apart from the payload. The
// packet must not be empty, or the size minus one would wrap around.
void send_encoded(const std::vector<uint8_t>& packet) {
    network_send(packet[0], packet.data() + 1, packet.size() - 1);
}

}  // namespace

const char* extensions_revision() {
#ifdef TESSAROCK_REVISION
    static const char* revision = TESSAROCK_REVISION;
#else
    // Without a source revision from the build, the build's own time stands in:
    // it still tells two builds apart in a server's log.
    static char revision[8] = {};
    // An empty first byte means the text is not built yet, so the hash runs once.
    if (!revision[0]) {
        // 32-bit FNV-1a over the date and time text. The mask below keeps 28 bits, which is seven
        // hexadecimal digits and leaves the eighth byte for the terminator.
        uint32_t h = 2166136261u;
        for (const char* p = __DATE__ " " __TIME__; *p; p++)
            h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
        std::snprintf(revision, sizeof revision, "%07x", h & 0x0FFFFFFFu);
    }
#endif
    return revision;
}

void extensions_version(PacketVersionSend& out) {
    out = PacketVersionSend{};
    out.client = EXTENSIONS_CLIENT_ID;
    out.major = EXTENSIONS_VERSION_MAJOR;
    out.minor = EXTENSIONS_VERSION_MINOR;
    out.revision = EXTENSIONS_VERSION_REVISION;
    std::snprintf(out.text, sizeof out.text, "%s (%s) %.7s", EXTENSIONS_PRODUCT, process_system_name(),
                  extensions_revision());
}

void read_PacketExtInfo(const uint8_t* data, int length) {
    PacketExtInfo p;
    // A list shorter than its count is ignored without a word.
    if (!packet_decode(std::span<const uint8_t>(data, static_cast<size_t>(length)), p))
        return;
    if (p.count > 0) {
        LOG_INFO("Server supports the following extensions:");
        for (size_t i = 0; i < p.count; i++) {
            LOG_INFO("Extension 0x%02X of version %i", p.entries[i].id, p.entries[i].version);
            if (p.entries[i].id >= EXTENSIONS_PACKETLESS_FIRST)
                LOG_INFO("(which is packetless)");
        }
    } else {
        LOG_INFO("Server does not support extensions");
    }
    // The answer goes out even when the server listed nothing.
    PacketExtInfo ours;
    ours.count = static_cast<uint8_t>(EXTENSIONS_CLIENT.size());
    for (size_t i = 0; i < EXTENSIONS_CLIENT.size(); i++)
        ours.entries[i] = EXTENSIONS_CLIENT[i];
    packet_encode(ours, answer);
    send_encoded(answer);
}

void read_PacketHandshakeInit(const uint8_t* data, int length) {
    network_send(PACKET_ID_HANDSHAKE_RETURN, data, static_cast<size_t>(length));
}

void read_PacketVersionGet(const uint8_t*, int) {
    PacketVersionSend v;
    extensions_version(v);
    packet_encode(v, answer);
    send_encoded(answer);
}

void extensions_register() {
    network_register(PACKET_ID_HANDSHAKE_INIT, read_PacketHandshakeInit);
    network_register(PACKET_ID_VERSION_GET, read_PacketVersionGet);
    network_register(PACKET_ID_EXT_INFO, read_PacketExtInfo);
}

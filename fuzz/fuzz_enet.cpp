// Datagrams from a hostile server into the transport: the client's ENet host,
// made as the client makes it (one peer, one channel, the range coder, the
// guard against datagrams shorter than their header), connects
// to a plain UDP socket on 127.0.0.1 that plays the server and sends the
// input's datagrams back; ENet parses their headers and commands, reassembles
// fragments, orders and acknowledges, and hands packets out as events.
//
// Input: byte 0 picks the handshake (bit 0: the harness first answers the
// connect with a valid verify, so that most inputs fuzz a connected peer) and
// whether the harness compresses each datagram's commands with the range
// coder (bit 1: so that mutated commands pass the decompressor; otherwise a
// datagram that sets the compressed flag feeds it raw bytes). Then records: a
// little-endian 16-bit length and that many bytes of datagram (its first two
// bytes are ENet's peer and flags word, then the sent time if flagged).
// Every event must be whole: a packet on an open channel within the host's
// packet limit. Sockets are on loopback only; nothing is resolved.
#include "protocol/transport.h"

#include <enet/enet.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr enet_uint32 SEED = 0x5EED0000;     // the host's random seed: the connect ID is SEED + 1
constexpr enet_uint32 CLIENT_VERSION = 3;    // connect data, as the client sends its protocol version
constexpr size_t MAX_DATAGRAM = ENET_PROTOCOL_MAXIMUM_MTU;

ENetSocket server = ENET_SOCKET_NULL;
ENetAddress server_address;
ENetCompressor coder;
std::vector<uint8_t> datagram;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_enet: %s\n", what);
    std::abort();
}

ENetAddress loopback(enet_uint16 port) {
    ENetAddress a;
    if (enet_address_set_host_ip(&a, "127.0.0.1") != 0)
        fail("no loopback address");
    a.port = port;
    return a;
}

void setup_once() {
    if (enet_initialize() != 0)
        fail("enet_initialize");
    server = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    server_address = loopback(0);
    if (server == ENET_SOCKET_NULL || enet_socket_bind(server, &server_address) != 0 ||
        enet_socket_get_address(server, &server_address) != 0)
        fail("no server socket on loopback");
    enet_socket_set_option(server, ENET_SOCKOPT_NONBLOCK, 1);
    coder.context = enet_range_coder_create();
    coder.compress = enet_range_coder_compress;
    coder.decompress = enet_range_coder_decompress;
    coder.destroy = nullptr;
}

// Field order differs between ENet's POSIX and Windows halves.
ENetBuffer buffer(const void* bytes, size_t n) {
    ENetBuffer b;
    b.data = const_cast<void*>(bytes);
    b.dataLength = n;
    return b;
}

// Whatever the client sent (connect, acknowledgements, pings) is read and dropped.
void drain_server() {
    uint8_t buf[MAX_DATAGRAM];
    ENetBuffer b = buffer(buf, sizeof buf);
    ENetAddress from;
    while (enet_socket_receive(server, &from, &b, 1) > 0) {
    }
}

void send_to(const ENetAddress& to, const uint8_t* bytes, size_t n) {
    ENetBuffer b = buffer(bytes, n);
    enet_socket_send(server, &to, &b, 1);
}

// The verify a server answers the connect with: the throttle the client asked
// for, its connect ID, peer 0 on the server, session 0 both ways.
void send_verify(const ENetAddress& to) {
    ENetProtocolHeader header{};
    header.peerID = ENET_HOST_TO_NET_16(0);
    ENetProtocolVerifyConnect v{};
    v.header.command = static_cast<enet_uint8>(ENET_PROTOCOL_COMMAND_VERIFY_CONNECT) |
                       static_cast<enet_uint8>(ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE);
    v.header.channelID = 0xFF;
    v.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(1);
    v.outgoingPeerID = ENET_HOST_TO_NET_16(0);
    v.mtu = ENET_HOST_TO_NET_32(ENET_HOST_DEFAULT_MTU);
    v.windowSize = ENET_HOST_TO_NET_32(ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
    v.channelCount = ENET_HOST_TO_NET_32(1);
    v.packetThrottleInterval = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_INTERVAL);
    v.packetThrottleAcceleration = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_ACCELERATION);
    v.packetThrottleDeceleration = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_DECELERATION);
    v.connectID = SEED + 1;  // ENet sends the connect ID in host order
    uint8_t bytes[sizeof header.peerID + sizeof v];
    std::memcpy(bytes, &header.peerID, sizeof header.peerID);
    std::memcpy(bytes + sizeof header.peerID, &v, sizeof v);
    send_to(to, bytes, sizeof bytes);
}

// The datagram's commands range-coded behind its own header, flagged compressed.
void compress(const uint8_t* bytes, size_t n) {
    const size_t head = n >= 2 && (bytes[0] & 0x80) ? 4 : 2;  // peer word, then the sent time if flagged
    datagram.assign(bytes, bytes + std::min(n, head));
    if (n <= head)
        return;
    ENetBuffer in = buffer(bytes + head, n - head);
    uint8_t out[MAX_DATAGRAM];
    const size_t packed = coder.compress(coder.context, &in, 1, n - head, out, sizeof out);
    if (packed == 0) {  // would not shrink: sent as it is
        datagram.assign(bytes, bytes + n);
        return;
    }
    datagram[0] |= ENET_PROTOCOL_HEADER_FLAG_COMPRESSED >> 8;
    datagram.insert(datagram.end(), out, out + packed);
}

// Takes every event the host has for us; false once the host reports an error.
bool service(ENetHost* host) {
    ENetEvent event;
    int r;
    while ((r = enet_host_service(host, &event, 0)) > 0) {
        if (event.type != ENET_EVENT_TYPE_RECEIVE)
            continue;
        const ENetPacket* p = event.packet;
        if (!p || event.channelID >= event.peer->channelCount || p->dataLength > host->maximumPacketSize ||
            (p->dataLength > 0 && !p->data))
            fail("a received packet that is not whole");
        if (p->dataLength > 0) {
            volatile uint8_t edge = p->data[0] ^ p->data[p->dataLength - 1];  // both ends are readable
            (void)edge;
        }
        enet_packet_destroy(event.packet);
    }
    drain_server();
    return r == 0;
}

// Waits (briefly, on the socket itself) until a datagram sent over loopback is there.
void await_datagram(ENetHost* host) {
    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
    enet_socket_wait(host->socket, &condition, 100);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setup_once(), true);
    (void)ready;
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];

    ENetAddress bind = loopback(0);
    ENetHost* host = enet_host_create(&bind, 1, 1, 0, 0);
    if (!host)
        fail("enet_host_create");
    enet_host_compress_with_range_coder(host);
    host->intercept = transport_drop_short;
    ENetAddress client_address;
    if (enet_socket_get_address(host->socket, &client_address) != 0)
        fail("no client address");
    host->randomSeed = SEED;
    if (!enet_host_connect(host, &server_address, 1, CLIENT_VERSION))
        fail("enet_host_connect");
    enet_host_flush(host);
    drain_server();

    bool alive = true;
    if (mode & 1) {
        send_verify(client_address);
        await_datagram(host);
        alive = service(host);
    }
    size_t at = 1;
    while (alive && at + 2 <= size) {
        size_t n = size_t{data[at]} | size_t{data[at + 1]} << 8;
        at += 2;
        n = std::min({n, size - at, MAX_DATAGRAM});
        if (mode & 2)
            compress(data + at, n);
        else
            datagram.assign(data + at, data + at + n);
        at += n;
        if (datagram.empty())
            continue;
        send_to(client_address, datagram.data(), datagram.size());
        await_datagram(host);
        alive = service(host);
    }
    enet_host_destroy(host);
    drain_server();
    return 0;
}

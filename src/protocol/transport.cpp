// The datagram guard. See transport.h.
#include "protocol/transport.h"

#include <enet/enet.h>

bool transport_header_fits(const uint8_t* datagram, size_t length) {
    if (length < sizeof(enet_uint16))
        return false;  // ENet drops these itself
    const unsigned flags = datagram[0] << 8;  // the peer word is big-endian, its flags on top
    const size_t header = (flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? sizeof(ENetProtocolHeader) : sizeof(enet_uint16);
    return length >= header;
}

int transport_drop_short(ENetHost* host, ENetEvent*) {
    return transport_header_fits(host->receivedData, host->receivedDataLength) ? 0 : 1;
}

bool transport_readable(ENetSocket socket, unsigned ms) {
    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
    return enet_socket_wait(socket, &condition, ms) == 0 && (condition & ENET_SOCKET_WAIT_RECEIVE) != 0;
}

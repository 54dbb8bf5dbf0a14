// A scripted peer's ENet host on 127.0.0.1 at a port the system picks, with
// the range coder our server and client install. Tests and benchmarks only.
#pragma once

#include <enet/enet.h>

#include <cstddef>

// `port` gets the bound port; nullptr when the host cannot be made.
inline ENetHost* enet_loopback_server(size_t peers, int& port) {
    ENetAddress a{};
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = 0;
    ENetHost* host = enet_host_create(&a, peers, 1, 0, 0);
    if (!host)
        return nullptr;
    enet_host_compress_with_range_coder(host);
    ENetAddress bound{};
    enet_socket_get_address(host->socket, &bound);
    port = bound.port;
    return host;
}

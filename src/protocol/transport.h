// What both ends of a game connection need from ENet beyond its defaults: a
// guard against datagrams too short for the header they announce, and the one
// wait for a socket to become readable (pings, HTTP, the server's list host). ENet 1.3.17
// reads such a datagram's missing sent time from stale buffer bytes and, when
// it is also flagged compressed, hands the range decoder a length that wrapped
// below zero; the guard drops them before ENet parses anything.
//
// Threads: any (the guard is pure; a wait blocks only its caller), and the
// thread that services the host.
#pragma once

#include <cstddef>
#include <cstdint>

#include <enet/enet.h>

// True when the bytes hold at least the protocol header their flags announce.
bool transport_header_fits(const uint8_t* datagram, size_t length);
// An ENet intercept: 1 (dropped) for a datagram whose header does not fit, else 0.
int transport_drop_short(ENetHost* host, ENetEvent* event);
// True when the socket can be read (or its peer has closed it) within `ms`
// milliseconds; 0 only looks.
bool transport_readable(ENetSocket socket, unsigned ms = 0);

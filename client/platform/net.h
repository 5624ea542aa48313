// Plain sockets for probes: UDP request/reply, TCP connects, name resolution
// and the machine's interface addresses.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vpn::net {

enum class Family { any, v4, v6 };

// Sends one datagram to host:port and returns the first datagram that comes
// back (at most maxReply bytes), all within `limit`, name resolution included.
Result<std::string> udpExchange(const std::string& host, int port, std::string_view request,
                                std::chrono::milliseconds limit, std::size_t maxReply);

// Connects over TCP within `limit` and closes again; returns the local
// address as "address:port" ("[v6]:port" for IPv6).
Result<std::string> tcpConnectProbe(const std::string& host, int port, Family family, std::chrono::milliseconds limit);

// Addresses of a host through the system resolver, in the resolver's order.
Result<std::vector<std::string>> resolveHost(const std::string& host);

// Every address of every interface as "address/prefix", in system order.
std::vector<std::string> interfaceAddresses();

}  // namespace vpn::net

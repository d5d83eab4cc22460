// The network half of a tool's confinement that Landlock does not give:
// Landlock refuses TCP binds and connects, but a tool could still send UDP
// (a DNS query, a datagram to any host) or read raw packets. A seccomp
// filter entered with the Landlock ruleset lets a confined tool make no
// socket but a UNIX one (whose paths Landlock keeps), and no io_uring
// (through which a socket could be made without the socket call).
#pragma once

namespace unfurl {

/// In the child after fork, before exec, once no_new_privs is set:
/// installs the filter. Async-signal-safe. 0, or the errno of what failed.
/// System calls of another architecture than this program's (a 32-bit
/// program on a 64-bit system) are all refused, since they could reach
/// the network by another number.
int enterNetworkFilter();

}  // namespace unfurl

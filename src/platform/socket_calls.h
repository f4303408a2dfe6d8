// The socket calls each system's file supplies (BSD sockets on POSIX, Winsock on Windows), one
// system call each, on which the portable TCP code in tcp_socket.cpp is written.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/tcp_socket.h"

namespace tessary::platform::sockets {

// What a failed call returns in place of a socket.
constexpr intptr_t kNoSocket = -1;
// The system's code for a wait that ran out of time.
extern const int kTimedOut;

// The system's code of the last failed socket call on this thread.
int LastError();
// Words for the codes worth naming ("connection refused"), else the system's own text.
std::string ErrorWords(int err);
// Whether a send, receive or accept that failed with err is tried again after the next wait.
bool TryAgain(int err);
// Whether an accept failed because the peer gave up before it was taken (tried again too).
bool PeerGaveUp(int err);
// Whether a connect that failed with err goes on in the background.
bool ConnectPending(int err);

// The address family of a resolved address; raises "bad socket address" when it has none.
int Family(const TKvSocketAddress& address);
// A numeric IPv4 or IPv6 address with port; raises "not a numeric address: ..." for others.
TKvSocketAddress NumericAddress(const std::string& address, uint16_t port);
// Resolves through the system resolver; empty with the resolver's words in failure.
std::vector<TKvSocketAddress> Resolve(const std::string& host, uint16_t port, std::string& failure);

// A non-blocking TCP socket; raises "cannot create a socket: ...".
intptr_t NewSocket(int family);
void Close(intptr_t s);
// Waits until s can be written (or read); false at the deadline, raises when waiting fails.
bool WaitReady(intptr_t s, bool forWrite, TKvDeadline deadline);
// 0 when connected at once, else the error code.
int StartConnect(intptr_t s, const TKvSocketAddress& address);
// The outcome of a connect that went on in the background: 0 or the error code.
int ConnectResult(intptr_t s);
void SetNoDelay(intptr_t s);
// Bytes sent or received (0 when the peer closed), or -1.
int64_t Send(intptr_t s, ByteView data);
int64_t Receive(intptr_t s, std::span<uint8_t> buffer);
// 0 when s is bound to address and listening, else the error code.
int BindAndListen(intptr_t s, const TKvSocketAddress& address);
// The port s is bound to.
uint16_t LocalPort(intptr_t s);
// A connection taken from a listening socket, non-blocking, or kNoSocket.
intptr_t Accept(intptr_t s);

}  // namespace tessary::platform::sockets

/*
 * Runs the SimSockets module against the host's own loopback network. Its socket numbers also go
 * straight to fcntl, poll and send, so they must be real descriptors. Most tests take one path:
 * bind to port 0, listen, ask getSockName for the port, connect a client, accept. One thread can
 * play both ends because the kernel finishes a TCP connect on loopback once the listener has
 * queued it, before accept is called. Later tests cover blocking mode, the input callback and the
 * select sets.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "host/sim/SimSockets.h"

namespace {

// Takes the port in host order and stores it in network order, as inet_pton does with the address,
// so both fields compare directly with what the module returns. Family 2 is AF_INET.
HostSockAddr address(const char* a_strIp, uint16_t a_unPort)
{
    HostSockAddr a{};
    a.unFamily = 2;
    a.unPort = htons(a_unPort);
    inet_pton(AF_INET, a_strIp, &a.unAddr);
    return a;
}

TEST(SimSockets, NonBlockingListenerOnAnInterfaceAddress)
{
    SimSockets s;
    const int32_t listener = s.createSocket(HOST_SOCK_STREAM);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(s.setSockOpt(listener, HOST_SO_REUSEADDR, 1), 0);
    // Without this the accept on an empty queue below would wait forever, since no other thread
    // connects.
    ASSERT_EQ(s.setSockOpt(listener, HOST_SO_NONBLOCKING, 1), 0);
    // Port 0 lets the kernel pick a free port, so runs side by side do not collide. getSockName
    // then writes the real port into the same struct, which connect uses.
    HostSockAddr bound = address("127.0.0.2", 0);
    ASSERT_EQ(s.bind(listener, &bound), 0);
    ASSERT_EQ(s.listen(listener, 4), 0);
    ASSERT_EQ(s.getSockName(listener, &bound), 0);
    EXPECT_EQ(bound.unAddr, address("127.0.0.2", 0).unAddr);

    // Nothing to accept yet: Linux's EAGAIN.
    HostSockAddr peer{};
    EXPECT_EQ(s.accept(listener, &peer), -1);
    EXPECT_EQ(s.getLastError(listener), EAGAIN);

    const int32_t client = s.createSocket(HOST_SOCK_STREAM);
    ASSERT_EQ(s.connect(client, &bound), 0);
    HostFdSet readable{};
    s.fdSet(listener, &readable);
    // The listener does not block, so the accept is tried only once select has seen the connection
    // queued. The first argument is 0 because the set carries its own members.
    ASSERT_EQ(s.select(0, &readable, nullptr, nullptr, 2000), 1);
    EXPECT_EQ(s.fdIsSet(listener, &readable), 1);
    const int32_t server = s.accept(listener, &peer);
    ASSERT_GE(server, 0);
    EXPECT_EQ(peer.unAddr, address("127.0.0.1", 0).unAddr);

    ASSERT_EQ(s.send(client, "hello", 5, 0), 5);
    char buf[8] = {};
    EXPECT_EQ(s.recv(server, buf, sizeof(buf), 1), 5);  // peek leaves the data
    EXPECT_EQ(s.recv(server, buf, sizeof(buf), 0), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");

    // Listener, client and the accepted socket: accept adds to the count just as createSocket
    // does.
    EXPECT_EQ(s.openCount(), 3u);
    ASSERT_EQ(s.close(server), 0);
    EXPECT_EQ(s.recv(server, buf, sizeof(buf), 0), -1);  // a closed socket is no longer the module's
    EXPECT_EQ(s.getLastError(server), EBADF);
    EXPECT_EQ(s.close(server), -1);
    EXPECT_EQ(s.openCount(), 2u);
    // The client was never closed singly, yet its number is refused afterwards like one that was.
    s.closeAll();
    EXPECT_EQ(s.openCount(), 0u);
    EXPECT_EQ(s.send(client, "x", 1, 0), -1);
    EXPECT_EQ(s.getLastError(client), EBADF);
}

// A connection's local end is where it arrived: a listener's one address, or
// the address the client chose when the listener takes every address.
TEST(SimSockets, AnAcceptedConnectionsLocalEndIsWhereItArrived)
{
    struct Case {
        const char* listenOn;
        const char* connectTo;
    };
    for (const Case& c : {Case{"127.0.0.2", "127.0.0.2"}, Case{"0.0.0.0", "127.0.0.3"}, Case{"0.0.0.0", "127.0.0.1"}}) {
        SimSockets s;
        const int32_t listener = s.createSocket(HOST_SOCK_STREAM);
        HostSockAddr bound = address(c.listenOn, 0);
        ASSERT_EQ(s.bind(listener, &bound), 0);
        ASSERT_EQ(s.listen(listener, 4), 0);
        ASSERT_EQ(s.getSockName(listener, &bound), 0);
        HostSockAddr target = address(c.connectTo, ntohs(bound.unPort));
        const int32_t client = s.createSocket(HOST_SOCK_STREAM);
        ASSERT_EQ(s.connect(client, &target), 0);
        HostSockAddr peer{};
        const int32_t server = s.accept(listener, &peer);
        ASSERT_GE(server, 0);
        // Asked twice, so a repeated query must give the same answer as the first.
        for (int asked = 0; asked < 2; ++asked) {
            HostSockAddr local{};
            ASSERT_EQ(s.getSockName(server, &local), 0);
            EXPECT_EQ(local.unAddr, target.unAddr) << c.listenOn << " " << c.connectTo;
            EXPECT_EQ(local.unPort, target.unPort) << c.listenOn << " " << c.connectTo;
        }
        s.closeAll();
    }
}

// Asks the kernel and not the module, so a wrong belief inside the module shows up. For a number
// that is not open, fcntl returns -1, which has every bit set and so counts as non-blocking.
bool nonBlocking(int32_t a_nSock)
{
    return (::fcntl(a_nSock, F_GETFL) & O_NONBLOCK) != 0;
}

// An accepted socket starts in its listener's mode, and the mode the module
// sets is the socket's, also after a number was closed and given again.
TEST(SimSockets, AnAcceptedSocketTakesItsListenersMode)
{
    // Linux does not hand O_NONBLOCK from a listener to the sockets it accepts, so the module has
    // to carry the mode over itself.
    for (const bool bListenerNonBlocking : {true, false}) {
        SimSockets s;
        const int32_t listener = s.createSocket(HOST_SOCK_STREAM);
        ASSERT_GE(listener, 0);
        EXPECT_FALSE(nonBlocking(listener));
        ASSERT_EQ(s.setSockOpt(listener, HOST_SO_NONBLOCKING, bListenerNonBlocking ? 1 : 0), 0);
        HostSockAddr bound = address("127.0.0.1", 0);
        ASSERT_EQ(s.bind(listener, &bound), 0);
        ASSERT_EQ(s.listen(listener, 4), 0);
        ASSERT_EQ(s.getSockName(listener, &bound), 0);
        // The kernel gives out the lowest free number, so the second round normally meets numbers
        // that the first closed while non-blocking. Any mode remembered for such a number would
        // show here.
        for (int round = 0; round < 2; ++round) {
            const int32_t client = s.createSocket(HOST_SOCK_STREAM);
            ASSERT_EQ(s.connect(client, &bound), 0);
            HostFdSet readable{};
            s.fdSet(listener, &readable);
            ASSERT_EQ(s.select(0, &readable, nullptr, nullptr, 2000), 1);
            HostSockAddr peer{};
            const int32_t server = s.accept(listener, &peer);
            ASSERT_GE(server, 0);
            EXPECT_EQ(nonBlocking(server), bListenerNonBlocking);
            // Under a non-blocking listener this first call changes nothing. Turning the mode off
            // and on again does, so a call skipped because of a stale remembered mode is caught.
            ASSERT_EQ(s.setSockOpt(server, HOST_SO_NONBLOCKING, 1), 0);
            EXPECT_TRUE(nonBlocking(server));
            ASSERT_EQ(s.setSockOpt(server, HOST_SO_NONBLOCKING, 0), 0);
            EXPECT_FALSE(nonBlocking(server));
            ASSERT_EQ(s.setSockOpt(server, HOST_SO_NONBLOCKING, 1), 0);
            EXPECT_TRUE(nonBlocking(server));
            s.close(server);
            s.close(client);
            // The number comes back as a new socket, which blocks.
            const int32_t again = s.createSocket(HOST_SOCK_STREAM);
            EXPECT_FALSE(nonBlocking(again));
            ASSERT_EQ(s.setSockOpt(again, HOST_SO_NONBLOCKING, 1), 0);
            EXPECT_TRUE(nonBlocking(again));
            s.close(again);
        }
        s.closeAll();
    }
}

// The first input of a socket select reported readable is news only when
// the change reports, watched in the same poll, had something to read.
TEST(SimSockets, AFirstInputSeenBySelectIsNewsOnlyBesideAChangeReport)
{
    SimSockets s;
    int reports[2] = {-1, -1};
    // The pipe plays the source of change reports: a byte in it is a waiting report. It is
    // non-blocking so that the drain loop below ends when the pipe is empty.
    ASSERT_EQ(::pipe2(reports, O_NONBLOCK), 0);
    uint32_t unGeneration = 7;
    bool bDue = false;
    int nInputs = 0;
    s.onInput([&] { ++nInputs; });
    // The first callback returns the descriptor to watch and fills in the generation of its
    // source; the second says whether a read is due. Both capture by reference, so each case can
    // change the answers.
    s.watchChanges([&](uint32_t& a_unGeneration) { a_unGeneration = unGeneration; return reports[0]; },
                   [&] { return bDue; });
    const int32_t listener = s.createSocket(HOST_SOCK_STREAM);
    HostSockAddr bound = address("127.0.0.1", 0);
    ASSERT_EQ(s.bind(listener, &bound), 0);
    ASSERT_EQ(s.listen(listener, 4), 0);
    ASSERT_EQ(s.getSockName(listener, &bound), 0);
    const int32_t client = s.createSocket(HOST_SOCK_STREAM);
    ASSERT_EQ(s.connect(client, &bound), 0);
    HostSockAddr peer{};
    const int32_t server = s.accept(listener, &peer);  // no select before it: news
    ASSERT_GE(server, 0);
    EXPECT_EQ(nInputs, 1);

    // Sends two bytes so that a case can take one as the first input and still have one left for
    // the second read.
    const auto sendAndSelect = [&] {
        EXPECT_EQ(s.send(client, "ab", 2, 0), 2);
        HostFdSet readable{};
        s.fdSet(server, &readable);
        EXPECT_EQ(s.select(0, &readable, nullptr, nullptr, 2000), 1);
    };
    char buf[4];
    struct Case {
        const char* what;
        bool bReportWaits, bDue, bGenerationMoves;
        int nAtSelect, nAtRead;  // inputs told
    };
    // The last two columns are running totals, not steps: with a waiting report, 1 and 1 means
    // select told the input and the first read did not tell it again.
    const Case cases[] = {
        {"nothing changed", false, false, false, 0, 0},
        {"a report waits", true, false, false, 1, 1},
        {"a read is due anyway", false, true, false, 0, 0},
        {"the reports' instance changed", false, false, true, 1, 1},
    };
    for (const Case& c : cases) {
        nInputs = 0;
        bDue = c.bDue;
        if (c.bReportWaits) {
            ASSERT_EQ(::write(reports[1], "x", 1), 1);
        }
        if (c.bGenerationMoves) {
            // This callback raises the generation at each call, so no two answers agree. It is not
            // put back afterwards, so a case added below this one would run with it too.
            s.watchChanges([&](uint32_t& a_unGeneration) { a_unGeneration = unGeneration++; return reports[0]; },
                           [&] { return bDue; });
        }
        sendAndSelect();
        EXPECT_EQ(nInputs, c.nAtSelect) << c.what;
        EXPECT_EQ(s.recv(server, buf, 1, 1), 1);  // a look keeps the mark
        EXPECT_EQ(s.recv(server, buf, 1, 0), 1);
        EXPECT_EQ(nInputs, c.nAtRead) << c.what;
        EXPECT_EQ(s.recv(server, buf, 1, 0), 1);  // a second read is news whatever select knew
        EXPECT_EQ(nInputs, c.nAtRead + 1) << c.what;
        // Removes the report byte, which would otherwise still be waiting in the next case and
        // make its input news.
        char drain[8];
        while (::read(reports[0], drain, sizeof(drain)) > 0) {
        }
    }
    // A look tells nothing, even at bytes no select saw: the read that takes them does.
    nInputs = 0;
    EXPECT_EQ(s.send(client, "c", 1, 0), 1);
    // The plain poll waits for the byte without the module's select, so the module has not seen it
    // before the look.
    pollfd arrived{server, POLLIN, 0};
    ASSERT_EQ(::poll(&arrived, 1, 2000), 1);
    EXPECT_EQ(s.recv(server, buf, 1, 1), 1);
    EXPECT_EQ(nInputs, 0);
    EXPECT_EQ(s.recv(server, buf, 1, 0), 1);
    EXPECT_EQ(nInputs, 1);
    s.closeAll();
    ::close(reports[0]);
    ::close(reports[1]);
}

// Every socket is in the read and the exception set, some in the write set
// too: each set still gets exactly its own ready members.
TEST(SimSockets, ASocketInSeveralSetsIsReportedPerSet)
{
    SimSockets s;
    const int32_t listener = s.createSocket(HOST_SOCK_STREAM);
    HostSockAddr bound = address("127.0.0.1", 0);
    ASSERT_EQ(s.bind(listener, &bound), 0);
    ASSERT_EQ(s.listen(listener, 4), 0);
    ASSERT_EQ(s.getSockName(listener, &bound), 0);
    int32_t clients[2];
    int32_t servers[2];
    HostSockAddr peer{};
    for (int i = 0; i < 2; ++i) {
        clients[i] = s.createSocket(HOST_SOCK_STREAM);
        ASSERT_EQ(s.connect(clients[i], &bound), 0);
        // Accepting straight after each connect keeps clients[i] and servers[i] two ends of one
        // connection.
        servers[i] = s.accept(listener, &peer);
        ASSERT_GE(servers[i], 0);
    }
    // Fills the sets anew each time, because select cuts them down to the ready members.
    // servers[1] is in all three sets, the other two sockets in two.
    const auto selectAll = [&](HostFdSet& a_read, HostFdSet& a_write, HostFdSet& a_except) {
        a_read = a_write = a_except = HostFdSet{};
        for (const int32_t sock : {listener, servers[0], servers[1]}) {
            s.fdSet(sock, &a_read);
            s.fdSet(sock, &a_except);
        }
        s.fdSet(servers[1], &a_write);
        return s.select(0, &a_read, &a_write, &a_except, 2000);
    };
    HostFdSet readable, writable, urgent;
    ASSERT_EQ(s.send(clients[0], "x", 1, 0), 1);
    // The result counts memberships across the sets: servers[0] readable and servers[1] writable
    // make 2. The listener has no connection waiting and drops out.
    ASSERT_EQ(selectAll(readable, writable, urgent), 2);
    EXPECT_EQ(readable.unCount, 1u);
    EXPECT_EQ(s.fdIsSet(servers[0], &readable), 1);
    EXPECT_EQ(writable.unCount, 1u);
    EXPECT_EQ(s.fdIsSet(servers[1], &writable), 1);
    EXPECT_EQ(urgent.unCount, 0u);

    ASSERT_EQ(::send(clients[1], "!", 1, MSG_OOB), 1);
    // Three now: the unread "x" keeps servers[0] readable, and servers[1] is both writable and
    // urgent. An urgent byte stays out of the normal data, so servers[1] is not readable.
    ASSERT_EQ(selectAll(readable, writable, urgent), 3);
    EXPECT_EQ(s.fdIsSet(servers[1], &urgent), 1);
    EXPECT_EQ(urgent.unCount, 1u);
    EXPECT_EQ(s.fdIsSet(servers[0], &readable), 1);
    EXPECT_EQ(readable.unCount, 1u);
    EXPECT_EQ(s.fdIsSet(servers[1], &writable), 1);
    s.closeAll();
}

TEST(SimSockets, SelectSetsHoldFortySockets)
{
    SimSockets s;
    HostFdSet set{};
    // The numbers 100 to 144 are never opened: fdSet only records them. Adds beyond the capacity
    // are dropped and the count stops at HOST_FD_SETSIZE.
    for (int32_t i = 0; i < 45; ++i) {
        s.fdSet(100 + i, &set);
    }
    EXPECT_EQ(set.unCount, HOST_FD_SETSIZE);
    // A count above the capacity makes select fail as a whole. The error belongs to no single
    // socket, so it is asked for with -1.
    set.unCount = HOST_FD_SETSIZE + 1;
    EXPECT_EQ(s.select(0, &set, nullptr, nullptr, 0), -1);
    EXPECT_EQ(s.getLastError(-1), EINVAL);

    // A timeout with nothing ready empties the sets.
    const int32_t sock = s.createSocket(HOST_SOCK_DGRAM);
    HostFdSet readable{};
    // The datagram socket is unbound, so nothing can arrive and the timeout must run out.
    s.fdSet(sock, &readable);
    EXPECT_EQ(s.select(0, &readable, nullptr, nullptr, 10), 0);
    EXPECT_EQ(readable.unCount, 0u);
}

}  // namespace

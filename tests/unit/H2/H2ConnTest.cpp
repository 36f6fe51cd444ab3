// The connection over a scripted transport: bytes in, frames out.
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "HeapExhausted.h"
#include "HpackTestSupport.h"
#include "harlune/Packages/H2/H2Conn.h"
#include "harlune/Packages/H2/H2Request.h"

namespace {

struct Frame {
    uint32_t unType;
    uint32_t unFlags;
    uint32_t unSID;
    std::string payload;
};

std::string U32(uint32_t a_unValue)
{
    uint8_t aby[4];
    HRLN_H2_WriteU32(aby, a_unValue);
    return std::string(reinterpret_cast<char*>(aby), 4);
}

std::string MakeFrame(uint8_t a_byType, uint8_t a_byFlags, uint32_t a_unSID, const std::string& a_payload)
{
    uint8_t aby[9];
    HRLN_H2_WriteFrameHeader(aby, static_cast<uint32_t>(a_payload.size()), a_byType, a_byFlags, a_unSID);
    return std::string(reinterpret_cast<char*>(aby), 9) + a_payload;
}

std::string Setting(uint16_t a_usId, uint32_t a_unValue)
{
    uint8_t aby[6];
    HRLN_H2_WriteSetting(aby, a_usId, a_unValue);
    return std::string(reinterpret_cast<char*>(aby), 6);
}

// A header block of literals without indexing (new names).
std::string Block(const HeaderList& a_fields)
{
    std::string block;
    for (const auto& [name, value] : a_fields) {
        block += '\0';
        block += static_cast<char>(name.size());
        block += name;
        block += static_cast<char>(value.size());
        block += value;
    }
    return block;
}

const HeaderList GET = {{":method", "GET"}, {":scheme", "https"}, {":path", "/"}};

// The scripted socket and a request layer that records what reaches it.
struct Peer {
    std::string in;
    size_t unInPos = 0;
    size_t unInLimit = SIZE_MAX;  // bytes readable so far
    std::string out;
    size_t unSendLimit = SIZE_MAX;
    uint32_t unSends = 0;
    bool bClosed = false;
    bool bWantRead = true;
    bool bWantWrite = false;
    bool bReadBodies = true;
    uint32_t unProgress = 0;  // the connection's work noted
    std::map<uint32_t, std::string> heads;
    std::map<uint32_t, std::string> bodies;
    std::map<uint32_t, HRLN_H2_Stream*> streams;
    std::vector<uint32_t> gone;
    std::vector<uint32_t> writable;
    std::vector<std::string> answer;  // when set, every request is answered at once in these pieces
};
HRESULT32 PeerRead(void* a_pvCookie, void* a_pvBuffer, uint32_t* a_punBytes)
{
    Peer& peer = *static_cast<Peer*>(a_pvCookie);
    const size_t unAvailable = std::min(peer.in.size(), peer.unInLimit) - std::min(peer.unInPos, std::min(peer.in.size(), peer.unInLimit));
    const size_t unTake = std::min<size_t>(*a_punBytes, unAvailable);
    std::memcpy(a_pvBuffer, peer.in.data() + peer.unInPos, unTake);
    peer.unInPos += unTake;
    *a_punBytes = static_cast<uint32_t>(unTake);
    return 0x0000013B;
}
HRESULT32 PeerSend(void* a_pvCookie, const void* a_pvData, uint32_t a_unBytes, uint32_t* a_punSent)
{
    Peer& peer = *static_cast<Peer*>(a_pvCookie);
    ++peer.unSends;
    const size_t unTake = std::min<size_t>(a_unBytes, peer.unSendLimit);
    peer.out.append(static_cast<const char*>(a_pvData), unTake);
    if (peer.unSendLimit != SIZE_MAX) {
        peer.unSendLimit -= unTake;
    }
    *a_punSent = static_cast<uint32_t>(unTake);
    return 0x0000013B;
}
// Bytes read ahead come back in front of the unread ones, as a socket takes them.
HRESULT32 PeerGiveBack(void* a_pvCookie, const void* a_pvData, uint32_t a_unBytes)
{
    Peer& peer = *static_cast<Peer*>(a_pvCookie);
    EXPECT_LE(a_unBytes, peer.unInPos);
    EXPECT_EQ(peer.in.compare(peer.unInPos - a_unBytes, a_unBytes, static_cast<const char*>(a_pvData), a_unBytes), 0);
    peer.unInPos -= a_unBytes;
    return 0x0000013B;
}
void PeerWantRead(void* a_pvCookie, bool a_bEnable) { static_cast<Peer*>(a_pvCookie)->bWantRead = a_bEnable; }
void PeerWantWrite(void* a_pvCookie, bool a_bEnable) { static_cast<Peer*>(a_pvCookie)->bWantWrite = a_bEnable; }
void PeerClose(void* a_pvCookie) { static_cast<Peer*>(a_pvCookie)->bClosed = true; }
void PeerProgress(void* a_pvCookie) { ++static_cast<Peer*>(a_pvCookie)->unProgress; }

Peer& PeerOf(HRLN_H2_Stream* a_pStream) { return *static_cast<Peer*>(a_pStream->pOwner->tTransport.pvCookie); }

HRESULT32 OnRequest(HRLN_H2_Stream* a_pStream)
{
    Peer& peer = PeerOf(a_pStream);
    peer.heads[a_pStream->unSID] = std::string(a_pStream->pHead, a_pStream->unHeadLength);
    peer.streams[a_pStream->unSID] = a_pStream;
    if (!peer.answer.empty()) {
        // Answered inside the read event, as a page written in pieces is.
        HRLN_H2_SendHeaders(a_pStream, 200, 0, nullptr, nullptr, false);
        for (const std::string& piece : peer.answer) {
            uint32_t unSent = 0;
            EXPECT_EQ(HRLN_H2_SendData(a_pStream, piece.data(), static_cast<uint32_t>(piece.size()), false, &unSent), 0x0000013Bu);
            EXPECT_EQ(unSent, piece.size());
        }
        peer.streams.erase(a_pStream->unSID);
        HRLN_H2_FreeStream(&a_pStream);
    }
    return 0x0000013B;
}
HRESULT32 OnData(HRLN_H2_Stream* a_pStream)
{
    Peer& peer = PeerOf(a_pStream);
    while (peer.bReadBodies && a_pStream->unDataLength > 0) {
        char ach[1000];
        uint32_t unBytes = sizeof(ach);
        HRLN_H2_ReadData(a_pStream, ach, &unBytes);
        peer.bodies[a_pStream->unSID].append(ach, unBytes);
    }
    return 0x0000013B;
}
HRESULT32 OnWritable(HRLN_H2_Stream* a_pStream)
{
    PeerOf(a_pStream).writable.push_back(a_pStream->unSID);
    return 0x0000013B;
}
void OnStreamGone(HRLN_H2_Stream* a_pStream)
{
    PeerOf(a_pStream).gone.push_back(a_pStream->unSID);
    PeerOf(a_pStream).streams.erase(a_pStream->unSID);
}
const HRLN_H2_REQUESTS REQUESTS = {OnRequest, OnData, OnWritable, OnStreamGone};

class H2ConnTest : public HpackTest {
public:
    ~H2ConnTest() override
    {
        for (auto& conn : m_conns) {
            HRLN_H2_DeleteConnection(&conn.second);
        }
        EXPECT_EQ(HRLN_H2_StreamsInUse(), 0u);
    }

    // A connection whose client sent the preface and its (empty) SETTINGS.
    HRLN_H2_Conn*& Open(Peer& a_peer)
    {
        HRLN_H2_Conn*& pConn = m_conns[&a_peer];
        EXPECT_EQ(HRLN_H2_NewConn({&a_peer, PeerRead, PeerSend, PeerWantRead, PeerWantWrite, PeerClose, PeerProgress, PeerGiveBack}, &REQUESTS, &pConn), 0x0000013Bu);
        a_peer.in = std::string(HRLN_H2_PREFACE, 24) + MakeFrame(HRLN_H2_FRAME_SETTINGS, 0, 0, "");
        Pump(a_peer);
        return pConn;
    }
    // Lets the connection read what the peer has, and write.
    void Pump(Peer& a_peer)
    {
        HRLN_H2_Conn*& pConn = m_conns[&a_peer];
        for (int i = 0; i < 50 && pConn != nullptr && a_peer.bWantRead && a_peer.unInPos < std::min(a_peer.in.size(), a_peer.unInLimit); ++i) {
            HRLN_H2_OnNewData(&pConn);
        }
        if (pConn != nullptr && a_peer.bWantWrite) {
            HRLN_H2_OnWrite(&pConn);
        }
    }
    void Deliver(Peer& a_peer, const std::string& a_bytes)
    {
        a_peer.in += a_bytes;
        Pump(a_peer);
    }
    // The frames the server wrote since the last call.
    static std::vector<Frame> Written(Peer& a_peer)
    {
        std::vector<Frame> frames;
        size_t unPos = 0;
        while (a_peer.out.size() - unPos >= 9) {
            HRLN_H2_FrameHeader head{};
            HRLN_H2_ReadFrameHeader(reinterpret_cast<const uint8_t*>(a_peer.out.data()) + unPos, &head);
            if (a_peer.out.size() - unPos - 9 < head.unLength) {
                break;
            }
            frames.push_back({head.unType, head.unFlags, head.unSID, a_peer.out.substr(unPos + 9, head.unLength)});
            unPos += 9 + head.unLength;
        }
        a_peer.out.erase(0, unPos);
        return frames;
    }
    // The GOAWAY error code the server ended with, or -1.
    static int64_t GoAwayCode(const std::vector<Frame>& a_frames)
    {
        for (const Frame& frame : a_frames) {
            if (frame.unType == HRLN_H2_FRAME_GOAWAY) {
                return HRLN_H2_ReadU32(reinterpret_cast<const uint8_t*>(frame.payload.data()) + 4);
            }
        }
        return -1;
    }

    Peer& NewPeer() { return m_peers.emplace_back(); }

    std::deque<Peer> m_peers;  // before the connections: they outlive them
    std::map<Peer*, HRLN_H2_Conn*> m_conns;
};

TEST_F(H2ConnTest, PrefaceAndSettings)
{
    Peer& peer = NewPeer();
    HRLN_H2_Conn* pConn = nullptr;
    ASSERT_EQ(HRLN_H2_NewConn({&peer, PeerRead, PeerSend, PeerWantRead, PeerWantWrite, PeerClose, PeerProgress, PeerGiveBack}, &REQUESTS, &pConn), 0x0000013Bu);
    m_conns[&peer] = pConn;
    // The preface arrives in pieces: nothing happens before all 24 bytes are in.
    peer.in = std::string(HRLN_H2_PREFACE, 24) + MakeFrame(HRLN_H2_FRAME_SETTINGS, 0, 0, Setting(7, 1));
    peer.unInLimit = 10;
    Pump(peer);
    EXPECT_FALSE(peer.bClosed);
    peer.unInLimit = SIZE_MAX;
    Pump(peer);
    EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(peer.out.data()), 33),
              "000018040000000000" "00030000000f" "00040000ffff" "000200000000" "000500004001");
    const std::vector<Frame> frames = Written(peer);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].unType, HRLN_H2_FRAME_SETTINGS);  // the ACK; setting 7 is ignored
    EXPECT_EQ(frames[1].unFlags, HRLN_H2_FLAG_ACK);
    EXPECT_FALSE(peer.bClosed);
}

TEST_F(H2ConnTest, WrongPrefaceEndsTheConnection)
{
    Peer& peer = NewPeer();
    HRLN_H2_Conn*& pConn = m_conns[&peer];
    ASSERT_EQ(HRLN_H2_NewConn({&peer, PeerRead, PeerSend, PeerWantRead, PeerWantWrite, PeerClose, PeerProgress, PeerGiveBack}, &REQUESTS, &pConn), 0x0000013Bu);
    Deliver(peer, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(peer.bClosed);
    EXPECT_EQ(pConn, nullptr);
}

// The preface is the 24 bytes and then the client's SETTINGS; anything else
// is answered with GOAWAY PROTOCOL_ERROR (after our SETTINGS) before the end.
TEST_F(H2ConnTest, InvalidPrefaceEndsWithGoAway)
{
    const std::string preface(HRLN_H2_PREFACE, 24);
    const struct {
        const char* strName;
        std::string in;
        bool bRefused;
    } cases[] = {
        {"HTTP/1 request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"broken after the first line", "PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n", true},
        {"PING first", preface + MakeFrame(HRLN_H2_FRAME_PING, 0, 0, "12345678"), true},
        {"HEADERS first", preface + MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block(GET)), true},
        {"SETTINGS ACK first", preface + MakeFrame(HRLN_H2_FRAME_SETTINGS, 1, 0, ""), true},
        {"SETTINGS first", preface + MakeFrame(HRLN_H2_FRAME_SETTINGS, 0, 0, "") + MakeFrame(HRLN_H2_FRAME_PING, 0, 0, "12345678"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strName);
        Peer& peer = NewPeer();
        HRLN_H2_Conn*& pConn = m_conns[&peer];
        ASSERT_EQ(HRLN_H2_NewConn({&peer, PeerRead, PeerSend, PeerWantRead, PeerWantWrite, PeerClose, PeerProgress, PeerGiveBack}, &REQUESTS, &pConn), 0x0000013Bu);
        Deliver(peer, c.in);
        const std::vector<Frame> frames = Written(peer);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0].unType, HRLN_H2_FRAME_SETTINGS);
        EXPECT_EQ(GoAwayCode(frames), c.bRefused ? int64_t{HRLN_H2_PROTOCOL_ERROR} : int64_t{-1});
        EXPECT_EQ(peer.bClosed, c.bRefused);
        EXPECT_EQ(pConn == nullptr, c.bRefused);
        for (auto& [sid, pStream] : std::map<uint32_t, HRLN_H2_Stream*>(peer.streams)) {
            HRLN_H2_Stream* p = pStream;
            HRLN_H2_FreeStream(&p);
        }
    }
}

// Connection frames and their errors, each on a fresh connection.
TEST_F(H2ConnTest, ConnectionFrames)
{
    const struct {
        const char* strName;
        std::string frames;
        int64_t nGoAway;         // -1: the connection stays
        uint32_t unAnswerType;   // the last frame written, when it stays
    } cases[] = {
        {"PING echo", MakeFrame(HRLN_H2_FRAME_PING, 0, 0, "12345678"), -1, HRLN_H2_FRAME_PING},
        {"PING ACK dropped", MakeFrame(HRLN_H2_FRAME_PING, 1, 0, "12345678"), -1, 0xFF},
        {"WINDOW_UPDATE 0", MakeFrame(HRLN_H2_FRAME_WINDOW_UPDATE, 0, 0, U32(0)), HRLN_H2_PROTOCOL_ERROR, 0},
        {"WINDOW_UPDATE overflow", MakeFrame(HRLN_H2_FRAME_WINDOW_UPDATE, 0, 0, U32(0x7FFFFFFF)), HRLN_H2_FLOW_CONTROL_ERROR, 0},
        {"WINDOW_UPDATE idle stream", MakeFrame(HRLN_H2_FRAME_WINDOW_UPDATE, 0, 5, U32(1)), HRLN_H2_PROTOCOL_ERROR, 0},
        {"MAX_FRAME_SIZE largest", MakeFrame(HRLN_H2_FRAME_SETTINGS, 0, 0, Setting(5, 16777215)), -1, HRLN_H2_FRAME_SETTINGS},
        {"MAX_FRAME_SIZE beyond", MakeFrame(HRLN_H2_FRAME_SETTINGS, 0, 0, Setting(5, 16777216)), HRLN_H2_PROTOCOL_ERROR, 0},
        {"MAX_FRAME_SIZE small", MakeFrame(HRLN_H2_FRAME_SETTINGS, 0, 0, Setting(5, 16383)), HRLN_H2_PROTOCOL_ERROR, 0},
        {"ENABLE_PUSH 2", MakeFrame(HRLN_H2_FRAME_SETTINGS, 0, 0, Setting(2, 2)), HRLN_H2_PROTOCOL_ERROR, 0},
        {"INITIAL_WINDOW_SIZE too large", MakeFrame(HRLN_H2_FRAME_SETTINGS, 0, 0, Setting(4, 0x80000000u)), HRLN_H2_FLOW_CONTROL_ERROR, 0},
        {"frame above 16385", MakeFrame(HRLN_H2_FRAME_PING, 0, 0, std::string(16386, 'x')), HRLN_H2_FRAME_SIZE_ERROR, 0},
        {"unknown frame of 16385", MakeFrame(0x63, 0, 0, std::string(16385, 'x')), -1, 0xFF},
        {"RST_STREAM on idle stream", MakeFrame(HRLN_H2_FRAME_RST_STREAM, 0, 3, U32(8)), HRLN_H2_PROTOCOL_ERROR, 0},
        {"DATA on idle stream", MakeFrame(HRLN_H2_FRAME_DATA, 0, 3, "ab"), HRLN_H2_PROTOCOL_ERROR, 0},
        {"HEADERS on even stream", MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 2, Block(GET)), HRLN_H2_PROTOCOL_ERROR, 0},
        {"CONTINUATION without HEADERS", MakeFrame(HRLN_H2_FRAME_CONTINUATION, 4, 1, Block(GET)), HRLN_H2_PROTOCOL_ERROR, 0},
        {"HEADERS interrupted", MakeFrame(HRLN_H2_FRAME_HEADERS, 1, 1, Block(GET)) + MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 3, Block(GET)),
         HRLN_H2_PROTOCOL_ERROR, 0},
        {"undecodable block", MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, "\xff\xff\xff\xff\xff\x7f"), HRLN_H2_COMPRESSION_ERROR, 0},
        {"upper-case name", MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block({{":method", "GET"}, {":scheme", "https"}, {":path", "/"}, {"Accept", "x"}})),
         HRLN_H2_PROTOCOL_ERROR, 0},
        {"CR LF in :path", MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block({{":method", "GET"}, {":scheme", "https"}, {":path", "/a\r\nx: y"}})),
         HRLN_H2_PROTOCOL_ERROR, 0},
        {"space in :method", MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block({{":method", "GET / HTTP/1.1"}, {":scheme", "https"}, {":path", "/"}})),
         HRLN_H2_PROTOCOL_ERROR, 0},
        {"no :path", MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block({{":method", "GET"}, {":scheme", "https"}})), HRLN_H2_PROTOCOL_ERROR, 0},
        {"te gzip", MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block({{":method", "GET"}, {":scheme", "https"}, {":path", "/"}, {"te", "gzip"}})),
         HRLN_H2_PROTOCOL_ERROR, 0},
        {"te trailers", MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block({{":method", "GET"}, {":scheme", "https"}, {":path", "/"}, {"te", "trailers"}})),
         -1, 0xFF},
        {"HEADERS after END_STREAM", MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block(GET)) + MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block({{"x", "y"}})),
         HRLN_H2_STREAM_CLOSED, 0},
        {"DATA after END_STREAM", MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block(GET)) + MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, "x"),
         HRLN_H2_STREAM_CLOSED, 0},
        // A body unlike its content-length is a stream error: RST_STREAM PROTOCOL_ERROR.
        {"DATA beyond content-length",
         MakeFrame(HRLN_H2_FRAME_HEADERS, 4, 1, Block({{":method", "POST"}, {":scheme", "https"}, {":path", "/"}, {"content-length", "1"}})) +
             MakeFrame(HRLN_H2_FRAME_DATA, 1, 1, "xy"),
         -1, HRLN_H2_FRAME_RST_STREAM},
        {"END_STREAM before content-length",
         MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block({{":method", "POST"}, {":scheme", "https"}, {":path", "/"}, {"content-length", "3"}})),
         -1, HRLN_H2_FRAME_RST_STREAM},
        {"content-length not a number",
         MakeFrame(HRLN_H2_FRAME_HEADERS, 4, 1, Block({{":method", "POST"}, {":scheme", "https"}, {":path", "/"}, {"content-length", "1x"}})),
         -1, HRLN_H2_FRAME_RST_STREAM},
        {"GOAWAY from the client", MakeFrame(HRLN_H2_FRAME_GOAWAY, 0, 0, U32(0) + U32(0)), -2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strName);
        Peer peer;
        Open(peer);
        Written(peer);
        Deliver(peer, c.frames);
        const std::vector<Frame> frames = Written(peer);
        if (c.nGoAway == -2) {
            EXPECT_TRUE(peer.bClosed);
            EXPECT_EQ(GoAwayCode(frames), -1);
        } else if (c.nGoAway >= 0) {
            EXPECT_EQ(GoAwayCode(frames), c.nGoAway);
            EXPECT_TRUE(peer.bClosed);
        } else {
            EXPECT_FALSE(peer.bClosed);
            EXPECT_EQ(GoAwayCode(frames), -1);
            if (c.unAnswerType != 0xFF) {
                ASSERT_FALSE(frames.empty());
                EXPECT_EQ(frames.back().unType, c.unAnswerType);
                if (c.unAnswerType == HRLN_H2_FRAME_PING) {
                    EXPECT_EQ(frames.back().payload, "12345678");
                    EXPECT_EQ(frames.back().unFlags, HRLN_H2_FLAG_ACK);
                }
                if (c.unAnswerType == HRLN_H2_FRAME_RST_STREAM) {
                    EXPECT_EQ(frames.back().payload, U32(HRLN_H2_PROTOCOL_ERROR));
                }
            }
        }
        for (auto& [sid, pStream] : std::map<uint32_t, HRLN_H2_Stream*>(peer.streams)) {
            HRLN_H2_Stream* p = pStream;
            HRLN_H2_FreeStream(&p);
        }
        HRLN_H2_DeleteConnection(&m_conns[&peer]);
        m_conns.erase(&peer);
    }
}

// Heads as the HTTP/1 parser gets them.
TEST_F(H2ConnTest, RequestHeadRebuild)
{
    Peer& peer = NewPeer();
    Open(peer);
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block(GET)) +
                      MakeFrame(HRLN_H2_FRAME_HEADERS, 1, 3,
                                Block({{":method", "POST"}, {":scheme", "https"}, {":authority", "drive:8443"}, {":path", "/a?b=c"}}).substr(0, 20)) +
                      MakeFrame(HRLN_H2_FRAME_CONTINUATION, 4, 3,
                                Block({{":method", "POST"}, {":scheme", "https"}, {":authority", "drive:8443"}, {":path", "/a?b=c"},
                                       {"cookie", "a=1"}, {"cookie", "b=2"}}).substr(20)) +
                      MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 5,
                                Block({{":method", "GET"}, {":scheme", "https"}, {":authority", "a"}, {":path", "/"}, {"host", "A:443"}})));
    EXPECT_EQ(peer.heads[1], "GET / HTTP/2\r\nhost: \r\n\r\n");
    EXPECT_EQ(peer.heads[3], "POST /a?b=c HTTP/2\r\ncookie: a=1\r\ncookie: b=2\r\nhost: drive:8443\r\n\r\n");
    EXPECT_EQ(peer.heads[5], "GET / HTTP/2\r\nhost: A:443\r\n\r\n");
    EXPECT_EQ(peer.streams[3]->unRequestLine, 20u);
    for (auto& [sid, pStream] : std::map<uint32_t, HRLN_H2_Stream*>(peer.streams)) {
        HRLN_H2_Stream* p = pStream;
        HRLN_H2_FreeStream(&p);
    }
    // Each complete request ends with END_STREAM; the unfinished POST is reset.
    const std::vector<Frame> frames = Written(peer);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(GoAwayCode(frames), -1);
}

// The field checks of a request head (RFC 9113 8.2.1, 8.3.1): a value holds any
// byte but NUL, CR, LF and other controls, a browser's UTF-8 cookie included, and
// no blank at either end; the target is a path of an http or https resource, and
// a host field names the :authority.
TEST_F(H2ConnTest, RequestFieldsAreCheckedAsTheProtocolSays)
{
    using Fields = std::vector<std::pair<std::string, std::string>>;
    const Fields get = {{":method", "GET"}, {":scheme", "http"}, {":path", "/index.html"}, {":authority", "drive"}};
    const auto with = [&get](Fields a_extra) {
        Fields fields = get;
        fields.insert(fields.end(), a_extra.begin(), a_extra.end());
        return fields;
    };
    const auto pseudo = [](const char* a_strMethod, const char* a_strScheme, const char* a_strPath, const char* a_strAuthority) {
        return Fields{{":method", a_strMethod}, {":scheme", a_strScheme}, {":path", a_strPath}, {":authority", a_strAuthority}};
    };
    const struct Case {
        const char* strWhat;
        Fields fields;
        bool bValid;
    } cases[] = {
        {"a plain request", get, true},
        {"a UTF-8 cookie", with({{"cookie", "a=\xC3\xA9"}}), true},
        {"every byte above ASCII", with({{"x-a", "\x80\xFF"}}), true},
        {"blanks inside a value", with({{"x-a", "a \t b"}}), true},
        {"an empty value", with({{"x-a", ""}}), true},
        {"a leading blank", with({{"x-a", " a"}}), false},
        {"a trailing tab", with({{"x-a", "a\t"}}), false},
        {"a value of one blank", with({{"x-a", " "}}), false},
        {"a NUL", with({{"x-a", std::string("a\0b", 3)}}), false},
        {"a CR", with({{"x-a", "a\rb"}}), false},
        {"a LF", with({{"x-a", "a\nb"}}), false},
        {"another control", with({{"x-a", "a\x7F"}}), false},
        {"a control below the blank", with({{"x-a", "a\x01" "b"}}), false},
        {"an escape", with({{"x-a", "a\x1B[0m"}}), false},
        {"a vertical tab", with({{"x-a", "a\x0B" "b"}}), false},
        {"a trailing blank", with({{"x-a", "a "}}), false},
        {"an absolute URL as :path", pseudo("GET", "http", "http://other/index.html", "drive"), false},
        {"a path without its slash", pseudo("GET", "http", "index.html", "drive"), false},
        {"* for OPTIONS", pseudo("OPTIONS", "http", "*", "drive"), true},
        {"* for GET", pseudo("GET", "http", "*", "drive"), false},
        {":scheme https", pseudo("GET", "https", "/", "drive"), true},
        {":scheme javascript", pseudo("GET", "javascript", "/", "drive"), false},
        {":scheme HTTP", pseudo("GET", "HTTP", "/", "drive"), false},
        {"userinfo in :authority", pseudo("GET", "http", "/", "user@drive"), false},
        {"host as :authority", with({{"host", "drive"}}), true},
        {"host in another case", with({{"host", "DRIVE"}}), true},
        {"host with the default port", with({{"host", "drive:80"}}), true},
        {"host with another port", with({{"host", "drive:8080"}}), false},
        {"host naming another authority", with({{"host", "other"}}), false},
        {"host of an IPv6 authority", Fields{{":method", "GET"}, {":scheme", "https"}, {":path", "/"}, {":authority", "[::1]:443"}, {"host", "[::1]"}},
         true},
        {"host without :authority", Fields{{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {"host", "anything"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strWhat);
        HRLN_HPACK_FIELDS fields{};
        for (const auto& [name, value] : c.fields) {
            fields.aFields[fields.unCount++] = {{name.data(), static_cast<uint32_t>(name.size())}, {value.data(), static_cast<uint32_t>(value.size())}};
        }
        HRLN_H2_PSEUDO pseudoFields{};
        EXPECT_EQ(HRLN_H2_ValidateHeaders(&fields, &pseudoFields) == HRLN_RESULT(ST_OK, MODULE_H2), c.bValid);
        // Trailers take the same value rule.
        if (c.fields.size() > get.size() && c.fields[0].first == ":method" && c.fields.back().first == "x-a") {
            HRLN_HPACK_FIELDS trailers{};
            trailers.aFields[0] = fields.aFields[fields.unCount - 1];
            trailers.unCount = 1;
            EXPECT_EQ(HRLN_H2_ValidateTrailers(&trailers) == HRLN_RESULT(ST_OK, MODULE_H2), c.bValid);
        }
    }
}

// 31 streams over two connections: the 31st is refused alone, its block still
// feeds the decoder, and both connections go on.
// A connection opens its share of the server's streams (15 alone, 10 of two);
// the next one is refused alone, its header block still decoded.
TEST_F(H2ConnTest, StreamsBeyondTheShareAreRefusedAlone)
{
    EXPECT_EQ(HRLN_H2_StreamShare(1), 15u);
    EXPECT_EQ(HRLN_H2_StreamShare(2), 10u);
    EXPECT_EQ(HRLN_H2_StreamShare(29), 1u);
    Peer& a = NewPeer();
    Peer& b = NewPeer();
    Open(a);
    Open(b);
    for (uint32_t i = 0; i < 10; ++i) {
        Deliver(a, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1 + 2 * i, Block(GET)));
        Deliver(b, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1 + 2 * i, Block(GET)));
    }
    EXPECT_EQ(HRLN_H2_StreamsInUse(), 20u);
    Written(a);
    // Incremental indexing of "x-a: 1" in the refused block, then used by index 62.
    Deliver(a, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 21, Block(GET) + std::string("\x40\x03x-a\x01" "1", 7)));
    std::vector<Frame> frames = Written(a);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].unType, HRLN_H2_FRAME_RST_STREAM);
    EXPECT_EQ(frames[0].unSID, 21u);
    EXPECT_EQ(HRLN_H2_ReadU32(reinterpret_cast<const uint8_t*>(frames[0].payload.data())), HRLN_H2_REFUSED_STREAM);
    EXPECT_FALSE(a.bClosed);
    EXPECT_FALSE(b.bClosed);
    HRLN_H2_Stream* pFirst = a.streams[1];
    HRLN_H2_FreeStream(&pFirst);
    a.streams.erase(1);
    Deliver(a, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 23, Block(GET) + "\xbe"));
    EXPECT_EQ(a.heads[23], "GET / HTTP/2\r\nx-a: 1\r\nhost: \r\n\r\n");
    for (Peer* pPeer : {&a, &b}) {
        for (auto& [sid, pStream] : std::map<uint32_t, HRLN_H2_Stream*>(pPeer->streams)) {
            HRLN_H2_Stream* p = pStream;
            HRLN_H2_FreeStream(&p);
        }
    }
}

// The share follows the connections: it is announced when a connection comes
// or goes, one SETTINGS of ours awaiting its ACK at a time.
TEST_F(H2ConnTest, TheShareIsAnnouncedAsItChanges)
{
    const auto share = [](const std::vector<Frame>& a_frames) -> int64_t {
        for (const Frame& frame : a_frames) {
            if (frame.unType == HRLN_H2_FRAME_SETTINGS && (frame.unFlags & HRLN_H2_FLAG_ACK) == 0 && frame.payload.size() >= 6 &&
                frame.payload[1] == HRLN_H2_SETTINGS_MAX_CONCURRENT_STREAMS) {
                return HRLN_H2_ReadU32(reinterpret_cast<const uint8_t*>(frame.payload.data()) + 2);
            }
        }
        return -1;
    };
    const std::string ack = MakeFrame(HRLN_H2_FRAME_SETTINGS, HRLN_H2_FLAG_ACK, 0, "");
    Peer& a = NewPeer();
    Open(a);
    EXPECT_EQ(share(Written(a)), 15);
    Peer& b = NewPeer();
    Open(b);
    EXPECT_EQ(share(Written(b)), 10);
    EXPECT_EQ(share(Written(a)), -1);  // our first SETTINGS awaits its ACK
    Deliver(a, ack);
    EXPECT_EQ(share(Written(a)), 10);
    Peer& c = NewPeer();
    Open(c);
    HRLN_H2_DeleteConnection(&m_conns[&c]);
    Pump(a);
    EXPECT_EQ(share(Written(a)), -1);  // the last one is not acknowledged yet
    Deliver(a, ack);
    EXPECT_EQ(share(Written(a)), -1);  // and the share is what it announced
    HRLN_H2_DeleteConnection(&m_conns[&b]);
    Pump(a);
    EXPECT_EQ(share(Written(a)), 15);
}

// A stream of the connection, or null.
HRLN_H2_Stream* StreamOf(HRLN_H2_Conn* a_pConn, uint32_t a_unSID)
{
    for (HRLN_H2_Stream* pStream = a_pConn->pFirstStream; pStream != nullptr; pStream = pStream->pNext) {
        if (pStream->unSID == a_unSID) {
            return pStream;
        }
    }
    return nullptr;
}

// The pool taken by three connections (15, 10, 5), and a fourth comes: two
// are above the share of 6 now. Each new stream of the newcomer gets a record,
// whatever the streams above the share do. The slowest gives way: the furthest
// behind its pace first, then one ahead of it; one waiting on its application
// last. A stream whose request has not reached the request layer is refused
// (the client may send it again), any other cancelled.
TEST_F(H2ConnTest, StreamsAboveTheShareGiveWay)
{
    Peer& a = NewPeer();
    HRLN_H2_Conn*& pA = Open(a);
    for (uint32_t i = 0; i < 14; ++i) {
        Deliver(a, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1 + 2 * i, Block(GET)));
    }
    // Stream 29: a request without a body whose header block is still coming.
    Deliver(a, MakeFrame(HRLN_H2_FRAME_HEADERS, HRLN_H2_FLAG_END_STREAM, 29, Block({{":method", "GET"}, {":scheme", "https"}})));
    // b's and c's requests wait on their application; a's answers on a client
    // that gives no window, each just moved.
    Peer& b = NewPeer();
    Open(b);
    for (uint32_t i = 0; i < 10; ++i) {
        Deliver(b, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1 + 2 * i, Block(GET)));
    }
    Peer& c = NewPeer();
    Open(c);
    for (uint32_t i = 0; i < 5; ++i) {
        Deliver(c, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1 + 2 * i, Block(GET)));
    }
    for (uint32_t i = 0; i < 14; ++i) {
        HRLN_H2_Stream* p = a.streams[1 + 2 * i];
        p->nSendWindow = 0;
        uint32_t unSent = 0;
        HRLN_H2_SendData(p, "x", 1, true, &unSent);
    }
    EXPECT_EQ(HRLN_H2_StreamsInUse(), 30u);
    Peer& d = NewPeer();
    Open(d);
    EXPECT_EQ(HRLN_H2_StreamShare(4), 6u);
    StreamOf(pA, 29)->tPace.unDueMs -= 5 * HRLN_H2_STREAM_PACE_WINDOW;
    a.streams[7]->tPace.unDueMs -= 3 * HRLN_H2_STREAM_PACE_WINDOW;
    a.streams[5]->tPace.unDueMs -= 2 * HRLN_H2_STREAM_PACE_WINDOW;
    Written(a);
    Written(b);
    Written(c);
    const struct {
        uint32_t unSID;       // d's new stream
        uint32_t unGivesWay;  // a's stream that gives way for it (0: any of a's)
        uint32_t unCode;
    } cases[] = {
        {1, 29, HRLN_H2_REFUSED_STREAM},
        {3, 7, HRLN_H2_CANCEL},
        {5, 5, HRLN_H2_CANCEL},
        {7, 0, HRLN_H2_CANCEL},  // all of a's left keep their pace: one still gives way
    };
    for (const auto& step : cases) {
        Deliver(d, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, step.unSID, Block(GET)));
        EXPECT_EQ(d.heads.count(step.unSID), 1u) << step.unSID;
        const std::vector<Frame> frames = Written(a);
        ASSERT_EQ(frames.size(), 1u) << step.unSID;
        EXPECT_EQ(frames[0].unType, HRLN_H2_FRAME_RST_STREAM);
        if (step.unGivesWay != 0) {
            EXPECT_EQ(frames[0].unSID, step.unGivesWay);
        }
        EXPECT_EQ(frames[0].payload, U32(step.unCode)) << step.unSID;
        EXPECT_TRUE(Written(b).empty() && Written(c).empty()) << step.unSID;
    }
    EXPECT_EQ(HRLN_H2_StreamsInUse(), 30u);
    // The rest of the refused stream's block still feeds a's decoder.
    Deliver(a, MakeFrame(HRLN_H2_FRAME_CONTINUATION, HRLN_H2_FLAG_END_HEADERS, 29, Block({{":path", "/"}})));
    EXPECT_FALSE(a.bClosed);
    EXPECT_EQ(a.heads.count(29), 0u);
    for (Peer* pPeer : {&a, &b, &c, &d}) {
        for (auto& [sid, pStream] : std::map<uint32_t, HRLN_H2_Stream*>(pPeer->streams)) {
            HRLN_H2_Stream* p = pStream;
            HRLN_H2_FreeStream(&p);
        }
    }
}

// What a stream's client sends or takes is work of the connection only at the
// stream's pace: a trickle behind it is not, whichever way it goes; bytes at
// the rate catch up. An answer the application offers after its client took
// all before (an event stream's next event) starts the pace afresh; an answer
// the client held back by its window does not.
TEST_F(H2ConnTest, ATrickleIsNoWorkOfItsConnection)
{
    Peer& peer = NewPeer();
    Open(peer);
    const HeaderList post = {{":method", "POST"}, {":scheme", "https"}, {":path", "/u"}};
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_HEADERS, 4, 1, Block(post)) + MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 3, Block(GET)));
    HRLN_H2_Stream* pBody = peer.streams[1];
    HRLN_H2_Stream* pAnswer = peer.streams[3];
    HRLN_H2_SendHeaders(pAnswer, 200, 0, nullptr, nullptr, false);
    const std::string block(4096, 'y');
    uint32_t unSent = 0;
    const auto behind = [](HRLN_H2_Stream* a_pStream) { a_pStream->tPace.unDueMs -= 3 * HRLN_H2_STREAM_PACE_WINDOW; };
    const auto trickleBody = [&](const std::string& a_bytes) { Deliver(peer, MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, a_bytes)); };
    const auto eventOfAnswer = [&] { HRLN_H2_SendData(pAnswer, "data: e\n\n", 9, false, &unSent); };
    const auto heldByWindow = [&] {
        pAnswer->nSendWindow = 0;
        HRLN_H2_SendData(pAnswer, block.data(), 4096, false, &unSent);
        behind(pAnswer);
    };
    const auto windowTrickle = [&] {
        pAnswer->nSendWindow = 1;
        HRLN_H2_SendData(pAnswer, block.data(), 4096, false, &unSent);
    };
    const struct {
        const char* strWhat;
        std::function<void()> setUp;
        std::function<void()> move;
        bool bWork;
    } cases[] = {
        {"a body's byte on a new stream", [] {}, [&] { trickleBody("b"); }, true},
        {"a body's byte behind the pace", [&] { behind(pBody); }, [&] { trickleBody("b"); }, false},
        {"a body's bytes at the rate catch up", [] {}, [&] {
             for (int i = 0; i < 4; ++i) {
                 trickleBody(std::string(HRLN_H2_STREAM_MIN_RATE, 'b'));  // a window's worth each
             }
         },
         true},
        {"the next event after the client took all", [&] { behind(pAnswer); }, eventOfAnswer, true},
        {"an answer's byte its window lets through, behind", heldByWindow, windowTrickle, false},
    };
    for (const auto& step : cases) {
        step.setUp();
        const uint32_t unBefore = peer.unProgress;
        step.move();
        EXPECT_EQ(peer.unProgress > unBefore, step.bWork) << step.strWhat;
    }
    for (auto& [sid, pStream] : std::map<uint32_t, HRLN_H2_Stream*>(peer.streams)) {
        HRLN_H2_Stream* p = pStream;
        HRLN_H2_FreeStream(&p);
    }
}

// A request head the heap has no room for is answered 503 with Retry-After on
// its stream (a refusal the client may retry); the connection goes on.
TEST_F(H2ConnTest, AHeadWithoutMemoryIsAnswered503)
{
    Peer& peer = NewPeer();
    Open(peer);
    Written(peer);
    {
        const HeapExhausted exhausted;
        Deliver(peer, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block(GET)));
    }
    const std::vector<Frame> frames = Written(peer);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].unType, HRLN_H2_FRAME_HEADERS);
    EXPECT_EQ(frames[0].unFlags, HRLN_H2_FLAG_END_HEADERS | HRLN_H2_FLAG_END_STREAM);
    HeaderList answer;
    ASSERT_EQ(Decode(m_pDecoder, std::vector<uint8_t>(frames[0].payload.begin(), frames[0].payload.end()), &answer), 0x0000013Bu);
    EXPECT_EQ(answer, (HeaderList{{":status", "503"}, {"retry-after", "1"}}));
    EXPECT_TRUE(peer.heads.empty());
    EXPECT_FALSE(peer.bClosed);
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 3, Block(GET)));
    EXPECT_EQ(peer.heads.count(3), 1u);
    HRLN_H2_Stream* p = peer.streams[3];
    HRLN_H2_FreeStream(&p);
}

// A body of 40000 bytes: the request layer reads it, the windows come back.
TEST_F(H2ConnTest, RequestBodyAndWindowUpdates)
{
    Peer& peer = NewPeer();
    Open(peer);
    const HeaderList post = {{":method", "POST"}, {":scheme", "https"}, {":path", "/u"}, {"content-length", "40000"}};
    std::string body(40000, 'b');
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_HEADERS, 4, 1, Block(post)) + MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, body.substr(0, 16384)) +
                      MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, body.substr(16384, 16384)) +
                      MakeFrame(HRLN_H2_FRAME_DATA, 1, 1, body.substr(32768)));
    EXPECT_EQ(peer.bodies[1], body);
    bool bConnUpdate = false;
    for (const Frame& frame : Written(peer)) {
        if (frame.unType == HRLN_H2_FRAME_WINDOW_UPDATE && frame.unSID == 0) {
            bConnUpdate = HRLN_H2_ReadU32(reinterpret_cast<const uint8_t*>(frame.payload.data())) >= 32768;
        }
    }
    EXPECT_TRUE(bConnUpdate);
    uint8_t aby[4];
    uint32_t unBytes = sizeof(aby);
    EXPECT_EQ(HRLN_H2_ReadData(peer.streams[1], aby, &unBytes), 0x6042013Bu);  // complete
    HRLN_H2_Stream* p = peer.streams[1];
    HRLN_H2_FreeStream(&p);
}

// A request layer that reads later still gets the body; the connection waits for it.
TEST_F(H2ConnTest, LateReaderGetsTheBody)
{
    Peer& peer = NewPeer();
    Open(peer);
    peer.bReadBodies = false;
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_HEADERS, 4, 1, Block({{":method", "POST"}, {":scheme", "https"}, {":path", "/"}})) +
                      MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, "hello") + MakeFrame(HRLN_H2_FRAME_DATA, 1, 1, " world") +
                      MakeFrame(HRLN_H2_FRAME_PING, 0, 0, "12345678"));
    EXPECT_FALSE(peer.bWantRead);
    std::string got;
    while (true) {
        char ach[3];
        uint32_t unBytes = sizeof(ach);
        const HRESULT32 result = HRLN_H2_ReadData(peer.streams[1], ach, &unBytes);
        got.append(ach, unBytes);
        if (result == 0x6042013Bu) {
            break;
        }
        if (unBytes == 0) {
            ASSERT_TRUE(peer.bWantRead);
            Pump(peer);
        }
    }
    EXPECT_EQ(got, "hello world");
    Pump(peer);
    const std::vector<Frame> frames = Written(peer);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().unType, HRLN_H2_FRAME_PING);
    HRLN_H2_Stream* p = peer.streams[1];
    HRLN_H2_FreeStream(&p);
}

// A response of 100000 bytes: frames of at most 16384 until the windows are
// used up, then nothing until WINDOW_UPDATE; the end carries END_STREAM.
TEST_F(H2ConnTest, ResponseFollowsTheWindows)
{
    Peer& peer = NewPeer();
    Open(peer);
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block(GET)));
    Written(peer);
    HRLN_H2_Stream* pStream = peer.streams[1];
    MSTR name = MSTR_View("Content-Type");
    MSTR value = MSTR_View("text/plain");
    MSTR* pName = &name;
    MSTR* pValue = &value;
    ASSERT_EQ(HRLN_H2_SendHeaders(pStream, 200, 1, &pName, &pValue, false), 0x0000013Bu);
    const std::string body(100000, 'r');
    size_t unDone = 0;
    for (int i = 0; i < 20 && unDone < body.size(); ++i) {
        uint32_t unSent = 0;
        const HRESULT32 result = HRLN_H2_SendData(pStream, body.data() + unDone, static_cast<uint32_t>(body.size() - unDone), true, &unSent);
        unDone += unSent;
        if (result == 0x6043013Bu) {
            EXPECT_EQ(unSent, 0u);
            break;
        }
    }
    EXPECT_EQ(unDone, 65535u);
    std::vector<Frame> frames = Written(peer);
    ASSERT_GE(frames.size(), 5u);
    EXPECT_EQ(frames[0].unType, HRLN_H2_FRAME_HEADERS);
    EXPECT_EQ(frames[0].unFlags, HRLN_H2_FLAG_END_HEADERS);
    size_t unData = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].unType, HRLN_H2_FRAME_DATA);
        EXPECT_LE(frames[i].payload.size(), 16384u);
        EXPECT_EQ(frames[i].unFlags, 0u);
        unData += frames[i].payload.size();
    }
    EXPECT_EQ(unData, 65535u);
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_WINDOW_UPDATE, 0, 0, U32(100000)) + MakeFrame(HRLN_H2_FRAME_WINDOW_UPDATE, 0, 1, U32(100000)));
    EXPECT_EQ(peer.writable, std::vector<uint32_t>{1});
    while (unDone < body.size()) {
        uint32_t unSent = 0;
        ASSERT_EQ(HRLN_H2_SendData(pStream, body.data() + unDone, static_cast<uint32_t>(body.size() - unDone), true, &unSent), 0x0000013Bu);
        unDone += unSent;
    }
    frames = Written(peer);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().unFlags, HRLN_H2_FLAG_END_STREAM);
    HRLN_H2_FreeStream(&pStream);
    EXPECT_TRUE(Written(peer).empty());  // no second END_STREAM
}

// An answer written in pieces inside one event leaves as one DATA frame that
// ends the stream; a longer one as full frames of one TLS record each, one
// write per four records.
TEST_F(H2ConnTest, PiecesOfAnAnswerJoinOneDataFrame)
{
    struct Case {
        uint32_t unPieces;
        uint32_t unPieceSize;
        size_t unDataFrames;
        uint32_t unSends;
    };
    const Case cases[] = {{1, 10, 1, 1}, {40, 37, 1, 1}, {30, 1000, 2, 1}, {100, 1000, 7, 2}};
    for (const Case& c : cases) {
        Peer& peer = NewPeer();
        Open(peer);
        Written(peer);
        std::string body;
        for (uint32_t i = 0; i < c.unPieces; ++i) {
            peer.answer.push_back(std::string(c.unPieceSize, static_cast<char>('a' + i % 26)));
            body += peer.answer.back();
        }
        peer.unSends = 0;
        Deliver(peer, MakeFrame(HRLN_H2_FRAME_WINDOW_UPDATE, 0, 0, U32(1 << 20)) +
                          MakeFrame(HRLN_H2_FRAME_SETTINGS, 0, 0, Setting(HRLN_H2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20)) +
                          MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block(GET)));
        EXPECT_EQ(peer.unSends, c.unSends) << c.unPieces;
        std::string joined;
        std::vector<Frame> data;
        for (const Frame& frame : Written(peer)) {
            if (frame.unType == HRLN_H2_FRAME_DATA) {
                data.push_back(frame);
                joined += frame.payload;
            }
        }
        ASSERT_EQ(data.size(), c.unDataFrames) << c.unPieces;
        EXPECT_TRUE(joined == body) << c.unPieces;
        for (size_t i = 0; i < data.size(); ++i) {
            EXPECT_EQ(data[i].unFlags, i + 1 == data.size() ? uint32_t{HRLN_H2_FLAG_END_STREAM} : 0u) << c.unPieces << " " << i;
            EXPECT_LE(data[i].payload.size(), HRLN_H2_SENT_FRAME_SIZE);
        }
    }
}

// A stream queues no more DATA once its connection holds the bound unsent:
// it waits until the socket has taken what waits.
TEST_F(H2ConnTest, DataWaitsForTheSocketBeyondTheBound)
{
    Peer& peer = NewPeer();
    Open(peer);
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_WINDOW_UPDATE, 0, 0, U32(1 << 24)) +
                      MakeFrame(HRLN_H2_FRAME_SETTINGS, 0, 0, Setting(HRLN_H2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 24)) +
                      MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block(GET)));
    HRLN_H2_Stream* pStream = peer.streams[1];
    ASSERT_EQ(HRLN_H2_SendHeaders(pStream, 200, 0, nullptr, nullptr, false), 0x0000013Bu);
    Written(peer);
    peer.unSendLimit = 0;
    const std::string body(1 << 20, 'b');
    size_t unQueued = 0;
    HRESULT32 result = 0x0000013B;
    for (int i = 0; i < 100 && result == 0x0000013Bu; ++i) {
        uint32_t unSent = 0;
        result = HRLN_H2_SendData(pStream, body.data() + unQueued, static_cast<uint32_t>(body.size() - unQueued), true, &unSent);
        unQueued += unSent;
    }
    EXPECT_EQ(result, 0x6043013Bu);
    EXPECT_GT(unQueued, 0u);
    EXPECT_LT(unQueued, HRLN_H2_QUEUED_DATA_BOUND + 4 * HRLN_H2_SENT_FRAME_SIZE);
    EXPECT_TRUE(peer.bWantWrite);
    peer.unSendLimit = SIZE_MAX;
    Pump(peer);
    EXPECT_EQ(peer.writable, std::vector<uint32_t>{1});
    size_t unOut = 0;
    for (const Frame& frame : Written(peer)) {
        unOut += frame.unType == HRLN_H2_FRAME_DATA ? frame.payload.size() : 0;
    }
    EXPECT_EQ(unOut, unQueued);
    HRLN_H2_ResetStream(&pStream, HRLN_H2_CANCEL);
}

// The writer queues every piece of a split write or none.
TEST_F(H2ConnTest, SplitWritesAllOrNothing)
{
    Peer& peer = NewPeer();
    Open(peer);
    Written(peer);
    peer.unSendLimit = 0;  // the socket takes nothing
    HRLN_H2_Conn* pConn = m_conns[&peer];
    for (int i = 0; i < 18; ++i) {
        ASSERT_EQ(HRLN_H2_WriteFrame(pConn, 8, HRLN_H2_FRAME_PING, 0, nullptr, 0, "12345678"), 0x0000013Bu);
    }
    const std::string big(3 * HRLN_H2_SENT_FRAME_SIZE, 'x');
    EXPECT_EQ(HRLN_H2_WriteFrame(pConn, static_cast<uint32_t>(big.size()), HRLN_H2_FRAME_DATA, 0, nullptr, 1, big.data()), 0x6043013Bu);
    EXPECT_EQ(HRLN_H2_WriteFrame(pConn, 2 * HRLN_H2_SENT_FRAME_SIZE, HRLN_H2_FRAME_DATA, 0, nullptr, 1, big.data()), 0x0000013Bu);
    peer.unSendLimit = SIZE_MAX;
    EXPECT_EQ(HRLN_H2_SendQueue(pConn), 0x6042013Bu);
    const std::vector<Frame> frames = Written(peer);
    ASSERT_EQ(frames.size(), 20u);
    // A full frame and its header fill one TLS record.
    EXPECT_EQ(frames[18].payload.size() + 9, 16384u);
}

// Frames the peer is owed find room behind answer slots the socket left full,
// and go out once it takes them again; a peer owed more than the room kept for
// them, without reading, is ended with GOAWAY ENHANCE_YOUR_CALM.
TEST_F(H2ConnTest, OwedFramesAreNeverDropped)
{
    const HeaderList upload = {{":method", "POST"}, {":scheme", "https"}, {":path", "/u"}};
    const HeaderList oneByte = {{":method", "POST"}, {":scheme", "https"}, {":path", "/u"}, {"content-length", "1"}};
    std::string pings;  // more than the owed slots, within the PING budget
    for (uint32_t i = 0; i < 60; ++i) {
        pings += MakeFrame(HRLN_H2_FRAME_PING, 0, 0, "12345678");
    }
    struct Case {
        const char* strName;
        std::string frames;
        uint8_t byOwedType;  // GOAWAY: the connection ends
        uint32_t unOwedSID;
    };
    const Case cases[] = {
        {"PING", MakeFrame(HRLN_H2_FRAME_PING, 0, 0, "12345678"), HRLN_H2_FRAME_PING, 0},
        {"SETTINGS", MakeFrame(HRLN_H2_FRAME_SETTINGS, 0, 0, ""), HRLN_H2_FRAME_SETTINGS, 0},
        {"stream error", MakeFrame(HRLN_H2_FRAME_HEADERS, 4, 1, Block(oneByte)) + MakeFrame(HRLN_H2_FRAME_DATA, 1, 1, "xx"),
         HRLN_H2_FRAME_RST_STREAM, 1},
        {"body read", MakeFrame(HRLN_H2_FRAME_HEADERS, 4, 1, Block(upload)) + MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, std::string(16384, 'b')) +
                          MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, std::string(16384, 'b')),
         HRLN_H2_FRAME_WINDOW_UPDATE, 0},
        {"owed more than it reads", pings, HRLN_H2_FRAME_GOAWAY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        Peer& peer = NewPeer();
        HRLN_H2_Conn* pConn = Open(peer);
        Written(peer);
        peer.unSendLimit = 0;
        for (uint32_t i = 0; i < HRLN_H2_FRAME_SLOTS; ++i) {
            ASSERT_EQ(HRLN_H2_WriteFrame(pConn, 8, HRLN_H2_FRAME_DATA, 0, nullptr, 1, "answer.."), 0x0000013Bu);
        }
        Deliver(peer, c.frames);
        ASSERT_EQ(peer.bClosed, c.byOwedType == HRLN_H2_FRAME_GOAWAY);
        if (peer.bClosed) {
            continue;
        }
        peer.unSendLimit = SIZE_MAX;
        EXPECT_EQ(HRLN_H2_SendQueue(pConn), 0x6042013Bu);
        const std::vector<Frame> frames = Written(peer);
        EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [&](const Frame& f) {
            const bool bAnswer = f.unType == HRLN_H2_FRAME_PING || f.unType == HRLN_H2_FRAME_SETTINGS ? (f.unFlags & HRLN_H2_FLAG_ACK) != 0 : true;
            return f.unType == c.byOwedType && f.unSID == c.unOwedSID && bAnswer;
        }));
        for (auto& [sid, pStream] : std::map<uint32_t, HRLN_H2_Stream*>(peer.streams)) {
            HRLN_H2_Stream* p = pStream;
            HRLN_H2_ResetStream(&p, HRLN_H2_CANCEL);
        }
    }
}

// The answers to the frames of one read leave in one write; a write the socket
// takes only in part goes on in the middle of a frame.
TEST_F(H2ConnTest, AnswersOfOneReadLeaveTogether)
{
    Peer& peer = NewPeer();
    Open(peer);
    Written(peer);
    std::string pings;
    for (char c = 'a'; c < 'a' + 12; ++c) {
        pings += MakeFrame(HRLN_H2_FRAME_PING, 0, 0, std::string(8, c));
    }
    peer.unSends = 0;
    Deliver(peer, pings);
    EXPECT_EQ(peer.unSends, 1u);
    EXPECT_EQ(Written(peer).size(), 12u);

    peer.unSendLimit = 30;  // the second frame in part
    Deliver(peer, pings.substr(0, 3 * 17));
    EXPECT_TRUE(peer.bWantWrite);
    peer.unSendLimit = SIZE_MAX;
    Pump(peer);
    const std::vector<Frame> frames = Written(peer);
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].unType, HRLN_H2_FRAME_PING);
        EXPECT_EQ(frames[i].unFlags, HRLN_H2_FLAG_ACK);
        EXPECT_EQ(frames[i].payload, std::string(8, static_cast<char>('a' + i)));
    }
}

// Frames written straight into the send batch during an event and not all
// taken by the socket move out of it (or, without memory, keep it until they
// are sent): another connection's event in between leaves them as they were.
TEST_F(H2ConnTest, FramesLeftOverFromOneEventSurviveAnotherConnection)
{
    for (const bool bMemory : {true, false}) {
        Peer& slow = NewPeer();
        Peer& other = NewPeer();
        Open(slow);
        Open(other);
        Written(slow);
        Written(other);
        auto pings = [](char a_chFirst) {
            std::string frames;
            for (char c = a_chFirst; c < a_chFirst + 5; ++c) {
                frames += MakeFrame(HRLN_H2_FRAME_PING, 0, 0, std::string(8, c));
            }
            return frames;
        };
        slow.unSendLimit = 30;  // the second frame in part
        {
            std::optional<HeapExhausted> exhausted;
            if (!bMemory) {
                exhausted.emplace();
            }
            Deliver(slow, pings('a'));
        }
        EXPECT_TRUE(slow.bWantWrite);
        Deliver(other, pings('k'));
        slow.unSendLimit = SIZE_MAX;
        Pump(slow);
        for (const auto& [pPeer, chFirst] : {std::pair{&slow, 'a'}, std::pair{&other, 'k'}}) {
            const std::vector<Frame> frames = Written(*pPeer);
            ASSERT_EQ(frames.size(), 5u) << bMemory;
            for (size_t i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(frames[i].unFlags, HRLN_H2_FLAG_ACK);
                EXPECT_EQ(frames[i].payload, std::string(8, static_cast<char>(chFirst + i))) << bMemory;
            }
        }
    }
}

// A lowered HEADER_TABLE_SIZE: the next response block opens with the size update.
TEST_F(H2ConnTest, LoweredTableSizeIsSignalled)
{
    Peer& peer = NewPeer();
    Open(peer);
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_SETTINGS, 0, 0, Setting(1, 0)) + MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block(GET)));
    Written(peer);
    HRLN_H2_Stream* pStream = peer.streams[1];
    ASSERT_EQ(HRLN_H2_SendHeaders(pStream, 200, 0, nullptr, nullptr, true), 0x0000013Bu);
    const std::vector<Frame> frames = Written(peer);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(frames[0].payload.data()), frames[0].payload.size()), "2088");
    EXPECT_EQ(frames[0].unFlags, HRLN_H2_FLAG_END_HEADERS | HRLN_H2_FLAG_END_STREAM);
    HRLN_H2_FreeStream(&pStream);
}

// Send windows below zero after a lowered INITIAL_WINDOW_SIZE: nothing is sent
// until WINDOW_UPDATE frames open them again; overflows are errors of their own.
TEST_F(H2ConnTest, SendWindowsFollowTheSettings)
{
    Peer& peer = NewPeer();
    Open(peer);
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block(GET)) + MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 3, Block(GET)));
    HRLN_H2_Stream* pStream = peer.streams[1];
    ASSERT_EQ(HRLN_H2_SendHeaders(pStream, 200, 0, nullptr, nullptr, false), 0x0000013Bu);
    const std::string body(2000, 'w');
    uint32_t unSent = 0;
    ASSERT_EQ(HRLN_H2_SendData(pStream, body.data(), 1000, false, &unSent), 0x0000013Bu);
    EXPECT_EQ(unSent, 1000u);
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_SETTINGS, 0, 0, Setting(4, 0)));
    EXPECT_EQ(pStream->nSendWindow, -1000);
    Written(peer);
    EXPECT_EQ(HRLN_H2_SendData(pStream, body.data(), 1000, true, &unSent), 0x6043013Bu);
    EXPECT_EQ(unSent, 0u);
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_WINDOW_UPDATE, 0, 1, U32(1000)));
    EXPECT_EQ(HRLN_H2_SendData(pStream, body.data(), 1000, true, &unSent), 0x6043013Bu);  // window at 0
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_WINDOW_UPDATE, 0, 1, U32(500)));
    EXPECT_EQ(peer.writable, std::vector<uint32_t>{1});
    ASSERT_EQ(HRLN_H2_SendData(pStream, body.data(), 1000, true, &unSent), 0x0000013Bu);
    EXPECT_EQ(unSent, 500u);
    std::vector<Frame> frames = Written(peer);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().payload.size(), 500u);
    EXPECT_FALSE(peer.bClosed);
    // A stream window beyond 2^31-1 resets that stream alone.
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_WINDOW_UPDATE, 0, 3, U32(0x7FFFFFFF)) + MakeFrame(HRLN_H2_FRAME_WINDOW_UPDATE, 0, 3, U32(1)));
    frames = Written(peer);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].unType, HRLN_H2_FRAME_RST_STREAM);
    EXPECT_EQ(frames[0].unSID, 3u);
    EXPECT_EQ(peer.gone, std::vector<uint32_t>{3});
    EXPECT_FALSE(peer.bClosed);
    // A raised INITIAL_WINDOW_SIZE that would carry a stream beyond 2^31-1 ends the connection.
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_WINDOW_UPDATE, 0, 1, U32(0x7FFFFFFF - 0x4000)) +
                      MakeFrame(HRLN_H2_FRAME_SETTINGS, 0, 0, Setting(4, 0x8000)));
    EXPECT_EQ(GoAwayCode(Written(peer)), HRLN_H2_FLOW_CONTROL_ERROR);
    EXPECT_TRUE(peer.bClosed);
}

// The client's RST_STREAM and GOAWAY end streams the request layer still holds.
TEST_F(H2ConnTest, PeerEndsStreams)
{
    Peer& peer = NewPeer();
    Open(peer);
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block(GET)) + MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 3, Block(GET)) +
                      MakeFrame(HRLN_H2_FRAME_RST_STREAM, 0, 1, U32(HRLN_H2_CANCEL)) +
                      MakeFrame(HRLN_H2_FRAME_RST_STREAM, 0, 1, U32(HRLN_H2_CANCEL)));  // again: ignored
    EXPECT_EQ(peer.gone, std::vector<uint32_t>{1});
    EXPECT_EQ(HRLN_H2_StreamsInUse(), 1u);
    EXPECT_FALSE(peer.bClosed);
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_GOAWAY, 0, 0, U32(3) + U32(0) + "bye"));
    EXPECT_EQ(peer.gone, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(HRLN_H2_StreamsInUse(), 0u);
    EXPECT_TRUE(peer.bClosed);
}

// A stream answered before its client ended the body stays until the body
// ends: the bytes are dropped (their windows come back), the length is still
// checked, and the stream still counts against the client's open streams.
TEST_F(H2ConnTest, AnsweredStreamDrainsTheRestOfItsBody)
{
    const auto post = [](const char* a_strLength) {
        HeaderList fields = {{":method", "POST"}, {":scheme", "https"}, {":path", "/"}};
        if (a_strLength != nullptr) {
            fields.emplace_back("content-length", a_strLength);
        }
        return MakeFrame(HRLN_H2_FRAME_HEADERS, 4, 1, Block(fields));
    };
    const struct {
        const char* strName;
        std::string head;
        std::string rest;         // after the answer
        int64_t nReset;           // RST_STREAM code, -1: none
        uint32_t unStreamsAfter;  // records still in use
    } cases[] = {
        {"body ends at its length", post("6"), MakeFrame(HRLN_H2_FRAME_DATA, 1, 1, "abcdef"), -1, 0},
        {"body not ended yet", post("6"), MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, "abc"), -1, 1},
        {"body ends short", post("6"), MakeFrame(HRLN_H2_FRAME_DATA, 1, 1, "abc"), HRLN_H2_PROTOCOL_ERROR, 0},
        {"body longer", post("6"), MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, "abcdefg"), HRLN_H2_PROTOCOL_ERROR, 0},
        {"no length, small body", post(nullptr), MakeFrame(HRLN_H2_FRAME_DATA, 1, 1, "abc"), -1, 0},
        {"announced body too long to take", post("100000"), "", HRLN_H2_NO_ERROR, 0},
        {"no length, body grows too long", post(nullptr),
         MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, std::string(16384, 'x')) + MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, std::string(16384, 'x')) +
             MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, std::string(16384, 'x')) + MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, std::string(16384, 'x')),
         HRLN_H2_NO_ERROR, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strName);
        Peer& peer = NewPeer();
        Open(peer);
        peer.bReadBodies = false;
        Deliver(peer, c.head);
        HRLN_H2_Stream* p = peer.streams[1];
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(HRLN_H2_SendHeaders(p, 404, 0, nullptr, nullptr, true), 0x0000013Bu);
        HRLN_H2_FreeStream(&p);
        Deliver(peer, c.rest + MakeFrame(HRLN_H2_FRAME_PING, 0, 0, "12345678"));
        int64_t nReset = -1;
        for (const Frame& frame : Written(peer)) {
            if (frame.unType == HRLN_H2_FRAME_RST_STREAM && nReset == -1) {
                nReset = HRLN_H2_ReadU32(reinterpret_cast<const uint8_t*>(frame.payload.data()));
            }
        }
        EXPECT_EQ(nReset, c.nReset);
        EXPECT_EQ(HRLN_H2_StreamsInUse(), c.unStreamsAfter);
        EXPECT_FALSE(peer.bClosed);
        HRLN_H2_DeleteConnection(&m_conns[&peer]);
    }
}

// Answered streams whose clients have not ended them still count against the
// connection's share, but give up their records when the server's pool runs out.
TEST_F(H2ConnTest, AnsweredStreamsGiveWayToNewOnes)
{
    const HeaderList post = {{":method", "POST"}, {":scheme", "https"}, {":path", "/"}};
    // Shares of 15, then 10, then 7: the three fill the pool.
    Peer* apPeers[3] = {&NewPeer(), &NewPeer(), &NewPeer()};
    const uint32_t aunOpen[3] = {15, 10, 5};
    for (uint32_t k = 0; k < 3; ++k) {
        Peer& peer = *apPeers[k];
        Open(peer);
        for (uint32_t i = 0; i < aunOpen[k]; ++i) {
            Deliver(peer, MakeFrame(HRLN_H2_FRAME_HEADERS, 4, 1 + 2 * i, Block(post)));
            HRLN_H2_Stream* p = peer.streams[1 + 2 * i];
            HRLN_H2_SendHeaders(p, 204, 0, nullptr, nullptr, true);
            HRLN_H2_FreeStream(&p);
        }
        peer.streams.clear();
    }
    Peer& a = *apPeers[0];
    Peer& c = *apPeers[2];
    EXPECT_EQ(HRLN_H2_StreamsInUse(), 30u);
    Written(a);
    Deliver(a, MakeFrame(HRLN_H2_FRAME_HEADERS, 4, 31, Block(post)));
    std::vector<Frame> frames = Written(a);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].unSID, 31u);
    EXPECT_EQ(frames[0].payload, U32(HRLN_H2_REFUSED_STREAM));

    Deliver(c, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 11, Block(GET)));
    EXPECT_EQ(c.heads.count(11), 1u);
    frames = Written(a);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].unType, HRLN_H2_FRAME_RST_STREAM);
    EXPECT_EQ(frames[0].payload, U32(HRLN_H2_NO_ERROR));
    EXPECT_EQ(HRLN_H2_StreamsInUse(), 30u);
    HRLN_H2_Stream* p = c.streams[11];
    HRLN_H2_FreeStream(&p);
}

// Padding counts in the windows and comes back at once; the body does not contain it.
TEST_F(H2ConnTest, PaddingIsGivenBack)
{
    Peer& peer = NewPeer();
    Open(peer);
    const std::string pad(200, '\0');
    std::string frames = MakeFrame(HRLN_H2_FRAME_HEADERS, 4, 1, Block({{":method", "POST"}, {":scheme", "https"}, {":path", "/"}}));
    for (int i = 0; i < 200; ++i) {
        frames += MakeFrame(HRLN_H2_FRAME_DATA, HRLN_H2_FLAG_PADDED, 1, std::string(1, static_cast<char>(pad.size())) + "d" + pad);
    }
    Deliver(peer, frames + MakeFrame(HRLN_H2_FRAME_DATA, 1, 1, ""));
    EXPECT_EQ(peer.bodies[1], std::string(200, 'd'));
    uint64_t ulConnIncrement = 0;
    for (const Frame& frame : Written(peer)) {
        if (frame.unType == HRLN_H2_FRAME_WINDOW_UPDATE && frame.unSID == 0) {
            ulConnIncrement += HRLN_H2_ReadU32(reinterpret_cast<const uint8_t*>(frame.payload.data()));
        }
    }
    EXPECT_GE(ulConnIncrement, 32768u);  // 200 frames of 202 bytes: more than a step came back
    EXPECT_FALSE(peer.bClosed);
    HRLN_H2_Stream* p = peer.streams[1];
    HRLN_H2_FreeStream(&p);
}

// A request beyond 80 fields is answered 431 on its stream; its block still fed
// the decoder and the connection serves the next request.
TEST_F(H2ConnTest, TooManyFieldsAnswered431)
{
    Peer& peer = NewPeer();
    Open(peer);
    Written(peer);
    HeaderList many = GET;
    for (int i = 0; i < 90; ++i) {
        many.emplace_back("x-" + std::to_string(i), "v");
    }
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block(many) + std::string("\x40\x03x-a\x01" "1", 7)));
    std::vector<Frame> frames = Written(peer);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].unType, HRLN_H2_FRAME_HEADERS);
    EXPECT_EQ(frames[0].unFlags, HRLN_H2_FLAG_END_HEADERS | HRLN_H2_FLAG_END_STREAM);
    HeaderList status;
    ASSERT_EQ(Decode(m_pDecoder, std::vector<uint8_t>(frames[0].payload.begin(), frames[0].payload.end()), &status), 0x0000013Bu);
    EXPECT_EQ(status, (HeaderList{{":status", "431"}}));
    EXPECT_TRUE(peer.heads.empty());
    EXPECT_EQ(HRLN_H2_StreamsInUse(), 0u);
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 3, Block(GET) + "\xbe"));
    EXPECT_EQ(peer.heads[3], "GET / HTTP/2\r\nx-a: 1\r\nhost: \r\n\r\n");
    HRLN_H2_Stream* p = peer.streams[3];
    HRLN_H2_FreeStream(&p);
}

// A request's trailers (a header block with END_STREAM after its head) end its
// body; fields are checked and dropped. Without END_STREAM, or with a
// pseudo-header, the request is malformed: RST_STREAM PROTOCOL_ERROR.
TEST_F(H2ConnTest, TrailersEndTheRequest)
{
    const HeaderList post = {{":method", "POST"}, {":scheme", "https"}, {":path", "/"}};
    HeaderList withLength = post;
    withLength.emplace_back("content-length", "3");
    const std::string trailers = Block({{"x-checksum", "abc"}});
    const struct {
        const char* strName;
        HeaderList head;
        std::string rest;
        bool bAnswerFirst;  // the request is answered before the rest arrives
        int64_t nReset;     // RST_STREAM code, -1: none
        bool bEnded;        // the body has ended for the request layer
    } cases[] = {
        {"after DATA", post, MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, "abc") + MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, trailers), false, -1, true},
        {"right after the head", post, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, trailers), false, -1, true},
        {"in CONTINUATION frames", post,
         MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, "abc") + MakeFrame(HRLN_H2_FRAME_HEADERS, 1, 1, trailers.substr(0, 5)) +
             MakeFrame(HRLN_H2_FRAME_CONTINUATION, 4, 1, trailers.substr(5)),
         false, -1, true},
        {"body at its content-length", withLength, MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, "abc") + MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, trailers),
         false, -1, true},
        {"body short of its content-length", withLength, MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, "ab") + MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, trailers),
         false, HRLN_H2_PROTOCOL_ERROR, false},
        {"to an answered request", post, MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, "abc") + MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, trailers), true, -1,
         false},
        {"without END_STREAM", post, MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, "abc") + MakeFrame(HRLN_H2_FRAME_HEADERS, 4, 1, trailers), false,
         HRLN_H2_PROTOCOL_ERROR, false},
        {"with a pseudo-header", post, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block({{":path", "/x"}})), false, HRLN_H2_PROTOCOL_ERROR, false},
        {"with an upper-case name", post, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block({{"X-Sum", "1"}})), false, HRLN_H2_PROTOCOL_ERROR, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strName);
        Peer& peer = NewPeer();
        Open(peer);
        Deliver(peer, MakeFrame(HRLN_H2_FRAME_HEADERS, 4, 1, Block(c.head)));
        ASSERT_EQ(peer.streams.count(1), 1u);
        if (c.bAnswerFirst) {
            HRLN_H2_Stream* p = peer.streams[1];
            HRLN_H2_SendHeaders(p, 405, 0, nullptr, nullptr, true);
            HRLN_H2_FreeStream(&p);
            peer.streams.erase(1);
            EXPECT_EQ(HRLN_H2_StreamsInUse(), 1u);  // drains the body
        }
        Written(peer);
        // The next request after them shows the decoder kept in step.
        Deliver(peer, c.rest + MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 3, Block(GET)) + MakeFrame(HRLN_H2_FRAME_PING, 0, 0, "12345678"));
        const std::vector<Frame> frames = Written(peer);
        EXPECT_FALSE(peer.bClosed);
        EXPECT_EQ(GoAwayCode(frames), -1);
        int64_t nReset = -1;
        for (const Frame& frame : frames) {
            if (frame.unType == HRLN_H2_FRAME_RST_STREAM) {
                nReset = HRLN_H2_ReadU32(reinterpret_cast<const uint8_t*>(frame.payload.data()));
            }
        }
        EXPECT_EQ(nReset, c.nReset);
        EXPECT_EQ(peer.heads.count(3), 1u);
        EXPECT_EQ(peer.streams.count(1), c.bAnswerFirst || c.nReset != -1 ? 0u : 1u);
        if (peer.streams.count(1) != 0) {
            HRLN_H2_Stream* p = peer.streams[1];
            char ach[8];
            uint32_t unBytes = sizeof(ach);
            EXPECT_EQ(HRLN_H2_ReadData(p, ach, &unBytes) == 0x6042013Bu, c.bEnded);
            HRLN_H2_FreeStream(&p);
        }
        HRLN_H2_Stream* p = peer.streams[3];
        HRLN_H2_FreeStream(&p);
        peer.streams.clear();
        HRLN_H2_DeleteConnection(&m_conns[&peer]);
        EXPECT_EQ(HRLN_H2_StreamsInUse(), 0u);
    }
}

// Frames on every kind of closed stream. What a client had in flight when the
// server reset its stream is ignored, DATA up to the window the stream had
// (still counted for the connection); a stream the client ended itself or
// reset takes no more DATA or HEADERS (STREAM_CLOSED). WINDOW_UPDATE,
// RST_STREAM and PRIORITY may cross our END_STREAM or RST_STREAM: ignored.
TEST_F(H2ConnTest, FramesOnClosedStreams)
{
    enum Kind { REFUSED_BODY, MALFORMED, RESET_BY_CLIENT, ENDED_BY_BOTH };
    const HeaderList post = {{":method", "POST"}, {":scheme", "https"}, {":path", "/"}};
    HeaderList big = post;
    big.emplace_back("content-length", "100000");
    HeaderList malformed = post;
    malformed.emplace_back("content-length", "1x");
    const std::string data = MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, "x");
    const std::string trailers = MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block({{"x-t", "1"}}));
    const std::string update = MakeFrame(HRLN_H2_FRAME_WINDOW_UPDATE, 0, 1, U32(100));
    const std::string reset = MakeFrame(HRLN_H2_FRAME_RST_STREAM, 0, 1, U32(HRLN_H2_CANCEL));
    const std::string priority = MakeFrame(HRLN_H2_FRAME_PRIORITY, 0, 1, U32(0) + "\x10");
    std::string ones;
    for (int i = 0; i < 1000; ++i) {
        ones += data;
    }
    const std::string full = MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, std::string(16384, 'x'));
    const struct {
        const char* strName;
        Kind kind;
        std::string frames;
        int64_t nGoAway;  // -1: the connection goes on
    } cases[] = {
        {"reset by us: DATA, trailers, the rest", REFUSED_BODY, data + trailers + update + reset + priority, -1},
        {"reset by us: a thousand DATA frames", REFUSED_BODY, ones, -1},
        {"reset by us: DATA up to its window", REFUSED_BODY, full + full + full + MakeFrame(HRLN_H2_FRAME_DATA, 1, 1, std::string(16383, 'x')), -1},
        {"reset by us: DATA beyond its window", REFUSED_BODY, full + full + full + full, HRLN_H2_FLOW_CONTROL_ERROR},
        {"reset by us: nothing after its END_STREAM", REFUSED_BODY, MakeFrame(HRLN_H2_FRAME_DATA, 1, 1, "x") + data, HRLN_H2_STREAM_CLOSED},
        {"reset by us: nothing after its own RST_STREAM", REFUSED_BODY, reset + data, HRLN_H2_STREAM_CLOSED},
        {"malformed head: DATA, trailers", MALFORMED, data + trailers, -1},
        {"reset by the client: DATA", RESET_BY_CLIENT, data, HRLN_H2_STREAM_CLOSED},
        {"reset by the client: HEADERS", RESET_BY_CLIENT, trailers, HRLN_H2_STREAM_CLOSED},
        {"reset by the client: the rest", RESET_BY_CLIENT, update + reset + priority, -1},
        {"ended by both: DATA", ENDED_BY_BOTH, data, HRLN_H2_STREAM_CLOSED},
        {"ended by both: HEADERS", ENDED_BY_BOTH, trailers, HRLN_H2_STREAM_CLOSED},
        {"ended by both: the rest", ENDED_BY_BOTH, update + reset + priority, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strName);
        Peer& peer = NewPeer();
        Open(peer);
        peer.bReadBodies = false;
        const HeaderList& head = c.kind == REFUSED_BODY ? big : c.kind == MALFORMED ? malformed : c.kind == ENDED_BY_BOTH ? GET : post;
        Deliver(peer, MakeFrame(HRLN_H2_FRAME_HEADERS, c.kind == ENDED_BY_BOTH ? 5 : 4, 1, Block(head)));
        if (c.kind == REFUSED_BODY || c.kind == ENDED_BY_BOTH) {
            HRLN_H2_Stream* p = peer.streams[1];
            ASSERT_NE(p, nullptr);
            HRLN_H2_SendHeaders(p, 413, 0, nullptr, nullptr, true);
            HRLN_H2_FreeStream(&p);
            peer.streams.clear();
        } else if (c.kind == RESET_BY_CLIENT) {
            Deliver(peer, reset);
        }
        EXPECT_EQ(HRLN_H2_StreamsInUse(), 0u);
        Written(peer);
        Deliver(peer, c.frames);
        Deliver(peer, MakeFrame(HRLN_H2_FRAME_PING, 0, 0, "12345678"));
        const std::vector<Frame> frames = Written(peer);
        EXPECT_EQ(GoAwayCode(frames), c.nGoAway);
        EXPECT_EQ(peer.bClosed, c.nGoAway != -1);
        for (const Frame& frame : frames) {
            EXPECT_NE(frame.unType, HRLN_H2_FRAME_RST_STREAM);
        }
        if (c.nGoAway == -1) {
            ASSERT_FALSE(frames.empty());
            EXPECT_EQ(frames.back().unType, HRLN_H2_FRAME_PING);
        }
        HRLN_H2_DeleteConnection(&m_conns[&peer]);
    }
}

// The token bucket: a burst, then the rate; time left over from whole tokens
// counts on; the tick may wrap.
TEST(H2Budget, BurstThenRate)
{
    const struct {
        const char* strName;
        uint32_t unStart;
        std::vector<std::pair<uint32_t, bool>> spends;  // (ms after the start, granted)
    } cases[] = {
        {"burst of 3, then nothing", 1000, {{0, true}, {0, true}, {0, true}, {0, false}, {499, false}}},
        {"a token every 500 ms", 1000, {{0, true}, {0, true}, {0, true}, {500, true}, {500, false}, {1000, true}, {1000, false}}},
        {"fractions add up", 1000, {{0, true}, {0, true}, {0, true}, {300, false}, {600, true}, {900, false}, {1000, true}}},
        {"refill stops at the burst", 1000, {{100000, true}, {100000, true}, {100000, true}, {100000, false}}},
        {"across the wrap of the tick", 0xFFFFFF00u, {{0, true}, {0, true}, {0, true}, {0, false}, {600, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strName);
        HRLN_Budget budget = HRLN_NewBudget(3, 2, c.unStart);
        for (const auto& [unAfter, bGranted] : c.spends) {
            EXPECT_EQ(HRLN_Spend(&budget, c.unStart + unAfter), bGranted) << unAfter;
        }
    }
}

// Floods of cheap frames end the connection: streams opened and reset at
// once, and empty frames of each kind.
TEST_F(H2ConnTest, FloodsEndTheConnection)
{
    // Well beyond the burst: the tokens the rate adds while a slow machine
    // reads the frames do not make up the difference.
    std::string resets;
    std::string burst;
    std::string malformed;  // each stream reset by us for its content-length
    const HeaderList badLength = {{":method", "GET"}, {":scheme", "https"}, {":path", "/"}, {"content-length", "1x"}};
    for (uint32_t i = 0; i < HRLN_H2_RESET_BURST + 100; ++i) {
        resets += MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1 + 2 * i, Block(GET)) + MakeFrame(HRLN_H2_FRAME_RST_STREAM, 0, 1 + 2 * i, U32(HRLN_H2_CANCEL));
        malformed += MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1 + 2 * i, Block(badLength));
        if (i + 1 == HRLN_H2_RESET_BURST) {
            burst = resets;
        }
    }
    const auto repeated = [](const std::string& a_frame, uint32_t a_unTimes) {
        std::string frames;
        for (uint32_t i = 0; i < a_unTimes; ++i) {
            frames += a_frame;
        }
        return frames;
    };
    const HeaderList post = {{":method", "POST"}, {":scheme", "https"}, {":path", "/"}};
    const struct {
        const char* strName;
        std::string frames;
        int64_t nGoAway;
    } cases[] = {
        {"resets up to the burst", burst, -1},
        {"resets beyond the burst", resets, HRLN_H2_ENHANCE_YOUR_CALM},
        {"malformed requests beyond the reset burst", malformed, HRLN_H2_ENHANCE_YOUR_CALM},
        {"empty CONTINUATION", MakeFrame(HRLN_H2_FRAME_HEADERS, 1, 1, Block(GET)) + repeated(MakeFrame(HRLN_H2_FRAME_CONTINUATION, 0, 1, ""), 200),
         HRLN_H2_ENHANCE_YOUR_CALM},
        {"one empty HEADERS, then its CONTINUATION", MakeFrame(HRLN_H2_FRAME_HEADERS, 0, 1, "") + MakeFrame(HRLN_H2_FRAME_CONTINUATION, 4, 1, Block(GET)),
         -1},
        {"empty DATA", MakeFrame(HRLN_H2_FRAME_HEADERS, 4, 1, Block(post)) + repeated(MakeFrame(HRLN_H2_FRAME_DATA, 0, 1, ""), 200),
         HRLN_H2_ENHANCE_YOUR_CALM},
        {"empty DATA with END_STREAM is the body's end", MakeFrame(HRLN_H2_FRAME_HEADERS, 4, 1, Block(post)) + MakeFrame(HRLN_H2_FRAME_DATA, 1, 1, ""), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strName);
        Peer& peer = NewPeer();
        Open(peer);
        Written(peer);
        for (size_t unAt = 0; unAt < c.frames.size() && !peer.bClosed; unAt += 4096) {
            Deliver(peer, c.frames.substr(unAt, 4096));
        }
        EXPECT_EQ(GoAwayCode(Written(peer)), c.nGoAway);
        EXPECT_EQ(peer.bClosed, c.nGoAway != -1);
        for (auto& [sid, pStream] : std::map<uint32_t, HRLN_H2_Stream*>(peer.streams)) {
            HRLN_H2_Stream* p = pStream;
            HRLN_H2_FreeStream(&p);
        }
        HRLN_H2_DeleteConnection(&m_conns[&peer]);
    }
}

// Every frame a client could repeat at no cost of its own has a budget: up to
// its burst the connection goes on, well beyond it it ends.
TEST_F(H2ConnTest, ControlFrameFloodsEndTheConnection)
{
    const HeaderList post = {{":method", "POST"}, {":scheme", "https"}, {":path", "/"}};
    const struct {
        const char* strName;
        HRLN_H2_BudgetKind kind;
        std::string before;
        std::string frame;
    } cases[] = {
        {"SETTINGS", HRLN_H2_BUDGET_SETTINGS, "", MakeFrame(HRLN_H2_FRAME_SETTINGS, 0, 0, Setting(4, 65535))},
        {"PING", HRLN_H2_BUDGET_PINGS, "", MakeFrame(HRLN_H2_FRAME_PING, 0, 0, "12345678")},
        {"WINDOW_UPDATE on the connection", HRLN_H2_BUDGET_WINDOW_UPDATES, "", MakeFrame(HRLN_H2_FRAME_WINDOW_UPDATE, 0, 0, U32(1))},
        {"WINDOW_UPDATE on a stream", HRLN_H2_BUDGET_WINDOW_UPDATES, MakeFrame(HRLN_H2_FRAME_HEADERS, 4, 1, Block(post)),
         MakeFrame(HRLN_H2_FRAME_WINDOW_UPDATE, 0, 1, U32(1))},
        {"PRIORITY", HRLN_H2_BUDGET_PRIORITIES, "", MakeFrame(HRLN_H2_FRAME_PRIORITY, 0, 3, U32(0) + "\x10")},
        {"unknown type", HRLN_H2_BUDGET_IGNORED, "", MakeFrame(0x63, 0, 0, "x")},
        {"PING ACK", HRLN_H2_BUDGET_IGNORED, "", MakeFrame(HRLN_H2_FRAME_PING, 1, 0, "12345678")},
        // The first ACK answers our SETTINGS.
        {"SETTINGS ACK", HRLN_H2_BUDGET_IGNORED, MakeFrame(HRLN_H2_FRAME_SETTINGS, 1, 0, ""), MakeFrame(HRLN_H2_FRAME_SETTINGS, 1, 0, "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strName);
        Peer& peer = NewPeer();
        Open(peer);  // its SETTINGS spent one
        std::string frames = c.before;
        const uint32_t unBurst = HRLN_H2_g_aBudgetRules[c.kind].unBurst;
        for (uint32_t i = 0; i + 2 < unBurst; ++i) {
            frames += c.frame;
        }
        Deliver(peer, frames);
        EXPECT_FALSE(peer.bClosed);
        frames.clear();
        for (uint32_t i = 0; i < 100; ++i) {
            frames += c.frame;
        }
        Deliver(peer, frames);
        EXPECT_EQ(GoAwayCode(Written(peer)), HRLN_H2_ENHANCE_YOUR_CALM);
        EXPECT_TRUE(peer.bClosed);
        peer.streams.clear();
    }
}

// WINDOW_UPDATEs that give back what our DATA took are earned: a download in
// small windows sends far more of them than the burst.
TEST_F(H2ConnTest, WindowUpdatesForOurDataAreEarned)
{
    Peer& peer = NewPeer();
    Open(peer);
    Deliver(peer, MakeFrame(HRLN_H2_FRAME_HEADERS, 5, 1, Block(GET)));
    HRLN_H2_Stream* p = peer.streams[1];
    ASSERT_EQ(HRLN_H2_SendHeaders(p, 200, 0, nullptr, nullptr, false), 0x0000013Bu);
    const std::string chunk(100, 'x');
    for (uint32_t i = 0; i < 3 * HRLN_H2_g_aBudgetRules[HRLN_H2_BUDGET_WINDOW_UPDATES].unBurst; ++i) {
        uint32_t unSent = 0;
        ASSERT_EQ(HRLN_H2_SendData(p, chunk.data(), 100, false, &unSent), 0x0000013Bu);
        ASSERT_EQ(unSent, 100u);
        Deliver(peer, MakeFrame(HRLN_H2_FRAME_WINDOW_UPDATE, 0, 0, U32(100)) + MakeFrame(HRLN_H2_FRAME_WINDOW_UPDATE, 0, 1, U32(100)));
        ASSERT_FALSE(peer.bClosed) << i;
    }
    HRLN_H2_FreeStream(&p);
}

// Header blocks are bounded: CONTINUATION frames without end close the connection.
TEST_F(H2ConnTest, EndlessContinuationIsRefused)
{
    Peer& peer = NewPeer();
    Open(peer);
    std::string frames = MakeFrame(HRLN_H2_FRAME_HEADERS, 1, 1, Block(GET));
    for (int i = 0; i < 5; ++i) {
        frames += MakeFrame(HRLN_H2_FRAME_CONTINUATION, 0, 1, std::string(16000, 'a'));
    }
    Deliver(peer, frames);
    EXPECT_EQ(GoAwayCode(Written(peer)), 11);  // ENHANCE_YOUR_CALM
    EXPECT_TRUE(peer.bClosed);
    EXPECT_EQ(HRLN_H2_StreamsInUse(), 0u);
}

}  // namespace

/*
 * Tests the interface queries and the search for the default gateway on two levels. The route
 * parser gets hand-built datagrams: correct ones, ones with broken lengths and thousands of
 * randomly corrupted ones. The interface functions run against real kernel interfaces, a veth pair
 * inside a network namespace made for each test, which needs root. Those tests change links and
 * routes with the ip tool and expect the next query to show the new state, so the order of their
 * steps matters.
 */
#include "kvt_netif.h"

#include <gtest/gtest.h>

#include "kvt_log.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <linux/netlink.h>
#include <memory>
#include <random>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

const char *const kvt_program_name = "kvt_test";

namespace {

// Builds route-dump datagrams by hand, independent of the parser.
class Dump {
public:
    // A route message; attrs are (type, payload bytes).
    Dump &route(u8 family, u8 table, u8 dst_len, std::vector<std::pair<u16, std::vector<u8>>> attrs,
                u16 flags = NLM_F_MULTI)
    {
        // The message length is unknown until the attributes are in, so begin writes 0 and finish
        // fills it in.
        size_t start = begin(RTM_NEWROUTE, flags);
        rtmsg rt{};
        rt.rtm_family = family;
        rt.rtm_table = table;
        rt.rtm_dst_len = dst_len;
        put(&rt, sizeof rt);
        for (auto &[type, payload] : attrs) {
            // The attribute length covers header and payload but not the padding: a 4-byte address
            // gives 8. The padding is added separately so that the next attribute starts on a
            // 4-byte boundary.
            rtattr rta{static_cast<u16>(RTA_LENGTH(payload.size())), type};
            put(&rta, sizeof rta);
            put(payload.data(), payload.size());
            pad();
        }
        finish(start);
        return *this;
    }
    Dump &done()
    {
        // The end marker carries an int status as its payload, 0 for success.
        size_t start = begin(NLMSG_DONE, NLM_F_MULTI);
        int zero = 0;
        put(&zero, sizeof zero);
        finish(start);
        return *this;
    }
    Dump &error()
    {
        size_t start = begin(NLMSG_ERROR, 0);
        nlmsgerr e{};
        // Netlink carries errno values negated; a 0 here would be an acknowledgement, not an
        // error.
        e.error = -EINVAL;
        put(&e, sizeof e);
        finish(start);
        return *this;
    }
    // Direct access for corrupting lengths.
    std::vector<u32> &words() { return data_; }
    // The bytes in use, which is less than the storage, since put keeps a spare word.
    size_t size() const { return bytes_; }
    const void *data() const { return data_.data(); }
    // Takes a byte offset. At offset 0 on a little-endian machine it changes the low half of the
    // 32-bit message length.
    void set_u16(size_t off, u16 v) { memcpy(reinterpret_cast<u8 *>(data_.data()) + off, &v, 2); }

private:
    size_t begin(u16 type, u16 flags)
    {
        // An offset and not a pointer, because put may move the storage before finish uses it.
        size_t start = bytes_;
        nlmsghdr h{0, type, flags, 0, 0};
        put(&h, sizeof h);
        return start;
    }
    void finish(size_t start)
    {
        // Taken before pad runs, since the message length does not include the padding behind the
        // last attribute.
        u32 len = static_cast<u32>(bytes_ - start);
        memcpy(reinterpret_cast<u8 *>(data_.data()) + start, &len, 4);
        pad();
    }
    void put(const void *p, size_t n)
    {
        // Rounds up to whole words and adds one, so 28 bytes give 8 words. The u32 elements
        // provide the 4-byte alignment that netlink headers need.
        data_.resize((bytes_ + n + 3) / 4 + 1);
        memcpy(reinterpret_cast<u8 *>(data_.data()) + bytes_, p, n);
        bytes_ += n;
    }
    void pad()
    {
        static const u8 zeros[4] = {};
        // Adds at most three zero bytes, and none if the end is already aligned.
        put(zeros, NLMSG_ALIGN(bytes_) - bytes_);
    }
    std::vector<u32> data_ = std::vector<u32>(1);
    size_t bytes_ = 0;
};

// Turns an address value into the four payload bytes of a route attribute, in network order:
// 0x0A000001 becomes 10, 0, 0, 1.
std::vector<u8> ip(u32 a)
{
    u32 n = htonl(a);
    return {reinterpret_cast<u8 *>(&n), reinterpret_cast<u8 *>(&n) + 4};
}

constexpr u32 gw_addr = 0x0A000001;

TEST(KvtNetlink, ScanFindsTheFirstMainTableDefaultRoute)
{
    // Each of the first four routes misses at least one condition. The fifth is the match, and the
    // sixth, another default route, shows that the first one wins.
    Dump d;
    d.route(AF_INET, RT_TABLE_MAIN, 8, {{RTA_DST, ip(0x0A000000)}, {RTA_OIF, {2, 0, 0, 0}}})
        .route(AF_INET, RT_TABLE_LOCAL, 0, {{RTA_GATEWAY, ip(0x01010101)}}) // other table
        .route(AF_INET6, RT_TABLE_MAIN, 0, {})                              // other family
        .route(AF_INET, RT_TABLE_MAIN, 8, {{RTA_GATEWAY, ip(0x02020202)}})   // 0.0.0.0/8 is no default
        .route(AF_INET, RT_TABLE_MAIN, 0, {{RTA_GATEWAY, ip(gw_addr)}, {RTA_PREFSRC, ip(0x0A000002)}})
        .route(AF_INET, RT_TABLE_MAIN, 0, {{RTA_GATEWAY, ip(0x03030303)}});
    u32 gw = 0;
    EXPECT_EQ(kvt_netlink_scan_routes(d.data(), d.size(), &gw), KVT_NL_FOUND);
    EXPECT_EQ(gw, gw_addr);
}

TEST(KvtNetlink, ScanEndsAtDoneOrASinglePart)
{
    // None of the four scans below finds a route, so gw must still be 7 at the end.
    u32 gw = 7;
    Dump multi;
    multi.route(AF_INET, RT_TABLE_MAIN, 24, {{RTA_DST, ip(0x0A000000)}});
    // The message is flagged as part of a series and no end marker follows, so the caller has to
    // receive another datagram.
    EXPECT_EQ(kvt_netlink_scan_routes(multi.data(), multi.size(), &gw), KVT_NL_MORE);
    Dump end;
    end.done().route(AF_INET, RT_TABLE_MAIN, 0, {{RTA_GATEWAY, ip(gw_addr)}}); // nothing after DONE counts
    EXPECT_EQ(kvt_netlink_scan_routes(end.data(), end.size(), &gw), KVT_NL_END);
    Dump single;
    // Without NLM_F_MULTI the message is the entire answer, so the scan ends although no end
    // marker follows.
    single.route(AF_INET, RT_TABLE_MAIN, 24, {}, 0);
    EXPECT_EQ(kvt_netlink_scan_routes(single.data(), single.size(), &gw), KVT_NL_END);
    Dump err;
    err.error();
    EXPECT_EQ(kvt_netlink_scan_routes(err.data(), err.size(), &gw), KVT_NL_ERROR);
    EXPECT_EQ(gw, 7u);
}

// Every length in the datagram is checked before it is used: none of these
// reads past the buffer (the sanitizer build watches) or loops forever.
TEST(KvtNetlink, MalformedLengthsAreRejected)
{
    // The message header takes 16 bytes and rtmsg 12, so the length field of the first attribute
    // is at offset 28.
    const size_t hdr = sizeof(nlmsghdr), rta0 = hdr + sizeof(rtmsg);
    struct Case {
        const char *what;
        size_t offset; // u16 to overwrite (0xFFFF: truncate the datagram instead)
        u16 value;
        size_t truncate;
    };
    // The intact datagram has 36 bytes, so lengths of 200 and 400 point past its end. An attribute
    // length below 4 does not even cover its own header, and 0 would never move the scan forward.
    // Length 6 leaves a gateway of 2 bytes where 4 are needed.
    const Case cases[] = {
        {"attribute length 0", rta0, 0, 0},
        {"attribute length 3", rta0, 3, 0},
        {"attribute past the message", rta0, 200, 0},
        {"gateway of 2 bytes", rta0, 6, 0},
        {"message length below its header", 0, 8, 0},
        {"message length past the datagram", 0, 400, 0},
        {"datagram cut in the header", 0xFFFF, 0, 10},
        {"datagram cut in the attributes", 0xFFFF, 0, rta0 + 6},
    };
    for (const Case &c : cases) {
        Dump d;
        d.route(AF_INET, RT_TABLE_MAIN, 0, {{RTA_GATEWAY, ip(gw_addr)}});
        size_t len = d.size();
        if (c.offset == 0xFFFF)
            len = c.truncate;
        else
            d.set_u16(c.offset, c.value);
        // A copy of exactly len bytes, so that any over-read is caught.
        auto exact = std::make_unique<u8[]>(len);
        memcpy(exact.get(), d.data(), len);
        u32 gw = 0;
        EXPECT_EQ(kvt_netlink_scan_routes(exact.get(), len, &gw), KVT_NL_ERROR) << c.what;
        // A rejected datagram must not leave a half-read gateway behind.
        EXPECT_EQ(gw, 0u) << c.what;
    }
}

// Random corruption of a valid dump, each datagram in a buffer of exactly its
// size: the sanitizer build catches any read outside it, and every result is
// one of the four answers.
TEST(KvtNetlink, CorruptedDumpsStayInsideTheDatagram)
{
    Dump d;
    d.route(AF_INET, RT_TABLE_MAIN, 8, {{RTA_DST, ip(0x0A000000)}, {RTA_OIF, {2, 0, 0, 0}}})
        .route(AF_INET, RT_TABLE_MAIN, 0, {{RTA_GATEWAY, ip(gw_addr)}, {RTA_PREFSRC, ip(0x0A000002)}})
        .done();
    const auto *base = static_cast<const u8 *>(d.data());
    // The fixed seed makes each run use the same datagrams, so a failing round can be repeated.
    std::mt19937 rng(1588);
    for (int round = 0; round < 20000; ++round) {
        std::vector<u8> bytes(base, base + d.size());
        // Replaces one to four bytes with random values; a new value may equal the old one.
        for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips)
            bytes[rng() % bytes.size()] = static_cast<u8>(rng());
        // About one round in three also cuts the datagram, to a length between 0 and its full
        // size.
        const size_t len = rng() % 3 == 0 ? rng() % (bytes.size() + 1) : bytes.size();
        auto exact = std::make_unique<u8[]>(len); // heap blocks are aligned for the headers
        memcpy(exact.get(), bytes.data(), len);
        u32 gw = 0;
        int rc = kvt_netlink_scan_routes(exact.get(), len, &gw);
        ASSERT_TRUE(rc == KVT_NL_FOUND || rc == KVT_NL_MORE || rc == KVT_NL_END || rc == KVT_NL_ERROR);
    }
}

TEST(KvtNetif, LongNamesAreRefusedBeforeAnySocket)
{
    struct ifreq ifr{};
    // IFNAMSIZ is 16 including the terminator, so 15 characters are the longest possible name. A
    // longer one is refused instead of being cut, as a cut name could match another interface.
    EXPECT_EQ(kvt_netif_ioctl("abcdefghijklmnop", SIOCGIFINDEX, &ifr), -2); // 16 characters
    u32 addr = 5;
    EXPECT_EQ(kvt_netif_get_ip4_addr("abcdefghijklmnop", &addr), -2);
    // The output is cleared even if the name is refused.
    EXPECT_EQ(addr, 0u);
    EXPECT_EQ(kvt_netif_get_link_state("abcdefghijklmnop"), -2);
}

// The rest runs in a private network namespace of its own thread: the
// interfaces and routes exist only there and vanish with the thread.
class KvtNetifNs : public testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also skips the test body.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root for a network namespace";
    }

    // unshare changes the namespace of the calling thread alone, and processes started from that
    // thread inherit it, so sh acts on the same interfaces as body. The join keeps the captured
    // references valid until body has finished.
    template <class Body>
    void in_namespace(Body body)
    {
        std::thread t([&] {
            if (unshare(CLONE_NEWNET) != 0) {
                ADD_FAILURE() << "unshare: " << strerror(errno);
                // Without this return, the commands below would change the network of the machine
                // itself.
                return;
            }
            ASSERT_EQ(sh("ip link add veth0 type veth peer name veth1 && ip addr add 10.0.0.2/8 brd + dev veth0 "
                         "&& ip link set veth0 up && ip link set lo up"),
                      0);
            body();
        });
        t.join();
    }
    static int sh(const std::string &cmd) { return std::system((cmd + " > /dev/null 2>&1").c_str()); }
    // Polls up to 100 times at 20 ms intervals, about two seconds, because a carrier change can
    // lag behind the command. It returns the last state seen, so a timeout fails in the caller's
    // comparison.
    static int wait_link(const char *name, int want)
    {
        int state = -9;
        for (int i = 0; i < 100 && (state = kvt_netif_get_link_state(name)) != want; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return state;
    }
};

TEST_F(KvtNetifNs, AddressesAndLink)
{
    in_namespace([] {
        // Preset to 1, so that results of 0 have to be written by the call.
        u32 a = 1, m = 1, b = 1;
        EXPECT_EQ(kvt_netif_get_ip4_addr("veth0", &a), 0);
        EXPECT_EQ(kvt_netif_get_ip4_netmask("veth0", &m), 0);
        EXPECT_EQ(kvt_netif_get_ip4_broadcast("veth0", &b), 0);
        EXPECT_EQ(a, 0x0A000002u);
        EXPECT_EQ(m, 0xFF000000u);
        EXPECT_EQ(b, 0x0AFFFFFFu);
        char text[16];
        EXPECT_EQ(kvt_netif_get_ip4_broadcast_str("veth0", text, sizeof text), 0);
        EXPECT_STREQ(text, "10.255.255.255");
        // -5 means the interface exists but has no address, -4 below that there is no such
        // interface. The text is filled in either way here, as 0.0.0.0.
        EXPECT_EQ(kvt_netif_get_ip4_addr_str("veth1", text, sizeof text), -5); // no address
        EXPECT_STREQ(text, "0.0.0.0");
        EXPECT_EQ(kvt_netif_get_ip4_netmask("nosuch0", &m), -4);
        EXPECT_EQ(m, 0u);

        int index = 0;
        EXPECT_EQ(kvt_netif_get_index("lo", &index), 0);
        // The loopback device is the first one in a new namespace, hence index 1.
        EXPECT_EQ(index, 1);
        EXPECT_EQ(kvt_netif_get_index("nosuch0", &index), -4);
        EXPECT_EQ(index, -1);
        u8 mac[6];
        EXPECT_EQ(kvt_netif_get_valid_mac("veth0", mac), 0);
        EXPECT_EQ(mac[0] & 1, 0); // a unicast address
        // The loopback device has an all-zero hardware address, which this variant refuses.
        EXPECT_EQ(kvt_netif_get_valid_mac("lo", mac), -5);
        EXPECT_EQ(kvt_netif_get_mac("nosuch0", mac), -4);

        // The peer end decides the carrier.
        EXPECT_EQ(wait_link("veth0", 0), 0);
        ASSERT_EQ(sh("ip link set veth1 up"), 0);
        EXPECT_EQ(wait_link("veth0", 1), 1);
        ASSERT_EQ(sh("ip link set veth1 down"), 0);
        EXPECT_EQ(wait_link("veth0", 0), 0);
        EXPECT_EQ(kvt_netif_get_link_state("nosuch0"), -4);

        IP4_SETTINGS ip4;
        // Fills the structure with a pattern, so a member the call does not set cannot pass for 0.
        memset(&ip4, 0xAA, sizeof ip4);
        EXPECT_EQ(kvt_netif_get_ip4_settings("veth0", &ip4), 0); // no default route is no failure
        EXPECT_EQ(ip4.ip_addr, 0x0A000002u);
        EXPECT_EQ(ip4.netmask, 0xFF000000u);
        EXPECT_EQ(ip4.broad_addr, 0x0AFFFFFFu);
        EXPECT_EQ(ip4.gateway, 0u);
        EXPECT_EQ(ip4.flags, 0); // carrier off
        EXPECT_EQ(ip4.vlan_cfg, 0);
        ASSERT_EQ(sh("ip link set veth1 up && ip route add default via 10.0.0.1"), 0);
        // The settings query reports the link state of the moment, so the carrier has to be there
        // first.
        EXPECT_EQ(wait_link("veth0", 1), 1);
        EXPECT_EQ(kvt_netif_get_ip4_settings("veth0", &ip4), 0);
        EXPECT_EQ(ip4.gateway, 0x0A000001u);
        EXPECT_EQ(ip4.flags, IP4_MSK_LINK);
        EXPECT_EQ(kvt_netif_get_ip4_settings("veth1", &ip4), 0); // up, no address
        EXPECT_EQ(ip4.ip_addr, 0u);
        // The gateway belongs to the namespace and not to the interface asked about: the route
        // leaves through veth0, yet veth1 reports it too.
        EXPECT_EQ(ip4.gateway, 0x0A000001u);
        // Even when the call fails, the structure is filled in, with address 0 and the link flag.
        EXPECT_EQ(kvt_netif_get_ip4_settings("nosuch0", &ip4), -1);
        EXPECT_EQ(ip4.ip_addr, 0u);
        EXPECT_EQ(ip4.flags, IP4_MSK_LINK); // a failed link query counts as up
    });
}

TEST_F(KvtNetifNs, DefaultGateway)
{
    in_namespace([] {
        u32 gw = 1;
        EXPECT_EQ(kvt_netif_get_default_gateway(&gw), -5); // only 10.0.0.0/8
        EXPECT_EQ(gw, 0u);
        ASSERT_EQ(sh("ip route add default via 10.0.0.1"), 0);
        EXPECT_EQ(kvt_netif_get_default_gateway(&gw), 0);
        EXPECT_EQ(gw, 0x0A000001u);
        ASSERT_EQ(sh("ip route del default"), 0);
        // The table is read afresh on each call, so the deleted route must not show up again.
        EXPECT_EQ(kvt_netif_get_default_gateway(&gw), -5);
        EXPECT_EQ(gw, 0u);
    });
}

// The dump of a large routing table spans many datagrams; table 100 comes
// before the main table in it, so the default route arrives well past 8 KiB.
TEST_F(KvtNetifNs, GatewayFoundBehindALargeTable)
{
    in_namespace([] {
        std::string batch;
        for (int i = 0; i < 1500; ++i)
            batch += "route add 10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) +
                     "/32 via 10.0.0.1 table 100\n";
        for (int i = 0; i < 1500; ++i)
            batch += "route add 10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) +
                     "/32 via 10.0.0.1\n";
        // One ip process reads all 3000 commands from its input, which avoids starting a shell for
        // each route.
        FILE *ipb = popen("ip -batch - > /dev/null 2>&1", "w");
        ASSERT_NE(ipb, nullptr);
        fputs(batch.c_str(), ipb);
        // pclose waits for ip to finish and returns its status, so the routes are in place before
        // the first query.
        ASSERT_EQ(pclose(ipb), 0);
        u32 gw = 1;
        // With no default route present, the search has to go through the complete dump before it
        // can answer -5.
        EXPECT_EQ(kvt_netif_get_default_gateway(&gw), -5);
        EXPECT_EQ(gw, 0u);
        ASSERT_EQ(sh("ip route add default via 10.0.0.3"), 0);
        EXPECT_EQ(kvt_netif_get_default_gateway(&gw), 0);
        EXPECT_EQ(gw, 0x0A000003u);
    });
}

} // namespace

// A slave-only port on 10-ms ticks, fed by a unicast master whose frames are
// built by port_scenario_frames.py (Python struct, not our codecs), with
// scripted time stamps:
//
//   Sync k:      t1 = 1000 + k s (in its Follow_Up), t2 = t1 + 12650 ns,
//                corrections 100 ns (Sync) and 50 ns (Follow_Up);
//   Delay_Req n: t3 = 1000 + n s + 0.5 s, answered with t4 = t3 + 7530 ns
//                and a correction of 30 ns.
//
// By hand: master to slave = 12650 - 150 = 12500 ns; mean path delay =
// (7530 - 30 + 12500) / 2 = 10000 ns; offset from master = 12500 - 10000 =
// 2500 ns.
#include "kvt_log.h"
#include "port_fixture.h"
#include "ptp2_wire.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>

const char *const kvt_program_name = "kvt_test";

namespace {

constexpr i64 NS = 65536;
constexpr int ROUNDS = 30;
constexpr int TICKS_PER_SECOND = 100;

struct Frames {
    std::map<int, std::vector<u8>> announce, sync, followUp, delayResp;
};

Frames loadFrames()
{
    std::string script = __FILE__;
    script = script.substr(0, script.find_last_of('/') + 1) + "port_scenario_frames.py";
    const std::string command = "python3 " + script + " " + std::to_string(ROUNDS);
    Frames frames;
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        return frames;
    }
    char line[512];
    while (fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::istringstream in(line);
        std::string name, hex;
        int seq = 0;
        in >> name >> seq >> hex;
        auto &table = name == "announce" ? frames.announce
                      : name == "sync"   ? frames.sync
                      : name == "follow_up" ? frames.followUp
                                            : frames.delayResp;
        table[seq] = fromHex(hex);
    }
    return frames;
}

class Scenario {
public:
    Scenario() : frames(loadFrames()) {}

    Frames frames;
    PortWorld w{true};
    std::vector<u8> states;
    size_t answered = 0; // frames of gSent already looked at
    int delayResponses = 0;

    void note()
    {
        if (states.empty() || states.back() != w.state()) {
            states.push_back(w.state());
        }
    }

    // Answers each Delay_Req the port sent since the last look.
    void answerDelayRequests()
    {
        for (; answered < gSent.size(); ++answered) {
            const SentFrame &f = gSent[answered];
            if (f.messageType != PTP2_MESSAGETYPE_DELAY_REQ) {
                continue;
            }
            const u16 seq = PTP2_Wire_sequenceId(f.bytes.data());
            ASSERT_TRUE(frames.delayResp.count(seq)) << seq;
            pushStamp(kOwnPort, seq, 1000 + seq, 500000000);
            w.receive(frames.delayResp[seq]);
            ++delayResponses;
        }
    }

    void round(int k)
    {
        w.receive(frames.announce[k]);
        note();
        pushStamp(masterIdentity(0x85), (u16)k, 1000 + k, 12650);
        w.receive(frames.sync[k]);
        w.receive(frames.followUp[k]);
        note();
        for (int t = 0; t < TICKS_PER_SECOND; ++t) {
            w.tick();
            note();
            answerDelayRequests();
        }
    }
};

TEST(PortScenario, SlaveOnlyPortLocksAndLetsGo)
{
    Scenario s;
    ASSERT_EQ(s.frames.announce.size(), (size_t)ROUNDS) << "port_scenario_frames.py did not run";
    s.note();
    EXPECT_EQ(s.w.state(), PTP2_STATE_INITIALIZING);
    s.w.linkUp();
    s.note();
    // The unicast grant for Delay_Resp sets the request interval: 2^0 s.
    PTP2_Port_T_setLogMinDelayReqInterval(s.w.port, 0);

    for (int k = 0; k < ROUNDS; ++k) {
        s.round(k);
    }
    EXPECT_EQ(s.states, (std::vector<u8>{PTP2_STATE_INITIALIZING, PTP2_STATE_LISTENING, PTP2_STATE_UNCALIBRATED,
                                         PTP2_STATE_SLAVE}));
    EXPECT_GT(s.delayResponses, 5);
    EXPECT_EQ(s.w.env.current_ds_.meanPathDelay, 10000 * NS);
    EXPECT_EQ(s.w.env.current_ds_.offsetFromMaster, 2500 * NS);
    // The master as parent, one step away, with its time properties.
    EXPECT_EQ(s.w.env.current_ds_.stepsRemoved, 1);
    EXPECT_EQ(s.w.env.parent_ds_.parentPortIdentity.port, 1);
    EXPECT_EQ(s.w.env.parent_ds_.grandmasterClockQuality.clockClass, 248);
    EXPECT_EQ(s.w.env.time_properties_.currentUtcOffset, 37);
    EXPECT_EQ(s.w.env.time_properties_.currentUtcOffsetValid, 1);
    EXPECT_EQ(s.w.env.time_properties_.timeTraceable, 1);
    EXPECT_EQ(s.w.env.time_properties_.timeSource, 0xA0);

    // The frames stop: the port listens again after the randomised receipt
    // timeout of 3 or 4 announce intervals (6 or 8 s) from the last Announce.
    const PTP2_Timer_T &receipt = s.w.timer(PTP2_TIMER_ANNOUNCE_RECEIPT);
    const int ticksSinceAnnounce = (int)(receipt.ticks_ - receipt.remaining_);
    int ticks = ticksSinceAnnounce;
    while (s.w.state() == PTP2_STATE_SLAVE && ticks < 20 * TICKS_PER_SECOND) {
        s.w.tick();
        ++ticks;
    }
    EXPECT_EQ(s.w.state(), PTP2_STATE_LISTENING);
    EXPECT_TRUE(ticks == 600 || ticks == 800) << ticks;
    EXPECT_EQ(s.w.port->parentAnnounce_.buffer_, nullptr);
    // Nothing brings it back without Announces.
    s.w.tick(20 * TICKS_PER_SECOND);
    EXPECT_EQ(s.w.state(), PTP2_STATE_LISTENING);
}

} // namespace

// Hooks: subscription before and after registration, call order, the end of
// a round, self-unsubscription during a raise, capacity and health information.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TestCore.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Packages/Hook/Hook.h"
#include "harlune/Packages/JSON/tool/JsonToolCore.h"

namespace {

// The service's own success code. It is not 0, although a subscriber may answer with a plain 0.
constexpr HRESULT32 HOOK_OK = 0x0000012A;

// One callback as it arrived. The data pointer is kept as it is, so a test can check that the hook
// passed on its address.
struct Event {
    int nId;
    uint32_t unReason;
    void* pvData;
};

// A subscriber: logs its calls and answers as told, optionally acting first.
struct Subscriber {
    int nId = 0;
    std::vector<Event>* pLog = nullptr;
    // Returned for every reason, not just for a raise. An error here can therefore refuse a
    // connection, and a "last entry" status can end a round.
    HRESULT32 unAnswer = 0;
    std::function<void()> onRaise;
    // Subscribe and Unsubscribe get the address of this field. Unsubscribe sets it to null, and
    // tests read that as "no longer subscribed".
    HRLN_HOOK_CALL_HANDLE pCall = nullptr;

    static HRESULT32 Callback(HRLN_HOOK_CALL_HANDLE, uint32_t a_unReason, void* a_pvCookie, void* a_pvData)
    {
        auto* self = static_cast<Subscriber*>(a_pvCookie);
        // Logged before acting, so a subscriber that removes itself or another still appears at
        // its own place in the order.
        self->pLog->push_back({self->nId, a_unReason, a_pvData});
        // Only a raise triggers the action. Connecting, unregistering and shutdown also come
        // through here and must not set it off.
        if (a_unReason == HRLN_HOOK_REASON_RAISED && self->onRaise) {
            self->onRaise();
        }
        return self->unAnswer;
    }
};

class HookTest : public ::testing::Test {
protected:
    // Subscribers outlive the core: its stop still calls them.
    std::vector<Event> m_log;
    // Sized once and not resized, because the service holds the addresses of these elements as
    // cookies and writes to their pCall fields.
    std::vector<Subscriber> m_subs = std::vector<Subscriber>(8);
    TestCore m_core;
    const HRLN_HOOK_IF* m_pHook = nullptr;

    void SetUp() override
    {
        MCB* pMCB = m_core.Mcb();
        // Registered first and then looked up: the lookup is by name and gives the table used by
        // the tests.
        ASSERT_FALSE(HRLN_IS_ERROR(pMCB->PreRegisterService("Hook", HRLN_HOOK_Initialize)));
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "Hook", &m_pHook)));
        for (size_t i = 0; i < m_subs.size(); ++i) {
            m_subs[i].nId = static_cast<int>(i);
            m_subs[i].pLog = &m_log;
        }
    }
    void TearDown() override { HRLN_Free(m_core.Mcb(), "Hook", &m_pHook); }

    // The service keeps the name by reference, so callers must pass one that outlives the hook;
    // string literals do.
    HRLN_HOOK_HANDLE Register(uint32_t a_unFacility, uint32_t a_unHook, const char* a_strName)
    {
        HRLN_HOOK_HANDLE pHook = nullptr;
        EXPECT_EQ(m_pHook->Register(a_unFacility, a_unHook, a_strName, "a test hook", &pHook), HOOK_OK);
        return pHook;
    }
    // The subscriber is its own cookie, which is how the static callback finds its log and its
    // answer.
    void Subscribe(int a_nId, uint32_t a_unFacility, uint32_t a_unHook)
    {
        Subscriber& sub = m_subs[static_cast<size_t>(a_nId)];
        EXPECT_EQ(m_pHook->Subscribe(a_unFacility, a_unHook, Subscriber::Callback, &sub, &sub.pCall), HOOK_OK);
    }
    // Leaves out connect, unregister and shutdown events, so a test can compare the order of a
    // round without clearing the log for each of them.
    std::vector<int> Raised()
    {
        std::vector<int> ids;
        for (const Event& event : m_log) {
            if (event.unReason == HRLN_HOOK_REASON_RAISED) {
                ids.push_back(event.nId);
            }
        }
        return ids;
    }
};

TEST_F(HookTest, SubscriptionWaitsForItsHook)
{
    // The hook does not exist yet. The subscription is accepted and waits in silence, and
    // registering the hook delivers the connect event.
    Subscribe(0, 5, 1);
    EXPECT_TRUE(m_log.empty());
    HRLN_HOOK_HANDLE pHook = Register(5, 1, "Late");
    ASSERT_EQ(m_log.size(), 1u);
    EXPECT_EQ(m_log[0].unReason, HRLN_HOOK_REASON_CONNECTED);
    int nData = 42;
    EXPECT_EQ(m_pHook->Call(pHook, &nData), HOOK_OK);
    ASSERT_EQ(m_log.size(), 2u);
    EXPECT_EQ(m_log[1].unReason, HRLN_HOOK_REASON_RAISED);
    EXPECT_EQ(m_log[1].pvData, &nData);

    // By name, before and after registration.
    Subscriber& byName = m_subs[1];
    EXPECT_EQ(m_pHook->SubscribeByName("Late", Subscriber::Callback, &byName, &byName.pCall), HOOK_OK);
    // "Late" exists at this point and is the start of this name. Subscriber 2 still stays out of
    // the raise below, so names are compared whole.
    EXPECT_EQ(m_pHook->SubscribeByName("Later", Subscriber::Callback, &m_subs[2], &m_subs[2].pCall), HOOK_OK);
    Register(5, 2, "Later");
    m_log.clear();
    m_pHook->Call(pHook, nullptr);
    EXPECT_EQ(Raised(), (std::vector<int>{0, 1}));
}

TEST_F(HookTest, SubscribersAreCalledInConnectionOrderUntilOneEndsTheRound)
{
    HRLN_HOOK_HANDLE pHook = Register(1, 5, "HttpDispatchedExtensions");
    // Subscribed as 2, 0, 1, so that the expected order can come neither from the ids nor from the
    // position in m_subs.
    Subscribe(2, 1, 5);
    Subscribe(0, 1, 5);
    Subscribe(1, 1, 5);
    m_pHook->Call(pHook, nullptr);
    EXPECT_EQ(Raised(), (std::vector<int>{2, 0, 1}));

    m_log.clear();
    m_subs[0].unAnswer = 0x604D0115;  // status "last entry" under another module
    // Subscriber 0 ends the round, so 1 is not called. The module part of its answer differs from
    // the hook service's own, which shows that the status alone decides. Ending a round is no
    // error for the caller.
    EXPECT_EQ(m_pHook->Call(pHook, nullptr), HOOK_OK);
    EXPECT_EQ(Raised(), (std::vector<int>{2, 0}));
}

// A subscriber that leaves during a raise must not make the ones behind it miss
// the raise: the last of them may be the access guard.
TEST_F(HookTest, UnsubscribingDuringARaiseSkipsOnlyTheRemovedSubscriber)
{
    struct Case {
        const char* name;
        int nActor;   // the subscriber that unsubscribes during the raise
        int nTarget;  // the one it removes
        std::vector<int> raisedNow;
        // The calls expected in the raise during which the removal happens, and then in the one
        // after it. A target that was already called still counts in the first list: when 1
        // removes 0, the first round is 0, 1, 2 and the next 1, 2.
        std::vector<int> raisedNext;
    };
    const Case cases[] = {
        {"itself", 0, 0, {0, 1, 2}, {1, 2}},
        {"the next one", 0, 1, {0, 2}, {0, 2}},
        {"an earlier one", 1, 0, {0, 1, 2}, {1, 2}},
        {"the last one itself", 2, 2, {0, 1, 2}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HRLN_HOOK_HANDLE pHook = Register(3, 3, "Round");
        for (int i = 0; i < 3; ++i) {
            // Clears what an earlier case may have left before this one sets a single actor.
            m_subs[static_cast<size_t>(i)].onRaise = nullptr;
            Subscribe(i, 3, 3);
        }
        Subscriber& target = m_subs[static_cast<size_t>(c.nTarget)];
        // The target is captured by reference, so its own pCall is cleared. The removal runs
        // inside Call, while the service is walking its subscribers.
        m_subs[static_cast<size_t>(c.nActor)].onRaise = [this, &target] {
            EXPECT_EQ(m_pHook->Unsubscribe(&target.pCall), HOOK_OK);
        };
        m_log.clear();
        m_pHook->Call(pHook, nullptr);
        EXPECT_EQ(Raised(), c.raisedNow);
        // The target's handle is null by now. Acting again in the second raise would unsubscribe a
        // null handle, which is an error.
        m_subs[static_cast<size_t>(c.nActor)].onRaise = nullptr;
        m_log.clear();
        m_pHook->Call(pHook, nullptr);
        EXPECT_EQ(Raised(), c.raisedNext);

        // Unregistering does not end the subscriptions, they go back to waiting. Without the loop
        // below they would connect to the next case's hook of the same numbers, and subscribers
        // would be called twice.
        EXPECT_EQ(m_pHook->Unregister(&pHook), HOOK_OK);
        for (int i = 0; i < 3; ++i) {
            if (m_subs[static_cast<size_t>(i)].pCall != nullptr) {
                m_pHook->Unsubscribe(&m_subs[static_cast<size_t>(i)].pCall);
            }
        }
    }
}

TEST_F(HookTest, UnregisteredHookReconnectsItsSubscribers)
{
    HRLN_HOOK_HANDLE pHook = Register(7, 1, "Again");
    Subscribe(1, 7, 1);
    // One subscription by number and one by name, since both kinds must survive the hook's
    // removal. Subscriber 1 comes first so that record order and id order differ.
    EXPECT_EQ(m_pHook->SubscribeByName("Again", Subscriber::Callback, &m_subs[0], &m_subs[0].pCall), HOOK_OK);
    m_log.clear();
    EXPECT_EQ(m_pHook->Unregister(&pHook), HOOK_OK);
    EXPECT_EQ(pHook, nullptr);
    ASSERT_EQ(m_log.size(), 2u);
    EXPECT_EQ(m_log[0].unReason, HRLN_HOOK_REASON_UNREGISTERED);
    EXPECT_EQ(m_log[1].unReason, HRLN_HOOK_REASON_UNREGISTERED);

    m_log.clear();
    // No new subscription is made: the waiting records alone reconnect both subscribers.
    pHook = Register(7, 1, "Again");
    ASSERT_EQ(m_log.size(), 2u);
    // Record order: subscriber 1 took the lower subscription record.
    EXPECT_EQ(m_log[0].nId, 1);
    EXPECT_EQ(m_log[1].nId, 0);
    EXPECT_EQ(m_log[0].unReason, HRLN_HOOK_REASON_CONNECTED);
    m_log.clear();
    m_pHook->Call(pHook, nullptr);
    EXPECT_EQ(Raised(), (std::vector<int>{1, 0}));
}

TEST_F(HookTest, ASubscriberRefusingTheConnectionUndoesTheRegistration)
{
    m_subs[0].unAnswer = 0xE6840000;
    // Must come before the registration, because the connect callback then runs inside Register,
    // where a refusal can still undo it.
    Subscribe(0, 8, 1);
    // A non-null start value, so that the null below shows that the failed call cleared the
    // output.
    HRLN_HOOK_HANDLE pHook = reinterpret_cast<HRLN_HOOK_HANDLE>(1);
    // The subscriber's code comes back unchanged, without the hook service's module number in its
    // low half.
    EXPECT_EQ(m_pHook->Register(8, 1, "Refused", "d", &pHook), 0xE6840000u);
    EXPECT_EQ(pHook, nullptr);
    m_subs[0].unAnswer = 0;
    // The same numbers and name are free again, so the refused attempt left no record. The
    // subscription survived as well and now accepts.
    EXPECT_NE(Register(8, 1, "Refused"), nullptr);
}

TEST_F(HookTest, RegistrationsAreUniqueByNumberAndByName)
{
    Register(1, 1, "HttpHeadersParsed");
    HRLN_HOOK_HANDLE pHook = nullptr;
    // The name alone clashes here, and in the next call the number pair alone: either is enough
    // for the "in use" answer. Facility 0 and a missing name are parameter errors instead.
    EXPECT_EQ(m_pHook->Register(2, 9, "HttpHeadersParsed", "d", &pHook), 0xE684012Au);
    EXPECT_EQ(m_pHook->Register(1, 1, "Other", "d", &pHook), 0xE684012Au);
    EXPECT_EQ(m_pHook->Register(0, 1, "Zero", "d", &pHook), 0xE683012Au);
    EXPECT_EQ(m_pHook->Register(1, 2, nullptr, "d", &pHook), 0xE683012Au);
}

TEST_F(HookTest, TablesHaveFixedCapacity)
{
    // Fills all but one place. With a capacity of 30, these are hooks 1 to 29, the next
    // registration takes the last place and the one after it fails.
    for (uint32_t i = 1; i < HRLN_HOOK_MAX_HOOKS; ++i) {
        std::string name = "hook" + std::to_string(i);
        HRLN_HOOK_HANDLE pHook = nullptr;
        // Names are held by reference: these literals outlive the test.
        static std::vector<std::string> s_names(HRLN_HOOK_MAX_HOOKS + 1);
        s_names[i] = name;
        EXPECT_EQ(m_pHook->Register(9, i, s_names[i].c_str(), "d", &pHook), HOOK_OK);
    }
    HRLN_HOOK_HANDLE pHook = nullptr;
    EXPECT_EQ(m_pHook->Register(9, 100, "thirtieth", "d", &pHook), HOOK_OK);
    EXPECT_EQ(m_pHook->Register(9, 101, "thirty-first", "d", &pHook), 0xE687012Au);

    // The service's own health subscription holds one of the 200 records.
    std::vector<HRLN_HOOK_CALL_HANDLE> calls(HRLN_HOOK_MAX_CALLS);
    uint32_t unTaken = 0;
    // The same callback and cookie are subscribed over and over, so duplicates are allowed. With
    // 200 records, 199 succeed and the failing attempt uses the last element of calls.
    while (m_pHook->Subscribe(9, 1, Subscriber::Callback, &m_subs[0], &calls[unTaken]) == HOOK_OK) {
        ++unTaken;
    }
    EXPECT_EQ(unTaken, HRLN_HOOK_MAX_CALLS - 1);
    HRLN_HOOK_CALL_HANDLE pCall = reinterpret_cast<HRLN_HOOK_CALL_HANDLE>(1);
    EXPECT_EQ(m_pHook->Subscribe(9, 1, Subscriber::Callback, &m_subs[0], &pCall), 0xE687012Au);
    EXPECT_EQ(pCall, nullptr);
    // One record given back is enough for the next subscription, so the limit is on records in
    // use, not on subscriptions ever made.
    EXPECT_EQ(m_pHook->Unsubscribe(&calls[0]), HOOK_OK);
    EXPECT_EQ(m_pHook->Subscribe(9, 1, Subscriber::Callback, &m_subs[0], &pCall), HOOK_OK);
}

TEST_F(HookTest, PendingSubscriptionIsFreedWithoutACallback)
{
    Subscribe(0, 4, 4);
    EXPECT_EQ(m_pHook->SubscribeByName("Nowhere", Subscriber::Callback, &m_subs[1], &m_subs[1].pCall), HOOK_OK);
    // Neither subscription met its hook, so there is no connection to end and the callback is not
    // told.
    EXPECT_EQ(m_pHook->Unsubscribe(&m_subs[0].pCall), HOOK_OK);
    EXPECT_EQ(m_pHook->Unsubscribe(&m_subs[1].pCall), HOOK_OK);
    EXPECT_TRUE(m_log.empty());
    EXPECT_EQ(m_subs[0].pCall, nullptr);
    EXPECT_EQ(m_pHook->Unsubscribe(&m_subs[0].pCall), 0xE683012Au) << "the handle was cleared";
}

TEST_F(HookTest, HandlesAreChecked)
{
    HRLN_HOOK_HANDLE pHook = Register(6, 6, "Checked");
    Subscribe(0, 6, 6);
    int nOutside = 0;
    EXPECT_EQ(m_pHook->Call(reinterpret_cast<HRLN_HOOK_HANDLE>(&nOutside), nullptr), 0xE683012Au);
    // Points into a real record but not at its start, so lying inside the table is not enough for
    // a handle to be accepted.
    EXPECT_EQ(m_pHook->Call(reinterpret_cast<HRLN_HOOK_HANDLE>(reinterpret_cast<char*>(pHook) + 4), nullptr),
              0xE683012Au);
    void* pvCookie = nullptr;
    EXPECT_EQ(m_pHook->GetCookie(m_subs[0].pCall, &pvCookie), HOOK_OK);
    EXPECT_EQ(pvCookie, &m_subs[0]);
    // Redirects the existing subscription: the callback stays the same, but the next raise is
    // logged under subscriber 1, although subscriber 0 still holds the handle.
    EXPECT_EQ(m_pHook->SetCookie(m_subs[0].pCall, &m_subs[1]), HOOK_OK);
    m_log.clear();
    m_pHook->Call(pHook, nullptr);
    EXPECT_EQ(Raised(), (std::vector<int>{1}));

    // Copied first, because Unsubscribe clears the field it is given. The copy still points at a
    // record, but one no longer in use, and so it is refused. The hook handle below is tested the
    // same way.
    HRLN_HOOK_CALL_HANDLE pStale = m_subs[0].pCall;
    m_pHook->Unsubscribe(&m_subs[0].pCall);
    EXPECT_EQ(m_pHook->GetCookie(pStale, &pvCookie), 0xE683012Au);
    HRLN_HOOK_HANDLE pGone = pHook;
    m_pHook->Unregister(&pHook);
    EXPECT_EQ(m_pHook->Call(pGone, nullptr), 0xE683012Au);
}

TEST_F(HookTest, StopTellsEverySubscriberAndRefusesNewOnes)
{
    Register(2, 2, "Stopping");
    Subscribe(0, 2, 2);
    Subscribe(1, 2, 2);
    m_log.clear();
    // In early shutdown the last reference given back stops the service.
    const HRLN_HOOK_IF* pTable = m_pHook;
    MCB* pMCB = m_core.Mcb();
    pMCB->unEarlyShutdown = 1;
    HRLN_Free(pMCB, "Hook", &m_pHook);
    ASSERT_EQ(m_log.size(), 2u);
    // A stop has its own reason, so a subscriber can tell it from a hook that was unregistered and
    // may come back.
    EXPECT_EQ(m_log[0].unReason, HRLN_HOOK_REASON_SHUTDOWN);
    EXPECT_EQ(m_log[1].unReason, HRLN_HOOK_REASON_SHUTDOWN);
    HRLN_HOOK_CALL_HANDLE pCall = nullptr;
    EXPECT_EQ(pTable->Subscribe(2, 2, Subscriber::Callback, &m_subs[2], &pCall), 0xE68B012Au);
    EXPECT_EQ(pTable->SubscribeByName("Stopping", Subscriber::Callback, &m_subs[2], &pCall), 0xE68B012Au);
}

// Derives from the real request, so the callbacks below can cast the pointer they are given back
// to this type and leave what they received in its extra fields.
struct FakeHealthRequest : HRLN_HEALTH_INFO_REQUEST {
    std::string section;
    std::string key;
    HRLN_JSON_WRITER* hWriter = nullptr;
};

// The answer is built with the JSON service's own writer.
TEST_F(HookTest, HealthInformationListsTheRegisteredHooks)
{
    MCB* pMCB = m_core.Mcb();
    ASSERT_FALSE(HRLN_IS_ERROR(JsonTool_RegisterServices(pMCB, true)));
    const HRLN_JSON_IF* pJson = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "HRLN_JSON", &pJson))) << m_core.TraceText();
    FakeHealthRequest request;
    request.pJson = pJson;
    request.NameSection = [](HRLN_HEALTH_INFO_REQUEST* a_p, const char* a_strSection, void*) -> HRESULT32 {
        static_cast<FakeHealthRequest*>(a_p)->section = a_strSection;
        return 0;
    };
    // The writer is kept and not read here. From then on the test holds it, and has to detach its
    // text and delete it.
    request.AddWriter = [](HRLN_HEALTH_INFO_REQUEST* a_p, const char* a_strKey, HRLN_JSON_WRITER* a_hWriter) -> HRESULT32 {
        static_cast<FakeHealthRequest*>(a_p)->key = a_strKey;
        static_cast<FakeHealthRequest*>(a_p)->hWriter = a_hWriter;
        return 0;
    };

    HRLN_HOOK_HANDLE pHealth = nullptr;
    // The service's own subscription waits for this hook. Once it is registered, the call below
    // makes the service answer about itself.
    ASSERT_EQ(m_pHook->Register(0x300, 1, "GetHealthInfo", "health of every package", &pHealth), HOOK_OK);
    // Quotes in the name and the description, to show that both are escaped in the JSON. It is
    // passed as a counted string, where the other tests pass plain C strings.
    const MSTR counted = MSTR_View("Counted \"hook\"");
    HRLN_HOOK_HANDLE pCounted = nullptr;
    ASSERT_EQ(m_pHook->Register(0x301, 2, &counted, &counted, &pCounted), HOOK_OK);
    EXPECT_EQ(m_pHook->Call(pHealth, &request), HOOK_OK);
    EXPECT_EQ(request.section, "Hook");
    EXPECT_EQ(request.key, "configuration");
    ASSERT_NE(request.hWriter, nullptr);
    MSTR* pmstrText = nullptr;
    ASSERT_EQ(pJson->Writer_DetachAndDelete(&request.hWriter, &pmstrText), 0x0000012Cu) << m_core.TraceText();
    // Hooks appear in the order of registration and numbers in decimal: facility 0x300 is written
    // as 768 and 0x301 as 769.
    EXPECT_EQ(std::string(pmstrText->strContent, pmstrText->unLength),
              "{\"availableHooks\":{\"GetHealthInfo\":{\"facility\":768,\"hook ID\":1,"
              "\"hook description\":\"health of every package\"},"
              "\"Counted \\\"hook\\\"\":{\"facility\":769,\"hook ID\":2,\"hook description\":\"Counted \\\"hook\\\"\"}}}");
    // The detached text belongs to the caller and goes back through the core's string functions.
    pMCB->pString->Free(&pmstrText);
    HRLN_Free(pMCB, "HRLN_JSON", &pJson);
}

}  // namespace

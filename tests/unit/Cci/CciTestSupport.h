// The command channel against the simulated drive: a runtime with a held
// clock, the drive ready (device state 800), and helpers that poll a command
// to its end as a client would.
#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/websrv2/src/CWebServerParamManager.h"
#include "app/websrv2/src/CWebsrvDeclare.h"
#include "backend/cci/src/CciInterpreter.h"
#include "host/inproc/SimInProcess.h"
#include "host/sim/SimCciEngine.h"
#include "host/tools/PdWriter.h"

// Time starts at tick 10000 and then moves only through advance(), which makes timeouts
// repeatable.
inline SimOptions heldClock()
{
    SimOptions options;
    options.bHoldClock = true;
    options.unTickStart = 10000;
    return options;
}

// sim has to be declared before engine, because members are initialised in declaration order and
// engine refers into sim's runtime. googletest builds a new fixture for each test, so a changed
// device state does not reach the next one.
struct CciFixture : ::testing::Test {
    SimInProcess sim{heldClock()};
    SimCciEngine& engine = sim.runtime().cci();

    void SetUp() override
    {
        sim.runtime().deviceState().smgState = 800;
        setDriveSide(CWebsrvDeclare::getInstance());
        CWebServerParamManager::getInstance().reloadDescriptions(PD_SIM_DRIVE_OBJECT);
    }

    void advance(uint32_t a_unMs) { sim.clock().advanceMs(a_unMs); }

    // Texts of a command: "sink", "source", "mode" (null: not given).
    struct Texts {
        CciArgText a[CCI_TEXT_COUNT];
        Texts(const char* a_t0 = nullptr, const char* a_t1 = nullptr, const char* a_t2 = nullptr)
        {
            const char* texts[] = {a_t0, a_t1, a_t2};
            // The position decides which text is meant, so a null skips its slot without moving
            // the others: Texts(nullptr, "x") fills only a[1].
            for (int i = 0; i < 3; ++i) {
                if (texts[i] != nullptr) {
                    a[i] = CciArgText{texts[i], static_cast<uint32_t>(std::strlen(texts[i]))};
                }
            }
        }
    };
    // The command only points to the texts and the data, so the Texts object and the vector must
    // live until the command has been run.
    static CciCommand command(uint32_t a_unOpcode, std::string_view a_uid, const Texts* a_pTexts = nullptr,
                              const std::vector<uint8_t>* a_pData = nullptr)
    {
        CciCommand c;
        c.unOpcode = a_unOpcode;
        c.uid = a_uid;
        c.pTexts = a_pTexts != nullptr ? a_pTexts->a : nullptr;
        if (a_pData != nullptr) {
            c.pData = a_pData->data();
            c.unDataLength = static_cast<uint32_t>(a_pData->size());
        }
        return c;
    }

    // Starts a command; its JSON answer.
    static std::string start(CciInterpreter& a_cci, const CciCommand& a_command, uint32_t* a_punResult = nullptr)
    {
        webstl::string response;
        const uint32_t r = a_cci.runCommand(a_command, &response, false);
        if (a_punResult != nullptr) {
            *a_punResult = r;
        }
        return std::string(response.begin(), response.end());
    }
    // Gives 0 for anything that is not a JSON object with a cmdHandler member. GetUint() needs
    // that member to be an unsigned number.
    static uint32_t handlerOf(const std::string& a_json)
    {
        rapidjson::Document d;
        d.Parse(a_json.c_str());
        return !d.HasParseError() && d.IsObject() && d.HasMember("cmdHandler") ? d["cmdHandler"].GetUint() : 0;
    }
    // Polls until the answer is no longer busy (the clock moves 50 ms a poll).
    std::string poll(CciInterpreter& a_cci, uint32_t a_unHandler, std::string_view a_uid)
    {
        std::string answer;
        // 100 polls of 50 ms limit the wait to 5000 ms of simulated time. If the command is still
        // busy then, the last busy answer is returned, so the caller has to check the result.
        for (int i = 0; i < 100; ++i) {
            webstl::string response;
            a_cci.getResponse(a_unHandler, response, a_uid, nullptr);
            answer.assign(response.begin(), response.end());
            // Busy is recognised by this exact text. The comma ties it to the whole number 0;
            // another spacing, or the member standing last in its object, would end the polling at
            // once.
            if (answer.find("\"cciResult\":0,") == std::string::npos) {
                break;
            }
            advance(50);
        }
        return answer;
    }
    // Runs the interpreter's cycles for a_unMs (one every 110 ms).
    void cycles(CciInterpreter& a_cci, uint32_t a_unMs)
    {
        // The clock moves before each update, and the time is rounded up to whole steps: 1000
        // gives 10 cycles and 1100 ms.
        for (uint32_t t = 0; t < a_unMs; t += 110) {
            advance(110);
            a_cci.cyclicUpdate();
        }
    }
    std::vector<uint32_t> opcodes(bool a_bWithRelease = false)
    {
        std::vector<uint32_t> out;
        for (uint32_t op : engine.opcodes()) {
            // Release commands are dropped unless asked for, so expected lists need not name them.
            // CCI_OP_RELEASE_CMS_CTRL is another opcode and stays in the list.
            if (a_bWithRelease || op != CCI_OP_RELEASE) {
                out.push_back(op);
            }
        }
        return out;
    }
    double param(uint16_t a_unParam, uint16_t a_unIndex = 0)
    {
        // The return value of the read is not looked at; a read that delivers nothing shows as -1.
        double d = -1;
        sim.params()->readAsRuntime(1, a_unParam, a_unIndex, d);
        return d;
    }
};

inline rapidjson::Document parseJson(const std::string& a_text)
{
    rapidjson::Document d;
    d.Parse<rapidjson::kParseValidateEncodingFlag>(a_text.c_str());
    // EXPECT and not ASSERT, because ASSERT works only in functions that return void; after a
    // parse error the caller still gets the document. The flag above makes invalid UTF-8 a parse
    // error as well.
    EXPECT_FALSE(d.HasParseError()) << a_text;
    return d;
}

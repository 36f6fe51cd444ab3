#include "host/sim/SimDrive.h"

#include <cmath>
#include <filesystem>
#include <mutex>

#include "acxlib/tool/AcxHostFileSystem.h"
#include "host/sim/SimAcxDocument.h"
#include "host/sim/SimParams.h"
#include "host/sim/SimRuntime.h"

namespace {

namespace fs = std::filesystem;

// The parameters of one message buffer, in the order of SimDrive::Buffer.
struct BufferParams {
    const char* strType;
    uint16_t unCode, unCameMs, unCameDays, unWentMs, unWentDays, unComponent, unValue;
};
constexpr BufferParams kBuffers[] = {
    {"F", 945, 948, 2130, 2109, 2136, 3120, 949},
    {"C", 60045, 60048, 9754, 9755, 9756, 9745, 60049},
    {"W", 2122, 2123, 2145, 2125, 2146, 3121, 2124},
};
constexpr uint16_t kDo = 1;
constexpr uint16_t kChangeIndicator = 7878;
constexpr uint16_t kChangeIndex = 7;
// Tags of a trace file: its root, a name and a value.
constexpr uint32_t kTagTraceData = 2580;
constexpr uint32_t kTagName = 66;
constexpr uint32_t kTagValue = 69;

// One lock for the buffers: the console and the command channel change them.
std::mutex g_buffersMutex;

const BufferParams& paramsOf(SimDrive::Buffer a_buffer)
{
    return kBuffers[static_cast<int>(a_buffer)];
}

}  // namespace

double SimDrive::read(uint16_t a_unParam, uint16_t a_unIndex)
{
    double d = 0;
    m_runtime.params()->readAsRuntime(kDo, a_unParam, a_unIndex, d);
    return d;
}

void SimDrive::store(uint16_t a_unParam, uint16_t a_unIndex, double a_dValue)
{
    m_runtime.params()->store(kDo, a_unParam, a_unIndex, &a_dValue, 1);
}

void SimDrive::bumpChangeIndicator()
{
    store(kChangeIndicator, kChangeIndex, std::fmod(read(kChangeIndicator, kChangeIndex) + 1, 65536));
}

uint16_t SimDrive::freePosition(Buffer a_buffer, uint16_t a_unFirst)
{
    for (uint16_t i = a_unFirst; i < POSITIONS; ++i) {
        if (read(paramsOf(a_buffer).unCode, i) == 0) {
            return i;
        }
    }
    return POSITIONS;
}

bool SimDrive::addMessage(Buffer a_buffer, uint32_t a_unCode, uint32_t a_unValue, uint32_t a_unComponent)
{
    if (a_unCode == 0) {
        return false;
    }
    std::lock_guard lock(g_buffersMutex);
    const uint16_t unPos = freePosition(a_buffer, 0);
    if (unPos >= (a_buffer == Buffer::Alarm ? POSITIONS : CURRENT_CASE)) {
        return false;
    }
    const BufferParams& p = paramsOf(a_buffer);
    const HostDateTime now = m_runtime.clock().dateTime();
    store(p.unCode, unPos, a_unCode);
    store(p.unCameMs, unPos, now.unMs);
    store(p.unCameDays, unPos, now.unDays);
    store(p.unWentMs, unPos, 0);
    store(p.unWentDays, unPos, 0);
    store(p.unComponent, unPos, a_unComponent);
    store(p.unValue, unPos, a_unValue);
    bumpChangeIndicator();
    m_runtime.log().host(m_runtime.clock().tickMs(), std::string("drive message ") + p.strType + " " +
                                                         std::to_string(a_unCode) + " came at position " +
                                                         std::to_string(unPos));
    return true;
}

bool SimDrive::removeMessage(uint32_t a_unCode)
{
    std::lock_guard lock(g_buffersMutex);
    const HostDateTime now = m_runtime.clock().dateTime();
    for (Buffer buffer : {Buffer::Fault, Buffer::Safety, Buffer::Alarm}) {
        const BufferParams& p = paramsOf(buffer);
        const uint16_t unLast = buffer == Buffer::Alarm ? POSITIONS : CURRENT_CASE;
        for (uint16_t i = 0; i < unLast; ++i) {
            if (read(p.unCode, i) != a_unCode || read(p.unWentMs, i) != 0 || read(p.unWentDays, i) != 0) {
                continue;
            }
            uint16_t unTo = i;
            if (buffer != Buffer::Alarm) {
                // Into the history; a full history loses its oldest entry.
                unTo = freePosition(buffer, CURRENT_CASE);
                if (unTo >= POSITIONS) {
                    unTo = CURRENT_CASE;
                }
                for (uint16_t unParam : {p.unCode, p.unCameMs, p.unCameDays, p.unComponent, p.unValue}) {
                    store(unParam, unTo, read(unParam, i));
                    store(unParam, i, 0);
                }
            }
            // A message that went at midnight still shows it went.
            store(p.unWentMs, unTo, now.unMs != 0 ? now.unMs : 1);
            store(p.unWentDays, unTo, now.unDays);
            bumpChangeIndicator();
            m_runtime.log().host(m_runtime.clock().tickMs(),
                                 std::string("drive message ") + p.strType + " " + std::to_string(a_unCode) + " went");
            return true;
        }
    }
    return false;
}

void SimDrive::acknowledge()
{
    std::lock_guard lock(g_buffersMutex);
    SimParams& params = *m_runtime.params();
    const std::vector<double> zeros(POSITIONS, 0.0);
    for (const BufferParams& p : kBuffers) {
        for (uint16_t unParam : {p.unCode, p.unCameMs, p.unCameDays, p.unWentMs, p.unWentDays, p.unComponent,
                                 p.unValue}) {
            params.store(kDo, unParam, 0, zeros.data(), POSITIONS);
        }
    }
    bumpChangeIndicator();
}

std::vector<std::string> SimDrive::listMessages()
{
    std::lock_guard lock(g_buffersMutex);
    std::vector<std::string> out;
    for (const BufferParams& p : kBuffers) {
        for (uint16_t i = 0; i < POSITIONS; ++i) {
            const double dCode = read(p.unCode, i);
            if (dCode == 0) {
                continue;
            }
            auto whole = [](double a_d) { return std::to_string(static_cast<uint64_t>(a_d)); };
            const double dCame = read(p.unCameDays, i) * 86400000.0 + read(p.unCameMs, i);
            const double dWent = read(p.unWentDays, i) * 86400000.0 + read(p.unWentMs, i);
            out.push_back(std::string(p.strType) + " " + std::to_string(i) + " code " + whole(dCode) + " value " +
                          whole(read(p.unValue, i)) + " component " + whole(read(p.unComponent, i)) + " came " +
                          whole(dCame) + " went " + whole(dWent));
        }
    }
    return out;
}

bool SimDrive::bufferOf(const std::string& a_strName, Buffer& a_buffer)
{
    if (a_strName == "fault") {
        a_buffer = Buffer::Fault;
    } else if (a_strName == "safety") {
        a_buffer = Buffer::Safety;
    } else if (a_strName == "alarm") {
        a_buffer = Buffer::Alarm;
    } else {
        return false;
    }
    return true;
}

void SimDrive::writeSampleTraces()
{
    int nFolder = 0;
    for (const char* strFolder : TRACE_FOLDERS) {
        fs::path folder;
        std::error_code ec;
        if (!m_runtime.files().hostPath(strFolder, folder) || fs::exists(folder, ec)) {
            continue;
        }
        fs::create_directories(folder, ec);
        for (int nFile = 0; nFile < 2 - (nFolder > 0 ? 1 : 0); ++nFile) {
            const std::string name = "TRC0000" + std::to_string(nFile) + ".ACX";
            const fs::path file = folder / name;
            AcxHostFileSystem files;
            SimAcxDocument doc(files, file.c_str());
            doc.open(kTagTraceData);
            doc.text(kTagName, name);
            doc.value(kTagValue, ACX_VT_U32, static_cast<uint32_t>(nFile));
            doc.close();
            std::string error;
            if (!doc.finish(error)) {
                m_runtime.log().host(m_runtime.clock().tickMs(), "sample trace not written: " + error);
            }
        }
        ++nFolder;
    }
}

uint32_t SimDrive::setControl(const HostControlRecord* a_pRecord)
{
    if (a_pRecord == nullptr) {
        return 1;
    }
    const uint16_t unCode = a_pRecord->unCode;
    if (unCode != HOST_CONTROL_PANEL && unCode != HOST_CONTROL_PANEL_SETPOINT) {
        return 1;
    }
    store(PARAM_CONTROL_CODE, 0, unCode);
    if (unCode == HOST_CONTROL_PANEL) {
        m_fSetpoint = 0;
        store(PARAM_ACTUAL_SPEED, 0, 0);
    }
    m_runtime.log().host(m_runtime.clock().tickMs(), "panel control " + std::to_string(unCode));
    return 0;
}

uint32_t SimDrive::setSetpoint(float a_fSetpoint)
{
    m_fSetpoint = a_fSetpoint;
    // Only a motor driven from the panel turns.
    if (read(PARAM_CONTROL_CODE, 0) == double{HOST_CONTROL_PANEL_SETPOINT}) {
        store(PARAM_ACTUAL_SPEED, 0, a_fSetpoint);
    }
    m_runtime.log().host(m_runtime.clock().tickMs(), "panel set point " + std::to_string(a_fSetpoint));
    return 0;
}

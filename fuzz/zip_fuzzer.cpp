// libFuzzer target of the ZIP reader: the input is the archive the drive
// hands over as its trace configuration, unpacked onto the simulated drive as
// the command channel does (within small limits, so that an input stays
// cheap); what it wrote is removed after each input.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "backend/utils/src/base/ZipArchive.h"
#include "fuzz/FuzzRun.h"
#include "host/inproc/SimInProcess.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    static SimInProcess s_sim;
    static const bool s_bStarted = (FuzzRunStart("zip"), true);
    (void)s_bStarted;
    const std::filesystem::path archive = s_sim.hostPath("A:/TRACE.ZIP");
    const std::filesystem::path folder = s_sim.hostPath("A:/TMP_WEBTRACE");
    std::ofstream(archive, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(a_pData),
                                                                     static_cast<std::streamsize>(a_unSize));
    FuzzRunTimed(a_pData, a_unSize, [&] {
        ZipMessageList messages;
        ZipUnpackLimits limits;
        limits.unEntries = 64;
        limits.ullBytes = 1 << 20;
        unzipArchive(messages, "A:/TRACE.ZIP", "A:/TMP_WEBTRACE", {}, limits);
        for (uint32_t i = 0; i < messages.count(); ++i) {
            (void)messages.message(i)[0];
        }
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    });
    return 0;
}

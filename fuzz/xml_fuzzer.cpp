// libFuzzer target of the XML service: parser, queries, serializer, tree
// edits and the fragment scanner on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzRun.h"
#include "fuzz/XmlFuzzInput.h"
#include "harlune/Core/Services/XML/tool/XmlToolCore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    // Up for the whole run; every input frees what it made.
    static XmlToolCore s_core(HRLN_LVL_FATAL);
    static const bool s_bStarted = (FuzzRunStart("xml"), true);
    if (s_bStarted && s_core.Up()) {
        FuzzRunTimed(a_pData, a_unSize, [&] { XmlFuzzOneInput(s_core.Xml(), a_pData, a_unSize); });
    }
    return 0;
}

#include "fuzz/AcxFuzzInput.h"

#include "acxlib/filesys/src/CAcxMMFileSystem.h"
#include "acxlib/reader/src/CAcxReader.h"
#include "acxlib/tool/AcxDump.h"
#include "acxlib/tool/AcxHostFileSystem.h"
#include "backend/utils/src/base/ParamDescriptionFile.h"
#include "backend/utils/src/base/WebAcxFile.h"

namespace {

// Leaves tags and documents early, as real handlers do, chosen by tag ids.
class SteeringDump : public AcxDump {
public:
    SteeringDump(CAcxReader& a_reader) : AcxDump(64), m_reader(a_reader) {}

    void startTag(const AcxTagHeader& a_header) override
    {
        AcxDump::startTag(a_header);
        steer(a_header.tagId);
    }
    void startStringTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen) override
    {
        AcxDump::startStringTag(a_header, a_pBuffer, a_unMaxLen);
        steer(a_header.tagId);
    }
    void handleData(uint32_t a_unValueTypeCode, const uint8_t* a_pValue) override
    {
        AcxDump::handleData(a_unValueTypeCode, a_pValue);
        if (a_pValue[0] == 0xA5) {
            m_reader.skipParentTag();
        }
    }

private:
    void steer(uint32_t a_unTagId)
    {
        switch (a_unTagId % 16) {
        case 13: m_reader.skipData(); break;
        case 14: m_reader.skipParentTag(); break;
        case 15:
            if (a_unTagId % 64 == 63) {
                m_reader.stop();
            }
            break;
        default: break;
        }
    }

    CAcxReader& m_reader;
};

}  // namespace

void AcxFuzzOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    AcxHostFileSystem memory(a_pData, a_unSize);
    {
        CAcxReader reader;
        SteeringDump dump(reader);
        reader.setErrorHandler(&dump);
        reader.setFileSystem(&memory);
        reader.setContentHandler(&dump);
        reader.parse("fuzz");
    }
    {
        CAcxMMFileSystem windows(1, &memory);
        CAcxContentHandlerParamDesc descriptions;
        AcxErrorRecorder errors;
        CAcxReader reader;
        reader.setErrorHandler(&errors);
        reader.setFileSystem(&windows);
        reader.setContentHandler(&descriptions);
        reader.parse("fuzz");
    }
}

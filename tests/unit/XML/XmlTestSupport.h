// Fixture of the XML service tests: the core, the "XML" service with the
// Escaper, a file service over the test's own folder and the object-model
// values, each test with a fresh core.
#pragma once

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "TestCore.h"
#include "TestFiles.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

// The "FileSys" table over the host's files (the drivers' own); writes can be
// made to fail after a number of bytes to exercise the error paths.
struct TestFileSys {
    static void Register(MCB* a_pMCB);
    static void FailWritesAfter(long a_nBytes);  // -1: never
};

// Runs xmllint --noout on a file; empty when it is well-formed, else its complaint.
std::string XmlLint(const std::string& a_strPath);
std::string TestDataPath(const std::string& a_strRelative);

class XmlTest : public ::testing::Test {
protected:
    XmlTest();
    ~XmlTest() override;

    // Parses a copy of the text (kept alive by the fixture); the document is
    // deleted at the end of the test unless the test deletes it itself.
    HRESULT32 TryParse(const std::string& a_strText, uint32_t a_unDepth, HRLN_XML_SHEET* a_pSheet, uint32_t* a_punParsed = nullptr);
    HRLN_XML_SHEET Parse(const std::string& a_strText, uint32_t a_unDepth = 0);
    void Forget(HRLN_XML_SHEET a_sht);
    // The serialised document (through the flush callback, small buffer).
    std::string Text(HRLN_XML_SHEET a_sht, uint32_t a_unIndent = HRLN_XML_INDENT_KEEP, uint32_t a_unBuffer = 64);
    std::string NodeText(HRLN_XML_NODE a_nde, uint32_t a_unIndent = HRLN_XML_INDENT_KEEP);
    std::string TagName(HRLN_XML_NODE a_nde);
    std::string Content(HRLN_XML_NODE a_nde);
    HRLN_XML_NODE Child(HRLN_XML_NODE a_nde, uint32_t a_unIndex, uint32_t a_unMask = HRLN_XML_KIND_ALL);
    std::string Dir() const { return m_strDir; }

    // Releases the service as the core's stop would; xml stays usable.
    void ReleaseService();

    TestCore m_core;
    const HRLN_XML_IF* xml = nullptr;
    const HRLN_OMUTILS_IF* om = nullptr;  // values of location paths

private:
    std::list<std::string> m_texts;
    std::vector<HRLN_XML_SHEET> m_sheets;
    std::string m_strDir;
    const HRLN_XML_IF* m_pHeld = nullptr;
};

inline std::string ToString(const MSTR& a_mstr)
{
    return a_mstr.strContent ? std::string(a_mstr.strContent, a_mstr.unLength) : std::string();
}

// Fixture of the JSON service tests: the core with every package the JSON
// services use, started by name on first lookup as core start does, files of
// the host through the driver's file service, and helpers for texts.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "TestCore.h"
#include "TestFiles.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Packages/JSON/Schema/JsonSchema.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

std::string ToString(const MSTR* a_pmstr);
std::string ToString(const MSTR& a_mstr);
std::string TestDataPath(const std::string& a_strRelative);
// Empty when Python's json module reads the text, else its complaint.
std::string PythonJsonError(const std::string& a_strText);
// Whether Python reads both texts to equal values.
bool PythonJsonEqual(const std::string& a_strOne, const std::string& a_strTwo);
size_t WebHeapBlocksInUse();

class JsonTest : public ::testing::Test {
protected:
    explicit JsonTest(uint32_t a_unTraceLevel = HRLN_LVL_INFO);
    ~JsonTest() override;

    // Parses a text (a counted string); fails the test when it is refused.
    HRLN_JSON_PARAM* Parse(const std::string& a_strText);
    // Compact text of a tree, or "<error XXXXXXXX>".
    std::string Text(const HRLN_JSON_PARAM* a_pParam, const HRLN_JSON_WRITER_OPTIONS* a_pOptions = nullptr);
    // Detaches and deletes a writer, answering its text or "<error XXXXXXXX>".
    std::string Finish(HRLN_JSON_WRITER** a_ppWriter);
    std::string Dir() const { return m_strDir; }
    // Releases the services as the core's stop would; json stays readable.
    void ReleaseServices();

    TestCore m_core;
    const HRLN_JSON_IF* json = nullptr;
    const HRLN_JSONS_IF* schemas = nullptr;
    const HRLN_OMUTILS_IF* om = nullptr;

private:
    std::string m_strDir;
};

std::string Hex(HRESULT32 a_result);

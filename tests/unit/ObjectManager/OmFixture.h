// Brings the core up, adds the services the object model needs and starts
// "OMUtils"; every test then reaches the package through its table.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TestCore.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"
#include "host/inproc/SimInProcess.h"

class OmTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A text value holding a copy of a_str.
    HRLN_OMU_VALUE Text(const char* a_str) const;
    // A text value's characters as a string (empty without data).
    std::string TextOf(const HRLN_OMU_VALUE& a_value) const;
    // A block of the Mem service holding a copy of the text, as callers hand over.
    char* MemText(const char* a_str) const;

    bool m_bConvService = true;  // start the conversion service (and its Escaper) too
    std::unique_ptr<SimInProcess> m_pSim;  // the runtime's clock for the Timer service
    std::unique_ptr<TestCore> m_pCore;
    const HRLN_OMUTILS_IF* om = nullptr;
};

// Result codes of the package.
constexpr HRESULT32 OM_OK = 0x00000062;

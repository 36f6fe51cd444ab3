// The module's application object is one static object for the whole test
// program: its long-lived objects live in the pools and go before them.
#include <gtest/gtest.h>

#include "app/websrv2/src/CWebsrvDeclare.h"

namespace {

class ReleaseApplicationObjects : public ::testing::Environment {
public:
    void TearDown() override { CWebsrvDeclare::getInstance()->releaseObjects(); }
};

[[maybe_unused]] ::testing::Environment* const g_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new ReleaseApplicationObjects);

}  // namespace

#include "app/websrv2/src/DriveSideIf.h"

namespace {

DriveSideIf* g_pDriveSide = nullptr;

}  // namespace

DriveSideIf* driveSide()
{
    return g_pDriveSide;
}

void setDriveSide(DriveSideIf* a_pSide)
{
    g_pDriveSide = a_pSide;
}

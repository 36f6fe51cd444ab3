// The simulated drive's parameter-description file, written from its
// parameter table with the module's ACX writer, so that descriptions and
// values always agree.
#pragma once

#include <string>
#include <vector>

#include "acxlib/filesys/src/CAcxFileSystemBase.h"
#include "host/sim/SimParams.h"

// Drive object whose description file the simulated controller ships (its
// default ADO number).
constexpr uint16_t PD_SIM_DRIVE_OBJECT = 3;
inline constexpr const char* PD_SIM_FILE = "KORVANE/QUORVANT/DATA/DESC/PD000003.ACX";

// The file's codes for a value type, a display type and a limit.
uint32_t pdFileTypeOf(uint32_t a_unHostType);
uint32_t pdDisplayCodeOf(uint32_t a_unDisplay);
uint32_t pdLimitWord(uint32_t a_unHostType, double a_dLimit);

// Every parameter number once (drive object 1 first, then the others); false
// with a message when the writer reports an error.
bool writeDescriptionFile(const std::vector<SimParamInfo>& a_table, CAcxFileSystemBase& a_files, const char* a_strPath,
                          std::string& a_strError);

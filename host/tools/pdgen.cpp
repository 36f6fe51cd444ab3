// pdgen: writes the simulated drive's parameter-description file from its
// parameter table.
//
//   pdgen TABLE OUTPUT
//
// data/KORVANE/QUORVANT/DATA/DESC/PD000003.ACX is made so (the build target
// "pdfile" runs it over data/host/parameters.txt); a unit test checks that the
// checked-in file is current.
#include <iostream>

#include "acxlib/tool/AcxHostFileSystem.h"
#include "host/tools/PdWriter.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: pdgen TABLE OUTPUT\n";
        return 2;
    }
    SimParams params(nullptr);
    std::string error;
    if (!params.load(argv[1], error)) {
        std::cerr << argv[1] << ": " << error << "\n";
        return 2;
    }
    AcxHostFileSystem files;
    if (!writeDescriptionFile(params.table(), files, argv[2], error)) {
        std::cerr << error << "\n";
        return 1;
    }
    return 0;
}

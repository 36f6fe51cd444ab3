#include "TestFiles.h"

#include <fstream>
#include <sstream>

std::string ReadFile(const std::string& a_strPath)
{
    std::ifstream in(a_strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& a_strPath, const std::string& a_strText)
{
    std::ofstream out(a_strPath, std::ios::binary);
    out << a_strText;
}

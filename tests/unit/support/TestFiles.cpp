#include "TestFiles.h"

#include <algorithm>
#include <filesystem>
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

std::vector<std::string> SortedFiles(const std::string& a_strFolder)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(a_strFolder)) {
        files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

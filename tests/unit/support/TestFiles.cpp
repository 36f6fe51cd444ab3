#include "TestFiles.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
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

void ReplaceSection(std::string& a_config, const std::string& a_strTag, const std::string& a_strContent)
{
    const std::string open = "<" + a_strTag + ">";
    const size_t unBegin = a_config.find(open);
    const size_t unEnd = unBegin == std::string::npos ? unBegin : a_config.rfind("</" + a_strTag + ">");
    if (unEnd != std::string::npos && unEnd > unBegin) {
        a_config.replace(unBegin + open.size(), unEnd - unBegin - open.size(), a_strContent);
    }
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

int RunCommand(const std::string& a_command, std::string* a_pOutput)
{
    FILE* pPipe = ::popen((a_command + " 2>&1").c_str(), "r");
    if (pPipe == nullptr) {
        return -1;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pPipe)) > 0) {
        if (a_pOutput != nullptr) {
            a_pOutput->append(buffer, n);
        }
    }
    const int nStatus = ::pclose(pPipe);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

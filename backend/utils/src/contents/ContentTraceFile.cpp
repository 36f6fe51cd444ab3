#include "backend/utils/src/contents/ContentTraceFile.h"

#include <cstring>
#include <iterator>

#include "app/runtime/src/CFsApi.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

constexpr uint32_t kTraceMask = 16;

struct TraceFolder {
    const char* strPath;
    const char* strPrefix;
};
constexpr TraceFolder kFolders[] = {
    {"USER/QUORVANT/DATA/TRACE", "TRACE/"},
    {"USER/QUORVANT/DATA/TRACE/RESM", "TRACERESM/"},
    {"INSTALL/QUORVANT/TRACE", "INSTALLTRACE/"},
};

// Closes a folder on every way out.
struct DirCloser {
    int32_t nDir;
    ~DirCloser() { CFsApi::fsClosedir(nDir); }
};

}  // namespace

char* ContentTraceFile::getPage()
{
    return contentOrNull([&] {
        ContentJsonWriter writer(1000);
        writer.openLevel('[', "");
        for (size_t i = 0; i < std::size(kFolders); ++i) {
            getTraceFiles(i, writer);
        }
        writer.closeLevel();
        hostTrace(kTraceMask, 4, "getPage(): %s", writer.text());
        return contentText(writer);
    });
}

void ContentTraceFile::getTraceFiles(size_t a_unFolder, ContentJsonWriter& a_writer)
{
    if (a_unFolder >= std::size(kFolders)) {
        return;
    }
    const TraceFolder& folder = kFolders[a_unFolder];
    HostFsStat st{};
    if (CFsApi::fsStat(folder.strPath, &st) != WEBFSRESULT::WEBFS_OK) {
        hostTrace(kTraceMask, 1, "ContentTraceFile::getTraceFiles: %s Not Found \r\n", folder.strPath);
        return;
    }
    const int32_t nDir = CFsApi::fsOpendir(folder.strPath);
    if (nDir == WEBFS_INVALID_DIR) {
        hostTrace(kTraceMask, 1, "ContentTraceFile::getTraceFiles: Couldn't open directory: %s\n\r", folder.strPath);
        return;
    }
    const DirCloser closer{nDir};
    HostFsDirEntry entry{};
    while (const HostFsDirEntry* pEntry = CFsApi::fsReaddir(nDir, &entry)) {
        if (CFsApi::isDirEntry(pEntry->unAttributes) || CFsApi::isDirectory(pEntry->unAttributes)) {
            continue;
        }
        const webstl::string name(pEntry->szName, strnlen(pEntry->szName, sizeof(pEntry->szName)));
        // The folder and the name need a separator for the status query.
        webstl::string filePath(folder.strPath);
        filePath.push_back('/');
        filePath.append(name);
        HostFsStat fileStat{};
        CFsApi::fsStat(filePath.c_str(), &fileStat);
        webstl::string listed(folder.strPrefix);
        listed.append(name);
        a_writer.openLevel('[', "");
        a_writer.writeMember("", a_writer.escapeValue(listed.c_str()));
        a_writer.writeMember("", a_writer.formatUInt(fileStat.unMTime));
        a_writer.closeLevel();
        hostTrace(kTraceMask, 4, "ContentTraceFile::getTraceFiles: filePath = %s", filePath.c_str());
        hostTrace(kTraceMask, 4, "ContentTraceFile::getTraceFiles: time     = %u", fileStat.unMTime);
    }
}

/*
 * Opens a shared library with dlopen and accepts it only after its three data records and its
 * init_module have passed their checks. load first drops a module held before, and each failed
 * check goes through refuse, which fills the error text and unloads, so a refused module leaves no
 * handle behind. The application count taken before dlopen marks which applications came with this
 * module, and unload hands that mark back to SimRuntime to forget them.
 */
#include "host/sim/ModuleLoader.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdio>
#include <cstring>

#include "host/sim/SimRuntime.h"

ModuleLoader::~ModuleLoader()
{
    unload();
}

std::string ModuleLoader::versionText(uint32_t a_unVersion)
{
    char text[24];
    snprintf(text, sizeof(text), "%02u.%02u.%03u.%03u", a_unVersion / 100000000u, (a_unVersion / 1000000u) % 100u,
             (a_unVersion / 1000u) % 1000u, a_unVersion % 1000u);
    return text;
}

bool ModuleLoader::refuse(const std::string& a_strWhy, std::string& a_strError)
{
    // The message is built before unload, and the result is false so that a check can fail and
    // return in one statement.
    a_strError = "module " + m_strPath + " refused: " + a_strWhy;
    unload();
    return false;
}

template <class RECORD>
bool ModuleLoader::readRecord(const char* a_strName, RECORD& a_record, std::string& a_strError)
{
    void* pSymbol = ::dlsym(m_pHandle, a_strName);
    if (pSymbol == nullptr) {
        return refuse(std::string(a_strName) + " is missing", a_strError);
    }
    // The symbol's own size tells whether the record can be read at all.
    Dl_info info{};
    void* pExtra = nullptr;
    const bool bFound = ::dladdr1(pSymbol, &info, &pExtra, RTLD_DL_SYMENT) != 0;
    const auto* pSym = static_cast<const ElfW(Sym)*>(pExtra);
    if (!bFound || pSym == nullptr ||
        ELF64_ST_TYPE(pSym->st_info) != STT_OBJECT) {
        return refuse(std::string(a_strName) + " is not a data record", a_strError);
    }
    // Fewer than four bytes would make the copy of the size word read past the symbol.
    if (pSym->st_size < sizeof(uint32_t)) {
        return refuse(std::string(a_strName) + " is too small for its size word", a_strError);
    }
    uint32_t unSize = 0;
    std::memcpy(&unSize, pSymbol, sizeof(unSize));
    // The size the record states must match exactly, while the symbol itself may be larger; it
    // must not be smaller, since the copy below reads sizeof(RECORD) bytes from it.
    if (unSize != sizeof(RECORD) || pSym->st_size < sizeof(RECORD)) {
        return refuse(std::string(a_strName) + " has size " + std::to_string(unSize) + " (record of " +
                          std::to_string(pSym->st_size) + " bytes), expected " + std::to_string(sizeof(RECORD)),
                      a_strError);
    }
    std::memcpy(&a_record, pSymbol, sizeof(RECORD));
    return true;
}

bool ModuleLoader::load(const std::string& a_strPath, std::string& a_strError)
{
    unload();
    m_strPath = a_strPath;
    // Taken before dlopen, because the static initialisers that add applications run inside that
    // call.
    m_unFirstApplication = SimRuntime::applicationCount();
    m_pHandle = ::dlopen(a_strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_pHandle == nullptr) {
        const char* why = ::dlerror();
        a_strError = "module " + a_strPath + " not loaded: " + (why ? why : "unknown error");
        SimRuntime::forgetApplications(m_unFirstApplication);
        return false;
    }
    // The chain stops at the first bad record; readRecord has then already set the error and
    // unloaded.
    if (!readRecord(HOST_SYM_SYSTEM_INFO, m_systemInfo, a_strError) ||
        !readRecord(HOST_SYM_MODULE_INFO, m_moduleInfo, a_strError) ||
        !readRecord(HOST_SYM_EXT_INFO, m_extInfo, a_strError)) {
        return false;
    }
    if (m_systemInfo.unVersion > RUNTIME_VERSION) {
        return refuse("built for runtime " + versionText(m_systemInfo.unVersion) + ", this runtime is " +
                          versionText(RUNTIME_VERSION),
                      a_strError);
    }
    if (m_moduleInfo.unCount != 1) {
        return refuse("MODULE_INFO names " + std::to_string(m_moduleInfo.unCount) + " modules, expected 1",
                      a_strError);
    }
    auto pfnInit = reinterpret_cast<HostInitModuleFn>(::dlsym(m_pHandle, HOST_SYM_INIT_MODULE));
    if (pfnInit == nullptr) {
        return refuse("init_module is missing", a_strError);
    }
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(pfnInit), &info) == 0 || info.dli_fbase == nullptr) {
        return refuse("init_module cannot be located", a_strError);
    }
    // dlsym also finds the C library's init_module when the module has none.
    void* pOwnBase = nullptr;
    Dl_info ownInfo{};
    if (::dladdr(::dlsym(m_pHandle, HOST_SYM_MODULE_INFO), &ownInfo) != 0) {
        pOwnBase = ownInfo.dli_fbase;
    }
    if (info.dli_fbase != pOwnBase) {
        return refuse("init_module is missing", a_strError);
    }
    // The address of a local serves as a cookie: init_module must hand back the very pointer it
    // was given.
    int nCookie = 0;
    if (pfnInit(&nCookie) != &nCookie) {
        return refuse("init_module did not return its argument", a_strError);
    }
    return true;
}

void ModuleLoader::unload()
{
    if (m_pHandle == nullptr) {
        return;
    }
    // dlclose runs the module's fini code, which runs its exit list while
    // this runtime is still there to take its last records.
    ::dlclose(m_pHandle);
    m_pHandle = nullptr;
    SimRuntime::forgetApplications(m_unFirstApplication);
    // RTLD_NOLOAD yields a handle only if the library is still resident; that handle counts as a
    // reference, so it is closed again at once.
    if (void* pStill = ::dlopen(m_strPath.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        ::dlclose(pStill);
        fprintf(stderr, "host: module %s stays loaded; its exit list runs only at process exit\n", m_strPath.c_str());
    }
}

// The file catalogue of the secure file system: built from the BASE section
// of WebCfg.xml in two passes (sizes, then one block filled), looked up by the
// longest path prefix on a segment boundary, with aliases and shadow files.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/FileSys/FileSysInternal.h"
#include "harlune/Core/Services/XML/XML.h"

namespace {

constexpr HRESULT32 FS_OK = HRLN_RESULT(ST_OK, MODULE_FILESYS);
constexpr HRESULT32 FS_MALFORMED = HRLN_RESULT(ST_MALFORMED, MODULE_FILESYS);
constexpr HRESULT32 FS_TOO_LONG = HRLN_RESULT(ST_PATH_TOO_LONG, MODULE_FILESYS);
// Upper limit for HRLN_FILESYS_RegisterShadowFile; a fifth registration is refused with
// ST_NO_FREE_SLOT. The registrations sit in a fixed array within the catalogue, so they exist
// before the first build, which reads them.
constexpr uint32_t FS_SHADOW_MAX = 4;

// Blocks of earlier builds stay until clean-up: open handles may point into them.
struct FS_CATALOG_BLOCK {
    // Next older block, null at the end of the chain. This header lies at the very start of the
    // allocation, so the pointer to it is also the one that HRLN_FILESYS_FreeCatalog hands to
    // Free.
    FS_CATALOG_BLOCK* pPrevious;
};

// One registration, owning both strings. With the list "|.htm|.html" and the second text ".gz",
// the file "index.htm" gets the shadow name "index.gz" under flag 0 and "index.htm.gz" under flag
// 1. The code tests for 0, so a flag other than 0 appends.
struct FS_SHADOW {
    char* strExts;  // "|.ext|.ext2"
    char* strSecond;
    uint32_t unFlag;  // 0: the extension is replaced by the second text; 1: it is appended
};

struct HRLN_FILESYS_CATALOG {
    // Points into the newest block. Entries follow document order with a parent ahead of its
    // children, apart from shadow entries, which directly follow their FILE.
    const HRLN_FILESYS_CATALOG_ENTRY* pEntries;  // entry 0 is BASE
    // 0 means that there is no catalogue yet, which makes FS_HaveCatalog try to build one.
    uint32_t unEntriesUsed;
    // Head of the chain of blocks, newest first. Its memory holds the entries, the name arrays and
    // the texts together, so one Free releases a whole build.
    FS_CATALOG_BLOCK* pBlock;
    // Set when a shadow registration arrives after a build. HRLN_FILESYS_CatalogStartupComplete is
    // where it leads to a new build; FS_HaveCatalog does not look at it, so lookups go on with the
    // existing entries until then.
    bool bRebuild;
    FS_SHADOW aShadows[FS_SHADOW_MAX];
    uint32_t unMapToShadowFilesCount;
};

HRLN_FILESYS_CATALOG HRLN_FILESYS_g_Catalog = {};

// Final paths decided before: what the walk made of a path, while the
// catalogue it was decided with stands (every catalogue built or freed counts
// the generation up). It depends on nothing else, in particular not on who asks.
// A fixed number is kept: the oldest goes.
struct FS_KEPT_WALK {
    // A record counts only while this equals the table's generation. The table starts at 1, so
    // zeroed records cannot match.
    uint64_t ullGeneration;  // 0: empty
    uint32_t unHash;
    // Length of strIn, which is stored without a terminator; the comparison relies on this length.
    uint32_t unIn;
    char strIn[HRLN_FILESYS_PATH_SIZE];
    char strOut[HRLN_FILESYS_PATH_SIZE];
    // Points into a catalogue block. After HRLN_FILESYS_FreeCatalog it would dangle, and the
    // raised generation keeps such a record from being used.
    const HRLN_FILESYS_CATALOG_ENTRY* pEntry;
    uint32_t unOffset;
    bool bFolder;
    HRESULT32 result;
};
// Being a power of two, this lets the running counter unNext overflow without a jump in the slots:
// 4294967295 % 32 is 31, and the following 0 % 32 is 0.
constexpr uint32_t FS_KEPT_WALKS = 32;
struct FS_KEPT_WALKS_TABLE {
    // Guards the generation, the slot counter and the records. It is held for the copying in and
    // out, not while a path is being walked.
    std::mutex mutex;
    uint64_t ullGeneration = 1;
    uint32_t unNext = 0;
    FS_KEPT_WALK aWalks[FS_KEPT_WALKS];
};
FS_KEPT_WALKS_TABLE g_keptWalks;

// Makes the kept walks stale in one step without touching the records; they are skipped by the
// lookup and overwritten in turn. Call it after the catalogue has been switched: if it came first,
// a walk could take the new generation, still match against the old entries and then be kept as
// current.
void FS_CatalogChanged()
{
    const std::lock_guard lock(g_keptWalks.mutex);
    ++g_keptWalks.ullGeneration;
}

// Mixes in one byte at a time, unsigned so that characters above 127 hash alike whether char is
// signed or not. The hash merely spares comparisons; FS_KeptWalk still compares length and bytes,
// so a collision cannot deliver a wrong path.
uint32_t FS_PathHash(const char* a_str, uint32_t a_unLen)
{
    uint32_t unHash = 2166136261u;
    for (uint32_t i = 0; i < a_unLen; ++i) {
        unHash = (unHash ^ static_cast<uint8_t>(a_str[i])) * 16777619u;
    }
    return unHash;
}

// The kept walk of a path, copied out; false when there is none.
bool FS_KeptWalk(char* a_strPath, uint32_t a_unLen, uint32_t a_unHash, const HRLN_FILESYS_CATALOG_ENTRY** a_ppEntry,
                 uint32_t* a_punOffset, bool* a_pbFolder, HRESULT32* a_pResult, uint64_t* a_pullGeneration)
{
    // The generation is handed out under the same lock even when nothing is found. The caller
    // gives it back to FS_KeepWalk, which can then tell whether the catalogue changed during the
    // walk.
    const std::lock_guard lock(g_keptWalks.mutex);
    *a_pullGeneration = g_keptWalks.ullGeneration;
    for (const FS_KEPT_WALK& walk : g_keptWalks.aWalks) {
        // The cheap tests come first, and the lengths must agree before memcmp reads, since strIn
        // has no terminator. The comparison is exact, so two spellings of a path that differ in
        // case take two records.
        if (walk.ullGeneration == g_keptWalks.ullGeneration && walk.unHash == a_unHash && walk.unIn == a_unLen &&
            std::memcmp(walk.strIn, a_strPath, a_unLen) == 0) {
            // Overwrites the caller's path with the final one, which may be longer than the input.
            // The caller's buffer therefore has to hold a full final path, not just the text it
            // passed in.
            std::memcpy(a_strPath, walk.strOut, std::strlen(walk.strOut) + 1);
            *a_ppEntry = walk.pEntry;
            *a_punOffset = walk.unOffset;
            *a_pbFolder = walk.bFolder;
            *a_pResult = walk.result;
            return true;
        }
    }
    return false;
}

// Keeps a walk decided under the catalogue of generation a_ullGeneration, if that still stands.
void FS_KeepWalk(const char* a_strIn, uint32_t a_unLen, uint32_t a_unHash, const char* a_strOut, const HRLN_FILESYS_CATALOG_ENTRY* a_pEntry,
                 uint32_t a_unOffset, bool a_bFolder, HRESULT32 a_result, uint64_t a_ullGeneration)
{
    const std::lock_guard lock(g_keptWalks.mutex);
    // The catalogue was built or freed while this walk ran, so its entry and path may belong to
    // the former one. The walk that triggers the first build ends here as well: it read generation
    // 1, the build made it 2, and so it is the next walk of that path that is kept.
    if (a_ullGeneration != g_keptWalks.ullGeneration) {
        return;
    }
    // Slots are taken in turn, regardless of how often a record was used. Two threads that walk
    // the same path at once may both store it; the lookup then takes the first of the equal
    // records.
    FS_KEPT_WALK& walk = g_keptWalks.aWalks[g_keptWalks.unNext++ % FS_KEPT_WALKS];
    walk.ullGeneration = a_ullGeneration;
    walk.unHash = a_unHash;
    walk.unIn = a_unLen;
    // Relies on a_unLen being below HRLN_FILESYS_PATH_SIZE, which HRLN_FILESYS_ConstructFinalPath
    // checks before it keeps a walk.
    std::memcpy(walk.strIn, a_strIn, a_unLen);
    HRLN_strncpy(walk.strOut, a_strOut, sizeof(walk.strOut), sizeof(walk.strOut));
    walk.pEntry = a_pEntry;
    walk.unOffset = a_unOffset;
    walk.bFolder = a_bFolder;
    walk.result = a_result;
}

const HRLN_MEM_IF* FS_Mem()
{
    return HRLN_g_pMCB->pMem;
}

// The lengths are compared first, so neither text needs a terminator, which suits views into the
// XML document, and a mere prefix does not count as equal.
bool FS_EqualNoCase(const char* a_str1, uint32_t a_unLen1, const char* a_str2, uint32_t a_unLen2)
{
    return a_unLen1 == a_unLen2 && HRLN_strnicmp(a_str1, a_str2, a_unLen1) == 0;
}

// ---- building ---------------------------------------------------------------------

enum FS_ELEMENT : uint8_t { FS_EL_BASE, FS_EL_DIRECTORY, FS_EL_FILE, FS_EL_ANY, FS_EL_ANY_LANGUAGE };

struct FS_ELEMENT_NAME {
    const char* strTag;
    FS_ELEMENT eKind;
};
// Tags are matched by exact bytes in Walk, so "base" is not BASE. DIRECTORY and LOCATION lead to
// the same kind and behave alike from there on.
constexpr FS_ELEMENT_NAME FS_ELEMENTS[] = {
    {"BASE", FS_EL_BASE},          {"DIRECTORY", FS_EL_DIRECTORY},       {"LOCATION", FS_EL_DIRECTORY},
    {"FILE", FS_EL_FILE},          {"ANY", FS_EL_ANY},                   {"ANY_LANGUAGE", FS_EL_ANY_LANGUAGE},
};

// The attributes of one element, as views into the document; absent ones are null.
struct FS_ATTRIBUTES {
    MSTR name, read, write, authAlgo, sslOnly, etag, alias;
    MSTR aMethods[HRLN_FILESYS_METHOD_COUNT];
    bool bName, bRead, bWrite, bAuthAlgo, bSslOnly, bEtag, bAlias, bRealm;
    bool abMethods[HRLN_FILESYS_METHOD_COUNT];

    // Tells whether the element sets rights of its own, which an aliased element other than BASE
    // may not do. ETAG is left out of the test, so it can stand beside ALIAS.
    bool HasRights() const
    {
        bool bAny = bRead || bWrite || bAuthAlgo || bSslOnly;
        for (bool bMethod : abMethods) {
            bAny = bAny || bMethod;
        }
        return bAny;
    }
};

// What a child takes over from its parent entry while the tree is walked.
struct FS_PARENT {
    // An index rather than a pointer, because the counting pass has no entries to point to.
    int32_t nIndex;  // -1 above BASE
    // Path without a leading slash that NAME did not bring along, as BASE contributes an empty
    // path. FS_Match skips the slash at the start of the requested path to fit this.
    char strPath[HRLN_FILESYS_PATH_MAXLEN + 1];
    uint32_t unPathLen;
    uint32_t unFlags;
    bool bBase;
};

// One pass over the tree: the first only counts, the second fills the block
// sized by the first.
class FS_CatalogBuilder {
public:
    FS_CatalogBuilder(const HRLN_XML_IF& a_xml, bool a_bFill) : m_xml(a_xml), m_bFill(a_bFill) {}

    // Needed before Walk on a filling builder. The builder does not own this memory;
    // HRLN_FILESYS_BuildCatalog allocates it and frees it if the walk fails.
    void SetStorage(HRLN_FILESYS_CATALOG_ENTRY* a_pEntries, uint32_t a_unEntries, HRLN_FILESYS_TEXT* a_pNames, uint32_t a_unNames,
                    char* a_pText, uint32_t a_unText)
    {
        m_pEntries = a_pEntries;
        m_unEntriesMax = a_unEntries;
        m_pNames = a_pNames;
        m_unNamesMax = a_unNames;
        m_pText = a_pText;
        m_unTextMax = a_unText;
    }

    HRESULT32 Walk(HRLN_XML_NODE a_node, const FS_PARENT& a_parent);

    uint32_t m_unEntries = 0;
    uint32_t m_unNames = 0;
    uint32_t m_unText = 0;

private:
    HRESULT32 ReadAttributes(HRLN_XML_NODE a_node, FS_ATTRIBUTES* a_pAttributes) const;
    HRESULT32 AddEntry(HRLN_XML_NODE a_node, FS_ELEMENT a_eKind, const FS_PARENT& a_parent, FS_PARENT* a_pSelf);
    HRESULT32 AddShadowEntries(const FS_PARENT& a_parent, const MSTR& a_mstrName, uint32_t a_unFileIndex);
    HRESULT32 ReserveEntry(HRLN_FILESYS_CATALOG_ENTRY** a_ppEntry);
    HRLN_FILESYS_TEXT Text(const char* a_str, uint32_t a_unLen);
    HRLN_FILESYS_RULE Rule(bool a_bPresent, const MSTR& a_mstrNames, const HRLN_FILESYS_RULE* a_pParent);

    const HRLN_XML_IF& m_xml;
    bool m_bFill;
    HRLN_FILESYS_CATALOG_ENTRY* m_pEntries = nullptr;
    uint32_t m_unEntriesMax = 0;
    HRLN_FILESYS_TEXT* m_pNames = nullptr;
    uint32_t m_unNamesMax = 0;
    char* m_pText = nullptr;
    uint32_t m_unTextMax = 0;
};

HRESULT32 FS_CatalogBuilder::ReadAttributes(HRLN_XML_NODE a_node, FS_ATTRIBUTES* a_pAttributes) const
{
    struct FIELD {
        const char* strName;
        MSTR* pmstr;
        bool* pbPresent;
    };
    FS_ATTRIBUTES& a = *a_pAttributes;
    // Seven fixed attributes, then one per method. A further fixed attribute must raise the 7 here
    // and in the loop below, or a method overwrites its slot.
    FIELD aFields[7 + HRLN_FILESYS_METHOD_COUNT] = {
        {"NAME", &a.name, &a.bName},         {"READ", &a.read, &a.bRead},     {"WRITE", &a.write, &a.bWrite},
        {"AUTH_ALGO", &a.authAlgo, &a.bAuthAlgo}, {"SSLONLY", &a.sslOnly, &a.bSslOnly}, {"ETAG", &a.etag, &a.bEtag},
        {"ALIAS", &a.alias, &a.bAlias},
    };
    for (uint32_t i = 0; i < HRLN_FILESYS_METHOD_COUNT; ++i) {
        aFields[7 + i] = {HRLN_FILESYS_METHOD_NAMES[i], &a.aMethods[i], &a.abMethods[i]};
    }
    for (const FIELD& field : aFields) {
        *field.pmstr = MSTR_EMPTY_VIEW();
        *field.pbPresent = !HRLN_IS_ERROR(m_xml.QueryAttributeByName(a_node, field.strName, 1, field.pmstr));
    }
    MSTR mstrRealm = MSTR_EMPTY_VIEW();
    a.bRealm = !HRLN_IS_ERROR(m_xml.QueryAttributeByName(a_node, "REALM", 1, &mstrRealm));
    return FS_OK;
}

// Hands out the next entry, or null in the counting pass, where just the counter moves. Callers
// have to test the pointer as well as the result.
HRESULT32 FS_CatalogBuilder::ReserveEntry(HRLN_FILESYS_CATALOG_ENTRY** a_ppEntry)
{
    *a_ppEntry = nullptr;
    if (m_bFill) {
        // Checked before writing, since an entry beyond the counted number would land in the name
        // array that follows the entries in the block.
        if (m_unEntries >= m_unEntriesMax) {
            HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_FILESYS_BuildCatalog", HRLN_RESULT(ST_WRONG_STATE, MODULE_FILESYS), "entrycount exceeded!\n");
        }
        *a_ppEntry = &m_pEntries[m_unEntries];
        **a_ppEntry = HRLN_FILESYS_CATALOG_ENTRY{};
    }
    ++m_unEntries;
    return FS_OK;
}

// A copy of the text in the catalogue's text buffer (counted only in the first pass).
HRLN_FILESYS_TEXT FS_CatalogBuilder::Text(const char* a_str, uint32_t a_unLen)
{
    HRLN_FILESYS_TEXT text = {"", 0};
    // The 1 is for the terminator, which lets the texts be used with strcmp and %s as well as by
    // length.
    if (m_bFill && m_unText + a_unLen + 1 <= m_unTextMax) {
        char* pCopy = m_pText + m_unText;
        std::memcpy(pCopy, a_str, a_unLen);
        pCopy[a_unLen] = '\0';
        text = {pCopy, a_unLen};
    }
    // Counts even if the text was not stored. A buffer that turns out too small therefore shows as
    // a higher total, which HRLN_FILESYS_BuildCatalog compares after the walk.
    m_unText += a_unLen + 1;
    return text;
}

// A rule: the parent's when the attribute is absent, else the parent's levels
// and one more with the attribute's comma-separated names.
HRLN_FILESYS_RULE FS_CatalogBuilder::Rule(bool a_bPresent, const MSTR& a_mstrNames, const HRLN_FILESYS_RULE* a_pParent)
{
    if (!a_bPresent) {
        // Copies the parent's rule by value, so both share one name array and no names or text are
        // counted for it.
        return a_pParent != nullptr ? *a_pParent : HRLN_FILESYS_RULE{};
    }
    // The new level points at the parent's rule instead of copying it, so rules depend on the
    // parent entry staying at its address. Its names lie side by side from m_unNames on, as no
    // other rule adds names until this one is finished.
    HRLN_FILESYS_RULE rule = {true, m_bFill ? m_pNames + m_unNames : nullptr, 0, a_pParent};
    const char* p = a_mstrNames.strContent;
    const char* const pEnd = p + a_mstrNames.unLength;
    // For "admin, ops" this stores "admin" and "ops", adding 2 names and 6 + 4 = 10 bytes of text.
    // Items that are empty or blank, as in "a,,b", are dropped. An empty list leaves a level with
    // 0 names, which HRLN_FILESYS_RuleHolds refuses for everybody.
    while (p != nullptr && p < pEnd) {
        const char* pComma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(pEnd - p)));
        const char* pItemEnd = pComma != nullptr ? pComma : pEnd;
        const char* pStart = p;
        while (pStart < pItemEnd && HRLN_IsBlank(*pStart)) {
            ++pStart;
        }
        const char* pStop = pItemEnd;
        while (pStop > pStart && HRLN_IsBlank(pStop[-1])) {
            --pStop;
        }
        if (pStop > pStart) {
            const HRLN_FILESYS_TEXT name = Text(pStart, static_cast<uint32_t>(pStop - pStart));
            if (m_bFill && m_unNames < m_unNamesMax) {
                m_pNames[m_unNames] = name;
            }
            ++m_unNames;
            ++rule.unNames;
        }
        p = pItemEnd + 1;
    }
    return rule;
}

// Checks one element, works out its path and flags, and writes the entry in the filling pass. The
// checks run in the counting pass too, so a faulty configuration is turned down before a block is
// allocated. a_pSelf receives what Walk passes on to the children.
HRESULT32 FS_CatalogBuilder::AddEntry(HRLN_XML_NODE a_node, FS_ELEMENT a_eKind, const FS_PARENT& a_parent, FS_PARENT* a_pSelf)
{
    MSTR mstrTag = MSTR_EMPTY_VIEW();
    m_xml.GetTagName(a_node, &mstrTag);
    const int nTag = static_cast<int>(mstrTag.unLength);
    FS_ATTRIBUTES attrs;
    ReadAttributes(a_node, &attrs);
    const bool bNamed = a_eKind == FS_EL_DIRECTORY || a_eKind == FS_EL_FILE;
    // BASE may stand only at the top. Together with the next check this makes it entry 0, which
    // FS_Match and FS_AliasExpand take for granted.
    if (a_eKind == FS_EL_BASE && a_parent.nIndex >= 0) {
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_FILESYS_BuildCatalog", FS_MALFORMED,
                     "a_pCatalog->unEntriesUsed == 0 was FALSE:\n    invalid BASE tag\n");
    }
    if (a_eKind != FS_EL_BASE && a_parent.nIndex < 0) {
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_FILESYS_BuildCatalog", FS_MALFORMED, "pEntry->bBaseEntry was FALSE:\n    missing BASE tag\n");
    }
    if (bNamed && attrs.name.unLength == 0) {
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_FILESYS_BuildCatalog", FS_MALFORMED,
                     "MSTR_Len(&mstrName) > 0 was FALSE:\n    invalid or missing NAME attribute\n");
    }
    if (!bNamed && attrs.bName) {
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_FILESYS_BuildCatalog", FS_MALFORMED, "bWithName was TRUE:\n    invalid NAME attribute\n");
    }
    // FS_Match skips exactly one folder for entries below ANY_LANGUAGE, which fits just when that
    // folder is the first one of the path.
    if (a_eKind == FS_EL_ANY_LANGUAGE && !a_parent.bBase) {
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_FILESYS_BuildCatalog", FS_MALFORMED,
                     "(a_pParentEntry == HRLN_NULL) || !a_pParentEntry->bBaseEntry was TRUE:\n    ANY_LANGUAGE only at base level\n");
    }
    if (attrs.bRealm) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_FILESYS, "Error on node %.*s: REALM attribute is deprecated and ignored, see PEG 80\n", nTag,
                 mstrTag.strContent);
    }
    if (attrs.bAuthAlgo && attrs.authAlgo.unLength == 0) {
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_FILESYS_BuildCatalog", FS_MALFORMED,
                     "MSTR_Len(&mstrAuthAlgo) > 0 was FALSE:\n    found empty AUTH_ALGO attribute!\n");
    }
    const bool bSslTrue = attrs.bSslOnly && FS_EqualNoCase(attrs.sslOnly.strContent, attrs.sslOnly.unLength, "true", 4);
    // A child of a TLS-only entry cannot loosen the demand: any SSLONLY value other than "true" is
    // an error there, not an override. Elsewhere such a value has no effect.
    if (attrs.bSslOnly && !bSslTrue && (a_parent.unFlags & HRLN_FILESYS_ENTRY_TLS_ONLY) != 0) {
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_FILESYS_BuildCatalog", FS_MALFORMED, "invalid SSL-only attribute!\n");
    }

    // The entry's path: the parent's and the name; an ANY entry covers what
    // lies below its parent.
    FS_PARENT& self = *a_pSelf;
    // Taken before ReserveEntry moves the counter, so it is the index this element is about to
    // get.
    self.nIndex = static_cast<int32_t>(m_unEntries);
    self.bBase = a_eKind == FS_EL_BASE;
    uint32_t unPath = 0;
    // BASE, ANY_LANGUAGE and an ANY directly below either keep an empty path. Further down, ANY
    // gets the parent's path with a slash: below "www" it is "www/". For "/www/a.htm" its 4
    // characters beat the 3 of the directory, while "/www" itself still goes to the directory.
    if (bNamed || (a_eKind == FS_EL_ANY && a_parent.unPathLen > 0)) {
        const bool bSlash = a_parent.unPathLen > 0 && a_parent.strPath[a_parent.unPathLen - 1] != '/';
        const char* strName = bNamed ? attrs.name.strContent : "";
        const uint32_t unName = bNamed ? attrs.name.unLength : 0;
        // Summed in 64 bits so that a huge NAME cannot wrap around and slip past the limit. The
        // copies into self.strPath below depend on this check.
        const uint64_t ullPath = uint64_t{a_parent.unPathLen} + (bSlash ? 1 : 0) + unName + (a_eKind == FS_EL_ANY ? 1 : 0);
        if (ullPath > HRLN_FILESYS_PATH_MAXLEN) {
            HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_FILESYS_BuildCatalog", FS_TOO_LONG, "Configured path TOO LONG: %.*s/%.*s\n",
                         static_cast<int>(a_parent.unPathLen), a_parent.strPath, static_cast<int>(unName), strName);
        }
        std::memcpy(self.strPath, a_parent.strPath, a_parent.unPathLen);
        unPath = a_parent.unPathLen;
        if (bSlash) {
            self.strPath[unPath++] = '/';
        }
        std::memcpy(self.strPath + unPath, strName, unName);
        unPath += unName;
    }
    self.strPath[unPath] = '\0';
    self.unPathLen = unPath;

    // An alias entry sends the request on to another path, and the entry found for that path then
    // decides. Rights on the alias entry itself would not take part, hence the ban on them here.
    if (attrs.bAlias) {
        const MSTR& alias = attrs.alias;
        if (a_eKind == FS_EL_ANY || a_eKind == FS_EL_ANY_LANGUAGE) {
            HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_FILESYS_BuildCatalog", FS_MALFORMED, "alias not allowed for '%.*s'\n", nTag,
                         mstrTag.strContent);
        }
        if (alias.unLength == 0) {
            HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_FILESYS_BuildCatalog", FS_MALFORMED, "unAliasLen > 0 was FALSE:\n    alias may not be empty\n");
        }
        // FS_AliasExpand puts its own slash between the alias and the rest of the path. The single
        // "/" is allowed as the name of the root.
        if (alias.strContent[alias.unLength - 1] == '/' && alias.unLength > 1) {
            HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_FILESYS_BuildCatalog", FS_MALFORMED, "alias at '%.*s' may not end with /\n",
                         static_cast<int>(unPath), self.strPath);
        }
        if (a_eKind == FS_EL_BASE && alias.strContent[0] != '/') {
            HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_FILESYS_BuildCatalog", FS_MALFORMED,
                         "bNewAlias was FALSE:\n    alias for base entry must start with /\n");
        }
        // BASE's alias moves the whole web root; its rights stay the root's.
        if (attrs.HasRights() && a_eKind != FS_EL_BASE) {
            HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_FILESYS_BuildCatalog", FS_MALFORMED,
                         "with alias at '%.*s' no other attributes concerning rights are allowed\n", static_cast<int>(unPath),
                         self.strPath);
        }
        if (alias.unLength > HRLN_FILESYS_PATH_MAXLEN) {
            HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_FILESYS_BuildCatalog", FS_TOO_LONG, "Configured alias path TOO LONG: %.*s\n",
                         static_cast<int>(alias.unLength), alias.strContent);
        }
    }

    // Inherited: TLS only, login method, ETags; below ANY_LANGUAGE.
    uint32_t unFlags = a_parent.unFlags & (HRLN_FILESYS_ENTRY_TLS_ONLY | HRLN_FILESYS_ENTRY_ETAG | HRLN_FILESYS_ENTRY_LANGUAGE);
    unFlags |= a_eKind == FS_EL_BASE ? HRLN_FILESYS_ENTRY_BASE : 0;
    unFlags |= a_eKind == FS_EL_ANY || a_eKind == FS_EL_ANY_LANGUAGE ? HRLN_FILESYS_ENTRY_ANY : 0;
    unFlags |= a_eKind == FS_EL_ANY_LANGUAGE ? HRLN_FILESYS_ENTRY_LANGUAGE : 0;
    unFlags |= bSslTrue ? HRLN_FILESYS_ENTRY_TLS_ONLY : 0;
    unFlags |= attrs.bEtag && FS_EqualNoCase(attrs.etag.strContent, attrs.etag.unLength, "true", 4) ? HRLN_FILESYS_ENTRY_ETAG : 0;
    unFlags |= attrs.bAlias ? HRLN_FILESYS_ENTRY_ALIAS : 0;
    // Stored before the method bits are added below. Those are worked out afresh for each entry
    // from its own and the parent's rules, so children do not need them here.
    self.unFlags = unFlags;

    // Null in the counting pass. That does not disturb the counts, because inherited rules and
    // login methods take no room of their own.
    const HRLN_FILESYS_CATALOG_ENTRY* pParent = m_bFill && a_parent.nIndex >= 0 ? &m_pEntries[a_parent.nIndex] : nullptr;
    HRLN_FILESYS_CATALOG_ENTRY* pEntry = nullptr;
    const HRESULT32 result = ReserveEntry(&pEntry);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Put together locally and copied into the block at the end, so the counting pass can run the
    // same lines without a place to write to.
    HRLN_FILESYS_CATALOG_ENTRY entry = {};
    entry.path = Text(self.strPath, unPath);
    entry.authAlgo = attrs.bAuthAlgo ? Text(attrs.authAlgo.strContent, attrs.authAlgo.unLength)
                                     : (pParent != nullptr ? pParent->authAlgo : HRLN_FILESYS_TEXT{"", 0});
    entry.alias = attrs.bAlias ? Text(attrs.alias.strContent, attrs.alias.unLength) : HRLN_FILESYS_TEXT{"", 0};
    entry.read = Rule(attrs.bRead, attrs.read, pParent != nullptr ? &pParent->read : nullptr);
    // Unlike READ and the methods, WRITE gets no parent: neither the parent's names nor its
    // restrictions carry over. An entry without WRITE has a rule without levels, for which
    // HRLN_FILESYS_RuleHolds answers false.
    entry.write = Rule(attrs.bWrite, attrs.write, nullptr);
    for (uint32_t i = 0; i < HRLN_FILESYS_METHOD_COUNT; ++i) {
        entry.aMethods[i] = Rule(attrs.abMethods[i], attrs.aMethods[i], pParent != nullptr ? &pParent->aMethods[i] : nullptr);
        // An inherited rule counts as defined too, so the bits tell that a method rule applies
        // here, not that this element carries one. Methods from index 3 of
        // HRLN_FILESYS_METHOD_NAMES on also set the HTTP bit.
        const bool bDefined = attrs.abMethods[i] || (pParent != nullptr && HRLN_FILESYS_RuleDefined(pParent->aMethods[i]));
        unFlags |= bDefined ? HRLN_FILESYS_ENTRY_METHODS : 0;
        unFlags |= bDefined && i >= 3 ? HRLN_FILESYS_ENTRY_HTTP_METHODS : 0;
    }
    entry.unFlags = unFlags;
    if (pEntry != nullptr) {
        *pEntry = entry;
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_FILESYS, "%02d:  valuesUsed=%2u  BufferUsed=%3u  path=%-35.*s flags=%04X\n", self.nIndex,
                 m_unNames, m_unText, static_cast<int>(entry.path.unLen), entry.path.str, entry.unFlags);
    }
    // Has to follow the copy into the block, because the shadow entries are duplicated from the
    // finished FILE entry.
    return a_eKind == FS_EL_FILE ? AddShadowEntries(a_parent, attrs.name, static_cast<uint32_t>(self.nIndex)) : FS_OK;
}

// A FILE whose extension a shadow registration lists gets an entry with the
// same rights for its shadow name.
HRESULT32 FS_CatalogBuilder::AddShadowEntries(const FS_PARENT& a_parent, const MSTR& a_mstrName, uint32_t a_unFileIndex)
{
    // Ends up at the last dot, so "a.tar.gz" has the extension ".gz". A name without a dot gets no
    // shadow entry.
    const char* pDot = nullptr;
    for (uint32_t i = 0; i < a_mstrName.unLength; ++i) {
        pDot = a_mstrName.strContent[i] == '.' ? a_mstrName.strContent + i : pDot;
    }
    if (pDot == nullptr) {
        return FS_OK;
    }
    const uint32_t unStem = static_cast<uint32_t>(pDot - a_mstrName.strContent);
    const uint32_t unExt = a_mstrName.unLength - unStem;
    // Several registrations may list the same extension, and each adds an entry of its own. Both
    // passes read this list, so it must not change between them, or the counts differ.
    for (uint32_t s = 0; s < HRLN_FILESYS_g_Catalog.unMapToShadowFilesCount; ++s) {
        const FS_SHADOW& shadow = HRLN_FILESYS_g_Catalog.aShadows[s];
        bool bListed = false;
        // Steps from one '|' to the next. In "|.htm|.html" the first item is the 4 characters
        // between the bars and the second runs to the end of the string. The dot belongs to the
        // item, as it does to pDot, and case is ignored.
        for (const char* p = shadow.strExts; p != nullptr && *p == '|' && !bListed; p = std::strchr(p + 1, '|')) {
            const char* pEnd = std::strchr(p + 1, '|');
            const size_t unItem = pEnd != nullptr ? static_cast<size_t>(pEnd - p - 1) : std::strlen(p + 1);
            bListed = FS_EqualNoCase(p + 1, static_cast<uint32_t>(unItem), pDot, unExt);
        }
        if (!bListed) {
            continue;
        }
        char strName[HRLN_FILESYS_PATH_MAXLEN + 1];
        // For "index.htm" unStem is 5 and unExt is 4. Flag 0 keeps 5 characters and gives "index"
        // plus the second text; otherwise the 9 characters of the full name are kept.
        const uint32_t unKeep = shadow.unFlag == 0 ? unStem : a_mstrName.unLength;
        const bool bSlash = a_parent.unPathLen > 0 && a_parent.strPath[a_parent.unPathLen - 1] != '/';
        const int nLength = std::snprintf(strName, sizeof(strName), "%.*s%s%.*s%s", static_cast<int>(a_parent.unPathLen), a_parent.strPath,
                                          bSlash ? "/" : "", static_cast<int>(unKeep), a_mstrName.strContent, shadow.strSecond);
        // snprintf returns the length it would have needed, so a value of the buffer size or more
        // means the name was cut. A cut name would give rights to a different path.
        if (nLength < 0 || static_cast<size_t>(nLength) >= sizeof(strName)) {
            HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_FILESYS_BuildCatalog", FS_TOO_LONG, "Configured path TOO LONG: %s\n", strName);
        }
        HRLN_FILESYS_CATALOG_ENTRY* pEntry = nullptr;
        const HRESULT32 result = ReserveEntry(&pEntry);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        // Called in both passes, outside the test for an entry, so that the text is counted in the
        // first one.
        const HRLN_FILESYS_TEXT path = Text(strName, static_cast<uint32_t>(nLength));
        if (pEntry != nullptr) {
            *pEntry = m_pEntries[a_unFileIndex];
            pEntry->path = path;
        }
    }
    return FS_OK;
}

// Adds the entry of a_node and then goes through its child elements depth first. A parent is thus
// complete before its children link their rules to it. The first error ends the walk; the nesting
// depth of the XML is the depth of the recursion.
HRESULT32 FS_CatalogBuilder::Walk(HRLN_XML_NODE a_node, const FS_PARENT& a_parent)
{
    MSTR mstrTag = MSTR_EMPTY_VIEW();
    m_xml.GetTagName(a_node, &mstrTag);
    const FS_ELEMENT_NAME* pKind = nullptr;
    for (const FS_ELEMENT_NAME& element : FS_ELEMENTS) {
        if (mstrTag.unLength == std::strlen(element.strTag) && std::memcmp(mstrTag.strContent, element.strTag, mstrTag.unLength) == 0) {
            pKind = &element;
        }
    }
    // The element is skipped together with what lies below it, and the build goes on.
    if (pKind == nullptr) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_FILESYS, "Unknown element %.*s in the file catalogue ignored\n", static_cast<int>(mstrTag.unLength),
                 mstrTag.strContent);
        return FS_OK;
    }
    // Lives on the stack of this level for as long as its children are walked, since they read
    // their parent's path and flags from it.
    FS_PARENT self;
    HRESULT32 result = AddEntry(a_node, pKind->eKind, a_parent, &self);
    HRLN_XML_NODE child = nullptr;
    if (!HRLN_IS_ERROR(result)) {
        m_xml.GetNode(a_node, HRLN_XML_NAV_FIRST_CHILD, HRLN_XML_KIND_ELEMENT, &child);
    }
    while (child != nullptr && !HRLN_IS_ERROR(result)) {
        result = Walk(child, self);
        HRLN_XML_NODE next = nullptr;
        m_xml.GetNode(child, HRLN_XML_NAV_NEXT_SIBLING, HRLN_XML_KIND_ELEMENT, &next);
        child = next;
    }
    return result;
}

// ---- lookup -----------------------------------------------------------------------

// The entry of a path and where the matched part of the path ends.
struct FS_MATCH {
    const HRLN_FILESYS_CATALOG_ENTRY* pEntry;
    // Counted from the start of the whole path, not from the offset the match began at.
    // FS_AliasExpand takes what follows as the rest to put behind the alias.
    uint32_t unEnd;
    bool bExact;
};

// Needs a catalogue with at least BASE, so callers go through FS_HaveCatalog first. a_unOffset
// lies behind a BASE alias already put in front of the path, as catalogue paths do not contain it.
FS_MATCH FS_Match(const char* a_strPath, uint32_t a_unOffset)
{
    const HRLN_FILESYS_CATALOG& catalog = HRLN_FILESYS_g_Catalog;
    const uint32_t unPathLen = static_cast<uint32_t>(std::strlen(a_strPath));
    uint32_t unStart = a_unOffset <= unPathLen ? a_unOffset : unPathLen;
    unStart += a_strPath[unStart] == '/' ? 1 : 0;
    // Entries below ANY_LANGUAGE are compared behind the first folder.
    const char* pSlash = std::strchr(a_strPath + unStart, '/');
    // For "/en/index.htm" unStart is 1 and this is 4, leaving "index.htm" to compare. Without a
    // further slash it is the end of the path, so no entry below ANY_LANGUAGE can match.
    const uint32_t unLanguageStart = pSlash != nullptr ? static_cast<uint32_t>(pSlash - a_strPath) + 1 : unPathLen;

    // BASE is the answer when nothing else fits, so the result has an entry in any case.
    FS_MATCH best = {&catalog.pEntries[0], unStart, false};
    const HRLN_FILESYS_CATALOG_ENTRY* pFallback = nullptr;
    uint32_t unBestLen = 0;
    for (uint32_t i = 1; i < catalog.unEntriesUsed; ++i) {
        const HRLN_FILESYS_CATALOG_ENTRY& entry = catalog.pEntries[i];
        // An ANY or ANY_LANGUAGE at base level. The first in document order is remembered and used
        // below if no entry with a path matched; it then takes precedence over BASE.
        if (entry.path.unLen == 0) {
            pFallback = pFallback != nullptr ? pFallback : &entry;
            continue;
        }
        const uint32_t unFrom = (entry.unFlags & HRLN_FILESYS_ENTRY_LANGUAGE) != 0 ? unLanguageStart : unStart;
        const char* strRest = a_strPath + unFrom;
        const uint32_t unRest = unPathLen - unFrom;
        if (entry.path.unLen > unRest || HRLN_strnicmp(entry.path.str, strRest, entry.path.unLen) != 0) {
            continue;
        }
        // An exact match cannot be beaten by a prefix, so the search ends. If two entries have the
        // same path, the earlier one wins.
        if (entry.path.unLen == unRest) {
            return {&entry, unPathLen, true};
        }
        // Keeps "www" from covering "www2/a.htm": the character behind the match must be a slash,
        // unless the entry's path ends with one itself. With equal lengths the strict comparison
        // below keeps the earlier entry.
        const bool bBoundary = strRest[entry.path.unLen] == '/' || entry.path.str[entry.path.unLen - 1] == '/';
        if (bBoundary && entry.path.unLen > unBestLen) {
            unBestLen = entry.path.unLen;
            best = {&entry, unFrom + entry.path.unLen, false};
        }
    }
    if (unBestLen == 0 && pFallback != nullptr) {
        best = {pFallback, unStart, false};
    }
    return best;
}

// Expands the entry's alias into a_strPath; false when the path stays.
HRESULT32 FS_AliasExpand(char* a_strPath, const FS_MATCH& a_match, uint32_t* a_punOffset, bool* a_pbChanged)
{
    *a_pbChanged = false;
    const HRLN_FILESYS_CATALOG_ENTRY& base = HRLN_FILESYS_g_Catalog.pEntries[0];
    const HRLN_FILESYS_CATALOG_ENTRY& entry = *a_match.pEntry;
    const bool bBase = (entry.unFlags & HRLN_FILESYS_ENTRY_BASE) != 0;
    const bool bBaseAlias = base.alias.unLen > 0;
    const char* strRest = a_strPath + a_match.unEnd;
    // Drops the slash at the start of the rest; the separator is put back only if something
    // follows, so an alias to a file does not gain a trailing slash.
    strRest += *strRest == '/' ? 1 : 0;
    const char* strRestSep = *strRest != '\0' ? "/" : "";
    char strNew[HRLN_FILESYS_PATH_SIZE];
    int nLength = 0;
    // An absolute alias replaces the matched part. With "img" aliased to "/data/img", the path
    // "/img/a.png" has unEnd 4 and becomes "/data/img/a.png".
    if (!bBase && entry.alias.unLen > 0 && entry.alias.str[0] == '/') {
        nLength = std::snprintf(strNew, sizeof(strNew), "%s%s%s", entry.alias.str, strRestSep, strRest);
        // The alias leads to the web root itself, so the next match has to begin behind it, as it
        // does for other paths below the BASE alias. Otherwise the offset stays 0 and the new path
        // is matched from its start.
        if (bBaseAlias && FS_EqualNoCase(entry.alias.str, entry.alias.unLen, base.alias.str, base.alias.unLen)) {
            *a_punOffset = entry.alias.unLen;
        }
    } else if (!bBase && entry.alias.unLen > 0) {
        // relative to the BASE alias, or to the root without one
        const bool bSlash = !bBaseAlias || base.alias.str[base.alias.unLen - 1] != '/';
        // With BASE aliased to "/web" and the entry to "shared", "/img/a.png" becomes
        // "/web/shared/a.png" with offset 4, and the next match sees "shared/a.png". Without a
        // BASE alias the same entry gives "/shared/a.png" and offset 0.
        nLength = std::snprintf(strNew, sizeof(strNew), "%s%s%s%s%s", base.alias.str, bSlash ? "/" : "", entry.alias.str, strRestSep,
                                strRest);
        *a_punOffset = base.alias.unLen;
    } else if (bBaseAlias) {
        // No alias of its own: the whole path moves below the BASE alias, "/x.htm" to
        // "/web/x.htm", and offset 4 makes the second match see the same "x.htm" again.
        nLength = std::snprintf(strNew, sizeof(strNew), "%s%s", base.alias.str, a_strPath);
        *a_punOffset = base.alias.unLen;
    } else {
        return FS_OK;
    }
    // Also catches a result cut by snprintf. The caller's path is untouched up to here; its buffer
    // must hold HRLN_FILESYS_PATH_MAXLEN characters and the terminator.
    if (nLength < 0 || static_cast<size_t>(nLength) > HRLN_FILESYS_PATH_MAXLEN) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_FILESYS_AliasExpand", FS_TOO_LONG, "path too long: %s\n", a_strPath);
    }
    std::memcpy(a_strPath, strNew, static_cast<size_t>(nLength) + 1);
    *a_pbChanged = true;
    return FS_OK;
}

// Builds on first use. After a failed build the count is still 0, so the next call tries again.
bool FS_HaveCatalog()
{
    if (HRLN_FILESYS_g_Catalog.unEntriesUsed == 0) {
        HRLN_FILESYS_BuildCatalog();
    }
    return HRLN_FILESYS_g_Catalog.unEntriesUsed > 0;
}

}  // namespace

// True if at least one level came from an attribute, even one with an empty list. That separates
// "no rule given" from "a rule that lets nobody in", which HRLN_FILESYS_RuleHolds both answers
// with false.
bool HRLN_FILESYS_RuleDefined(const HRLN_FILESYS_RULE& a_rule)
{
    for (const HRLN_FILESYS_RULE* pLevel = &a_rule; pLevel != nullptr; pLevel = pLevel->pParent) {
        if (pLevel->bLevel) {
            return true;
        }
    }
    return false;
}

// Within a level one matching name is enough, but the levels up to the top must all hold. With
// READ="ops,admin" on the parent and READ="admin" on the child, a user "ops" passes the parent's
// level and fails the child's. A rule without levels does not hold.
bool HRLN_FILESYS_RuleHolds(const HRLN_FILESYS_RULE& a_rule, const HRLN_FILESYS_CREDENTIALS& a_credentials)
{
    bool bAnyLevel = false;
    for (const HRLN_FILESYS_RULE* pLevel = &a_rule; pLevel != nullptr; pLevel = pLevel->pParent) {
        if (!pLevel->bLevel) {
            continue;
        }
        bAnyLevel = true;
        bool bLevelHolds = false;
        for (uint32_t i = 0; i < pLevel->unNames && !bLevelHolds; ++i) {
            const HRLN_FILESYS_TEXT& name = pLevel->pNames[i];
            // The system's name stands for the system user, which skips the
            // rules: no name or group a client holds ever matches it.
            if (std::strcmp(name.str, HRLN_XUDB_SYSTEM_NAME) == 0) {
                continue;
            }
            const MSTR& user = a_credentials.mstrUserName;
            // Compared by length and exact bytes, so case matters here, unlike in paths. An empty
            // user name matches nothing, yet the realms are still tried.
            bLevelHolds = user.unLength == name.unLen && user.unLength > 0 && std::memcmp(user.strContent, name.str, name.unLen) == 0;
            for (HRLN_XUDB_REALMS p = a_credentials.apRealms; p != nullptr && *p != nullptr && !bLevelHolds; ++p) {
                bLevelHolds = std::strcmp(*p, name.str) == 0;
            }
        }
        // One failing level settles it; a wider list further up cannot make up for it.
        if (!bLevelHolds) {
            return false;
        }
    }
    return bAnyLevel;
}

// Counts, allocates one block, fills it and only then switches the global catalogue over. A
// failure on the way leaves the previous catalogue in use.
HRESULT32 HRLN_FILESYS_BuildCatalog()
{
    HRLN_XML_NODE ndeRoot = HRLN_g_pMCB->GetRootNode != nullptr ? HRLN_g_pMCB->GetRootNode() : nullptr;
    const HRLN_XML_IF* pXML = HRLN_FILESYS_XML();
    if (ndeRoot == nullptr || pXML == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_FILESYS),
                  "a_ndeRoot was HRLN_NULL No external SystemRoot and no WebCfg, giving up.\n");
    }
    HRLN_XML_NODE ndeBase = nullptr;
    pXML->FindNodeByTagname(ndeRoot, HRLN_XML_NAV_FIRST_CHILD, "BASE", &ndeBase);
    if (ndeBase == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, HRLN_RESULT(ST_MISSING, MODULE_FILESYS), " Failed: Filesystem Configuration not found.\n");
    }
    // Stands for the place above BASE: index -1, no path, no flags to inherit.
    const FS_PARENT top = {-1, "", 0, 0, false};
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_FILESYS, "Building Filesystem Catalog 1: determining sizes\n");
    FS_CatalogBuilder sizes(*pXML, false);
    HRESULT32 result = sizes.Walk(ndeBase, top);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Rounds the header up to the alignment of the entries: a header of 8 bytes with an alignment
    // of 16 gives (8 + 15) / 16 * 16 = 16. The names can follow the entries directly because an
    // entry itself contains HRLN_FILESYS_TEXT and so is aligned at least as strictly; the
    // characters come last as they need no alignment.
    const size_t unEntriesAt = (sizeof(FS_CATALOG_BLOCK) + alignof(HRLN_FILESYS_CATALOG_ENTRY) - 1) / alignof(HRLN_FILESYS_CATALOG_ENTRY) *
                               alignof(HRLN_FILESYS_CATALOG_ENTRY);
    const size_t unNamesAt = unEntriesAt + sizes.m_unEntries * sizeof(HRLN_FILESYS_CATALOG_ENTRY);
    const size_t unTextAt = unNamesAt + sizes.m_unNames * sizeof(HRLN_FILESYS_TEXT);
    const size_t unSize = unTextAt + sizes.m_unText;
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_FILESYS, "Building Filesystem Catalog 1: entries=%zu values=%zu buffer=%zu size=%zu\n",
             static_cast<size_t>(sizes.m_unEntries), static_cast<size_t>(sizes.m_unNames), static_cast<size_t>(sizes.m_unText), unSize);
    // The allocator takes a 32-bit size. A larger sum is treated as a failed allocation instead of
    // being cut to a block that is too small.
    auto* pbyBuffer = static_cast<uint8_t*>(unSize <= UINT32_MAX ? FS_Mem()->NewZeroed(static_cast<uint32_t>(unSize)) : nullptr);
    if (pbyBuffer == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_FILESYS, "pbyBuffer");
    }
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_FILESYS, "Building Filesystem Catalog 2: final construction\n");
    FS_CatalogBuilder fill(*pXML, true);
    auto* pEntries = reinterpret_cast<HRLN_FILESYS_CATALOG_ENTRY*>(pbyBuffer + unEntriesAt);
    fill.SetStorage(pEntries, sizes.m_unEntries, reinterpret_cast<HRLN_FILESYS_TEXT*>(pbyBuffer + unNamesAt), sizes.m_unNames,
                    reinterpret_cast<char*>(pbyBuffer + unTextAt), sizes.m_unText);
    result = fill.Walk(ndeBase, top);
    // Name and text overruns are skipped silently while filling and show up only in these totals.
    // The number of entries has been checked by ReserveEntry already.
    if (!HRLN_IS_ERROR(result) && fill.m_unNames > sizes.m_unNames) {
        result = HRLN_RESULT(ST_WRONG_STATE, MODULE_FILESYS);
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, "valuecount exceeded!\n");
    }
    if (!HRLN_IS_ERROR(result) && fill.m_unText > sizes.m_unText) {
        result = HRLN_RESULT(ST_WRONG_STATE, MODULE_FILESYS);
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, "buffercount exceeded!\n");
    }
    if (HRLN_IS_ERROR(result)) {
        // Nothing global refers to the new block yet, so it can go without touching the chain.
        FS_Mem()->Free(pbyBuffer);
        return result;
    }
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_FILESYS, "Building Filesystem Catalog 2: entries=%zu values=%zu buffer=%zu size=%zu\n",
             static_cast<size_t>(fill.m_unEntries), static_cast<size_t>(fill.m_unNames), static_cast<size_t>(fill.m_unText), unSize);
    auto* pBlock = reinterpret_cast<FS_CATALOG_BLOCK*>(pbyBuffer);
    // The former block is chained, not freed, since handles and kept walks may still hold pointers
    // to its entries. Repeated builds therefore add memory until HRLN_FILESYS_FreeCatalog.
    pBlock->pPrevious = HRLN_FILESYS_g_Catalog.pBlock;
    HRLN_FILESYS_g_Catalog.pBlock = pBlock;
    HRLN_FILESYS_g_Catalog.pEntries = pEntries;
    HRLN_FILESYS_g_Catalog.unEntriesUsed = fill.m_unEntries;
    HRLN_FILESYS_g_Catalog.bRebuild = false;
    FS_CatalogChanged();
    return FS_OK;
}

// Builds if there is no catalogue yet or if shadow files were registered since the last build.
// This is the point at which late registrations take effect.
HRESULT32 HRLN_FILESYS_CatalogStartupComplete()
{
    if (HRLN_FILESYS_g_Catalog.unEntriesUsed > 0 && !HRLN_FILESYS_g_Catalog.bRebuild) {
        return FS_OK;
    }
    const HRESULT32 result = HRLN_FILESYS_BuildCatalog();
    // A configuration without file rights leaves only the system user to files;
    // the start goes on.
    return HRLN_IS_ERROR(result) ? HRLN_RESULT(ST_IGNORED, MODULE_FILESYS) : result;
}

// Invalidates the entry pointers handed out so far, from earlier builds too, so no open handle may
// still use one. The shadow registrations go as well and have to be made again before a new build
// can include them.
void HRLN_FILESYS_FreeCatalog()
{
    HRLN_FILESYS_CATALOG& catalog = HRLN_FILESYS_g_Catalog;
    for (FS_CATALOG_BLOCK* pBlock = catalog.pBlock; pBlock != nullptr;) {
        // Read before the Free, because the link lies inside the block being released.
        FS_CATALOG_BLOCK* pPrevious = pBlock->pPrevious;
        FS_Mem()->Free(pBlock);
        pBlock = pPrevious;
    }
    for (uint32_t i = 0; i < catalog.unMapToShadowFilesCount; ++i) {
        FS_Mem()->Free(catalog.aShadows[i].strExts);
        FS_Mem()->Free(catalog.aShadows[i].strSecond);
    }
    catalog = HRLN_FILESYS_CATALOG{};
    FS_CatalogChanged();
}

// Looks the path up as it stands, without normalising it or following aliases. Null means that
// there is no catalogue; with one, a path that matches nothing yields BASE.
const HRLN_FILESYS_CATALOG_ENTRY* HRLN_FILESYS_FindCatalogEntry(const char* a_strPath, uint32_t a_unOffset)
{
    return FS_HaveCatalog() ? FS_Match(a_strPath, a_unOffset).pEntry : nullptr;
}

// Turns the path into its final form in place: canonical form, first match, alias, and a second
// match if the alias changed it. Aliases are followed for one step, so an alias on the entry found
// by the second match is not expanded. On failure the entry is null, but the path may already be
// altered.
HRESULT32 HRLN_FILESYS_ConstructFinalPath(char* a_strPath, const HRLN_FILESYS_CATALOG_ENTRY** a_ppEntry, uint32_t* a_punOffset,
                                          bool* a_pbFolder)
{
    *a_ppEntry = nullptr;
    *a_punOffset = 0;
    *a_pbFolder = false;
    char strIn[HRLN_FILESYS_PATH_SIZE];
    const size_t unIn = std::strlen(a_strPath);
    // A path too long for a record is still walked, just not looked up or kept.
    const bool bKeepable = unIn < sizeof(strIn);
    const uint32_t unHash = bKeepable ? FS_PathHash(a_strPath, static_cast<uint32_t>(unIn)) : 0;
    uint64_t ullGeneration = 0;
    HRESULT32 kept = 0;
    if (bKeepable && FS_KeptWalk(a_strPath, static_cast<uint32_t>(unIn), unHash, a_ppEntry, a_punOffset, a_pbFolder, &kept, &ullGeneration)) {
        return kept;
    }
    if (bKeepable) {
        // Saved now because the steps below rewrite a_strPath, while the record must be found
        // again under the text as it came in.
        std::memcpy(strIn, a_strPath, unIn + 1);
    }
    HRESULT32 result = HRLN_FILESYS_CanonicalPath(a_strPath, a_pbFolder);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Normalizing/Verifying path failed\n");
    }
    if (!FS_HaveCatalog()) {
        HRLN_FAIL(HRLN_LVL_FILE, HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_FILESYS), " Failed: No file catalogue.\n");
    }
    FS_MATCH match = FS_Match(a_strPath, 0);
    bool bChanged = false;
    result = FS_AliasExpand(a_strPath, match, a_punOffset, &bChanged);
    if (!HRLN_IS_ERROR(result) && bChanged) {
        // Joining an alias and the rest can produce doubled slashes, for instance with the alias
        // "/", so the path is normalised again before it is matched.
        result = HRLN_FILESYS_NormalizePath(a_strPath);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Normalizing/Verifying path failed\n");
        }
        // The entry whose rights apply is the one for the new path. The offset skips the BASE
        // alias, which the catalogue paths do not contain.
        match = FS_Match(a_strPath, *a_punOffset);
    }
    *a_ppEntry = HRLN_IS_ERROR(result) ? nullptr : match.pEntry;
    // Failures are not kept, so a path that failed is worked out again on the next call.
    if (bKeepable && !HRLN_IS_ERROR(result)) {
        FS_KeepWalk(strIn, static_cast<uint32_t>(unIn), unHash, a_strPath, *a_ppEntry, *a_punOffset, *a_pbFolder, result, ullGeneration);
    }
    return result;
}

// Adds a registration that the next build turns into extra entries. The strings are copied, so the
// caller keeps its own; the copies belong to the catalogue until HRLN_FILESYS_FreeCatalog.
HRESULT32 HRLN_FILESYS_RegisterShadowFile(const char* a_strExtensions, const char* a_strSecond, uint32_t a_unFlag)
{
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strExtensions);
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strSecond);
    HRLN_FILESYS_CATALOG& catalog = HRLN_FILESYS_g_Catalog;
    if (catalog.unMapToShadowFilesCount >= FS_SHADOW_MAX) {
        HRLN_FAIL(HRLN_LVL_ERROR, HRLN_RESULT(ST_NO_FREE_SLOT, MODULE_FILESYS),
                  "HRLN_FILESYS_g_Catalog.unMapToShadowFilesCount < HRLN_FILESYS_SHADOW_EXTENSIONS was FALSE:\n"
                  "    too many shadow file registrations\n");
    }
    // The search in AddShadowEntries starts at a '|' and would find no extension in a list without
    // one in front.
    if (a_strExtensions[0] != '|') {
        HRLN_FAIL(HRLN_LVL_ERROR, FS_MALFORMED, "pShadowMap->pstrExts[0] == '|' was FALSE:\n    extension list must start with |\n");
    }
    FS_SHADOW shadow = {FS_Mem()->NewString(a_strExtensions), FS_Mem()->NewString(a_strSecond), a_unFlag};
    if (shadow.strExts == nullptr || shadow.strSecond == nullptr) {
        FS_Mem()->Free(shadow.strExts);
        FS_Mem()->Free(shadow.strSecond);
        HRLN_FAIL_MEMORY(MODULE_FILESYS, "pShadowMap->pstrExts");
    }
    catalog.aShadows[catalog.unMapToShadowFilesCount++] = shadow;
    // The present entries lack the new shadow names. They stay in use, and the flag makes
    // HRLN_FILESYS_CatalogStartupComplete build again.
    if (catalog.unEntriesUsed > 0) {
        catalog.bRebuild = true;
        HRLN_LOG(HRLN_LVL_INFO, MODULE_FILESYS, "Filesystem Catalog need to be recreated since additional shadow file registered\n");
    }
    return FS_OK;
}

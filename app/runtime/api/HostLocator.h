// The runtime's service locator and the interfaces it hands out.
//
// Each interface is a class whose virtual operations are the runtime's slots
// in order; interfaces whose operations start at slot 2 open with the two
// destructor slots. Values the runtime calls 32-bit are fixed-width here.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

// Optimised builds of the C library make the byte-order functions macros,
// which would rename the socket interface's operations of the same names.
#undef htonl
#undef ntohl
#undef htons
#undef ntohs

// ---- sockets (locator slot 2) -----------------------------------------------
// Address record: family 2 (IPv4), port and address in network order.
struct HostSockAddr {
    uint16_t unFamily;
    uint16_t unPort;
    uint32_t unAddr;
    uint8_t abyZero[8];
};
static_assert(sizeof(HostSockAddr) == 16);

// Socket set of select: a count and the sockets.
constexpr uint32_t HOST_FD_SETSIZE = 40;
struct HostFdSet {
    uint32_t unCount;
    int32_t anSocket[HOST_FD_SETSIZE];
};

// One piece of a gather send: bytes in the caller's memory.
struct HostIoVec {
    const void* pData;
    int32_t nLength;
};
constexpr int32_t HOST_IOV_MAX = 8;

// Socket options of setSockOpt.
enum : int32_t {
    HOST_SO_GENERIC = 1,       // accepted, no effect
    HOST_SO_NONBLOCKING = 4,
    HOST_SO_REUSEADDR = 5,
    HOST_SO_NODELAY = 6,
    HOST_SO_KEEPALIVE = 10,
    HOST_SO_ADD_MEMBERSHIP = 12,
    HOST_SO_DROP_MEMBERSHIP = 13,
    HOST_SO_MULTICAST_IF = 14,
    HOST_SO_MULTICAST_LOOP = 15,
    HOST_SO_MULTICAST_TTL = 16,
};

enum : int32_t {
    HOST_SOCK_STREAM = 1,
    HOST_SOCK_DGRAM = 2,
};

class ExtOpiSocketIf {
public:
    virtual ~ExtOpiSocketIf() = default;                                                   // 0, 1
    virtual int32_t send(int32_t a_nSock, const void* a_pBuf, int32_t a_nLen, uint8_t a_byFlags) = 0;  // 2
    virtual int32_t getPeerName(int32_t a_nSock, HostSockAddr* a_pAddr) = 0;                // 3
    virtual int32_t getSockName(int32_t a_nSock, HostSockAddr* a_pAddr) = 0;                // 4
    virtual int32_t setSockOpt(int32_t a_nSock, int32_t a_nOption, int32_t a_nValue) = 0;   // 5
    virtual int32_t getLastError(int32_t a_nSock) = 0;                                      // 6 Linux errno
    virtual int32_t recv(int32_t a_nSock, void* a_pBuf, int32_t a_nSize, uint8_t a_byPeek) = 0;  // 7
    virtual int32_t shutdown(int32_t a_nSock, int32_t a_nHow) = 0;                          // 8
    virtual int32_t close(int32_t a_nSock) = 0;                                             // 9
    virtual void closeAll() = 0;                                                            // 10
    virtual int32_t bind(int32_t a_nSock, const HostSockAddr* a_pAddr) = 0;                 // 11
    virtual int32_t createSocket(int32_t a_nKind) = 0;                                      // 12
    virtual int32_t listen(int32_t a_nSock, int32_t a_nBacklog) = 0;                        // 13
    virtual int32_t sendTo(int32_t a_nSock, const void* a_pBuf, int32_t a_nLen, int32_t a_nFlags,
                           const HostSockAddr* a_pAddr) = 0;                                // 14
    virtual int32_t recvFrom(int32_t a_nSock, void* a_pBuf, int32_t a_nLen, int32_t a_nFlags,
                             HostSockAddr* a_pAddr) = 0;                                    // 15
    virtual int32_t connect(int32_t a_nSock, const HostSockAddr* a_pAddr) = 0;              // 16
    virtual int32_t accept(int32_t a_nSock, HostSockAddr* a_pAddr) = 0;                     // 17
    virtual int32_t select(int32_t a_nCount, HostFdSet* a_pRead, HostFdSet* a_pWrite, HostFdSet* a_pExcept,
                           int32_t a_nTimeoutMs) = 0;                                       // 18
    virtual int32_t fdIsSet(int32_t a_nSock, const HostFdSet* a_pSet) = 0;                  // 19
    virtual void fdZero(HostFdSet* a_pSet) = 0;                                             // 20
    virtual void fdSet(int32_t a_nSock, HostFdSet* a_pSet) = 0;                             // 21
    virtual uint32_t htonl(uint32_t a_unValue) = 0;                                         // 22
    virtual uint32_t ntohl(uint32_t a_unValue) = 0;                                         // 23
    virtual uint16_t htons(uint16_t a_unValue) = 0;                                         // 24
    virtual uint16_t ntohs(uint16_t a_unValue) = 0;                                         // 25
    virtual const char* errorText(int32_t a_nError) = 0;                                    // 26
    virtual int32_t reserved27() { return -1; }                                             // 27
    // 28: our runtime's extension: sends up to a_nCount bytes of the Linux
    // descriptor a_nFd from *a_pllOffset (moved on by what went) without the
    // caller's memory in between. Answers the bytes sent (0: the file ends
    // there), or -1 with the socket's last error set as send sets it.
    virtual int32_t sendFile(int32_t a_nSock, int32_t a_nFd, int64_t* a_pllOffset, int32_t a_nCount) = 0;
    // 29: our runtime's extension: sends the pieces in order in one call (at
    // most HOST_IOV_MAX), as much as the socket takes now. Answers the bytes
    // sent, or -1 with the socket's last error set as send sets it.
    virtual int32_t sendGather(int32_t a_nSock, const HostIoVec* a_pVec, int32_t a_nCount) = 0;
};

// ---- drive parameters (locator slot 3) ----------------------------------------
// Description of a parameter as the runtime keeps it.
struct HostParamDescription {
    uint32_t unElementCount;  // number of indices
    uint32_t unType;          // HOST_PT_* below
    uint32_t unWritable;      // 0 read-only
    char szName[64];
};

// Value types in the order of every typed family of slots.
enum : uint32_t {
    HOST_PT_I8, HOST_PT_I16, HOST_PT_I32, HOST_PT_I64,
    HOST_PT_U8, HOST_PT_U16, HOST_PT_U32, HOST_PT_U64,
    HOST_PT_FLOAT, HOST_PT_DOUBLE, HOST_PT_COUNT
};

// One declaration per value type of a family, in family order.
#define HOST_PARAM_FAMILY(decl)                                                              \
    decl(int8_t) decl(int16_t) decl(int32_t) decl(int64_t) decl(uint8_t) decl(uint16_t)      \
    decl(uint32_t) decl(uint64_t) decl(float) decl(double)

class ExtOpiParamIf {
public:
    virtual ~ExtOpiParamIf() = default;  // 0, 1
    // 2 to 12: one value of a connector or binector source.
    virtual uint32_t getBinectorValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, uint8_t* a_pValue) = 0;  // 2
#define HOST_PARAM_CONNECTOR(T) \
    virtual uint32_t getConnectorValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T* a_pValue) = 0;
    HOST_PARAM_CONNECTOR(uint8_t)   // 3
    HOST_PARAM_CONNECTOR(int8_t)    // 4
    HOST_PARAM_CONNECTOR(uint16_t)  // 5
    HOST_PARAM_CONNECTOR(int16_t)   // 6
    HOST_PARAM_CONNECTOR(uint32_t)  // 7
    HOST_PARAM_CONNECTOR(int32_t)   // 8
    HOST_PARAM_CONNECTOR(uint64_t)  // 9
    HOST_PARAM_CONNECTOR(int64_t)   // 10
    HOST_PARAM_CONNECTOR(float)     // 11
    HOST_PARAM_CONNECTOR(double)    // 12
#undef HOST_PARAM_CONNECTOR
    // 13: source of a sink parameter.
    virtual uint32_t getBicoSource(uint32_t a_unOne, uint16_t a_unSinkParam, uint16_t* a_punDo, uint16_t* a_punParam) = 0;
    // 14 to 23: read indices first..last.
#define HOST_PARAM_READ_ARRAY(T)                                                               \
    virtual uint32_t readArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, uint16_t a_unLast, \
                               T* a_pValues, uint32_t a_unAccess) = 0;
    HOST_PARAM_FAMILY(HOST_PARAM_READ_ARRAY)
#undef HOST_PARAM_READ_ARRAY
    // 24 to 33: write a_unCount values from index first on.
#define HOST_PARAM_WRITE_ARRAY(T)                                                              \
    virtual uint32_t writeArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, const T* a_pValues, \
                                uint32_t a_unCount, uint32_t a_unAccess) = 0;
    HOST_PARAM_FAMILY(HOST_PARAM_WRITE_ARRAY)
#undef HOST_PARAM_WRITE_ARRAY
    // 34 to 43: read first..last with one result per element (results may be null).
#define HOST_PARAM_READ_ARRAY_RES(T)                                                           \
    virtual uint32_t readArrayResults(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, uint16_t a_unLast, \
                                      T* a_pValues, uint32_t* a_punResults) = 0;
    HOST_PARAM_FAMILY(HOST_PARAM_READ_ARRAY_RES)
#undef HOST_PARAM_READ_ARRAY_RES
    // 44 to 53: write first..last with one result per element (results may be null).
#define HOST_PARAM_WRITE_ARRAY_RES(T)                                                          \
    virtual uint32_t writeArrayResults(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, uint16_t a_unLast, \
                                       const T* a_pValues, uint32_t* a_punResults) = 0;
    HOST_PARAM_FAMILY(HOST_PARAM_WRITE_ARRAY_RES)
#undef HOST_PARAM_WRITE_ARRAY_RES
    virtual uint32_t getDescription(uint16_t a_unDo, uint16_t a_unParam, HostParamDescription* a_pDesc) = 0;  // 54
    virtual uint32_t reserved55() { return 0; }                                                             // 55
    // 56 to 65: read one value.
#define HOST_PARAM_GET(T) \
    virtual uint32_t getValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T* a_pValue, uint32_t a_unAccess) = 0;
    HOST_PARAM_FAMILY(HOST_PARAM_GET)
#undef HOST_PARAM_GET
    // 66 to 75: write one value.
#define HOST_PARAM_SET(T) \
    virtual uint32_t setValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value, uint32_t a_unAccess) = 0;
    HOST_PARAM_FAMILY(HOST_PARAM_SET)
#undef HOST_PARAM_SET
    // 76 to 85: read one value without access word.
#define HOST_PARAM_READ(T) \
    virtual uint32_t readValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T* a_pValue) = 0;
    HOST_PARAM_FAMILY(HOST_PARAM_READ)
#undef HOST_PARAM_READ
    // 86 to 95: write one value without access word.
#define HOST_PARAM_WRITE(T) \
    virtual uint32_t writeValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value) = 0;
    HOST_PARAM_FAMILY(HOST_PARAM_WRITE)
#undef HOST_PARAM_WRITE
};

// ---- panel control (locator slot 4) ---------------------------------------------------
// Control codes of the web control panel.
enum : uint16_t {
    HOST_CONTROL_PANEL = 1150,           // the panel holds control, no set point
    HOST_CONTROL_PANEL_SETPOINT = 1151,  // the panel drives with a speed set point
};
struct HostControlRecord {
    uint16_t unCode;
};

class ExtOpiControlIf {
public:
    virtual ~ExtOpiControlIf() = default;                                 // 0, 1
    virtual uint32_t setControl(const HostControlRecord* a_pRecord) = 0;  // 2
    virtual uint32_t setSetpoint(float a_fSetpoint) = 0;                  // 3
};

// ---- per-drive-object jobs (locator slot 6) -------------------------------------
// A request for a description file of the drive. The runtime keeps a copy of
// the record, produces the file later and then calls pfnDone with the request
// field of its copy (which the module may clear through the returned handle
// meanwhile), the file's name, status 0 for a produced file and whether it is
// compressed.
using HostJobDoneFn = void (*)(void* a_pRequest, const char* a_strFileName, uint32_t a_unStatus,
                               uint32_t a_unCompressed);
struct HostJobRecord {
    HostJobDoneFn pfnDone;
    void* pRequest;
    uint32_t unLanguage;
    uint32_t unFileType;
    uint16_t unOne;  // 1
    uint8_t byForced;
    uint8_t byCompressed;
    const uint16_t* punFilter;  // parameter numbers to describe; none: all
    uint32_t unFilterCount;
};

class ExtOpiJobIf {
public:
    virtual ~ExtOpiJobIf() = default;                                       // 0, 1
    // The runtime's copy of the record (the handle), or null when refused.
    virtual HostJobRecord* addJob(const HostJobRecord* a_pJob) = 0;         // 2
};

// ---- tick clock (locator slot 7) ------------------------------------------------
struct HostDateTime {
    uint32_t unDays;   // since 1970-01-01
    uint32_t unMs;     // of the day
};

class ExtOpiTickIf {
public:
    virtual uint32_t getTickMs() = 0;                          // 0: wraps at 2^32
    virtual void getDateTime(HostDateTime* a_pDate) = 0;       // 1
    virtual uint64_t getTickUs() = 0;                          // 2
    virtual uint32_t reserved3() { return 0; }                 // 3

protected:
    ~ExtOpiTickIf() = default;
};

// ---- device identity (locator slot 8) --------------------------------------------
class ExtOpiIdentityIf {
public:
    virtual ~ExtOpiIdentityIf() = default;                     // 0, 1
    virtual uint32_t getIdentityFlag() = 0;                    // 2
    virtual uint32_t isV515_3() = 0;                           // 3
    virtual uint32_t isPX41(uint32_t a_unArg) = 0;             // 4
    virtual uint32_t isPX41_2(uint32_t a_unArg) = 0;           // 5
    virtual uint32_t isPX42() = 0;                             // 6
    virtual uint32_t isW333() = 0;                             // 7
    virtual uint32_t usesFastMem4(uint32_t a_unArg) = 0;       // 8
    virtual uint32_t isPnDevice() = 0;                         // 9
    virtual uint32_t hasAdoNumber() = 0;                       // 10
    virtual uint32_t getAdoClassNum(uint32_t a_unArg) = 0;     // 11
};

// ---- files on the controller's drives (locator slot 9) -----------------------------
// Open flags.
enum : int32_t {
    HOST_FS_O_RDONLY = 0x000,
    HOST_FS_O_WRONLY = 0x001,
    HOST_FS_O_RDWR = 0x002,
    HOST_FS_O_APPEND = 0x008,
    HOST_FS_O_CREAT = 0x100,
    HOST_FS_O_TRUNC = 0x200,
};
// The third argument of open: the permission bits a file gets when the call
// creates it (0: the drive's default, readable by everyone). A file opened so
// that exists already gets them too before anything is written.
constexpr int32_t HOST_FS_MODE_DEFAULT = 0;
constexpr int32_t HOST_FS_MODE_PRIVATE = 0600;  // its owner alone: keys, the user database

// Attribute bits of a status record and a folder entry.
enum : uint32_t {
    HOST_FS_ATTR_READONLY = 0x01,
    HOST_FS_ATTR_HIDDEN = 0x02,
    HOST_FS_ATTR_SYSTEM = 0x04,
    HOST_FS_ATTR_VOLUME = 0x08,     // not a file: folder walks skip it
    HOST_FS_ATTR_DIRECTORY = 0x10,
    HOST_FS_ATTR_ARCHIVE = 0x20,
};

// Error numbers of getLastError and error.
enum : int32_t {
    HOST_FS_ERR_NONE = 0,
    HOST_FS_ERR_PERM = 1,
    HOST_FS_ERR_NOT_FOUND = 4,
    HOST_FS_ERR_IO = 5,
    HOST_FS_ERR_INVALID = 6,
    HOST_FS_ERR_ACCESS = 13,
    HOST_FS_ERR_EXISTS = 17,
    HOST_FS_ERR_NO_DEVICE = 19,
    HOST_FS_ERR_IS_DIR = 21,
    HOST_FS_ERR_TOO_MANY = 24,
    HOST_FS_ERR_NO_SPACE = 28,
    HOST_FS_ERR_READ_ONLY = 30,
};

// File times count seconds from 1992-01-01.
constexpr uint32_t HOST_FS_EPOCH_OFFSET = 694224000;  // 1992-01-01 in Unix seconds

struct HostFsStat {
    uint32_t unAttributes;
    uint64_t ullSize;
    uint32_t unCTime;
    uint32_t unATime;
    uint32_t unMTime;
    // Ours: the nanoseconds of the change and write times, and the clock the
    // file system stamps with as it stood at this look, so that a change
    // within the second of the last one, or of the look, can be told.
    uint32_t unCTimeNs;
    uint32_t unMTimeNs;
    uint32_t unLookTime;
    uint32_t unLookTimeNs;
    // Ours: which file it is (device and inode), so that another file of the
    // same size and times is told apart.
    uint64_t ullDevice;
    uint64_t ullInode;
};

constexpr size_t HOST_FS_NAME_MAX = 256;
struct HostFsDirEntry {
    uint32_t unAttributes;  // byte 0
    uint32_t unSize;
    uint32_t unMTime;
    uint8_t abyReserved[22];
    char szName[HOST_FS_NAME_MAX];  // byte 34
};
static_assert(offsetof(HostFsDirEntry, szName) == 34);

constexpr int64_t HOST_FS_INVALID_HANDLE = -1;
using HostMediumCallback = void (*)(int32_t a_nState);

class ExtOpiFileIf {
public:
    virtual ~ExtOpiFileIf() = default;                                                       // 0, 1
    virtual int32_t mkdir(const char* a_strPath, int32_t a_nMode) = 0;                       // 2
    virtual int32_t mkdirHier(const char* a_strPath, int32_t a_nMode) = 0;                   // 3
    virtual int32_t stat(const char* a_strPath, HostFsStat* a_pStat) = 0;                    // 4
    virtual int32_t readdirEntry(int32_t a_nDir, HostFsDirEntry* a_pEntry, uint32_t a_unSize) = 0;  // 5
    virtual int32_t closedir(int32_t a_nDir) = 0;                                            // 6
    virtual int32_t rmdirR(const char* a_strPath, int32_t a_nMode) = 0;                      // 7
    virtual int32_t unlink(const char* a_strPath) = 0;                                       // 8
    virtual int32_t exists(const char* a_strPath) = 0;                                       // 9: 0 or -1
    virtual int32_t rename(const char* a_strFrom, const char* a_strNewName) = 0;             // 10
    virtual int32_t copy(const char* a_strFrom, const char* a_strTo) = 0;                    // 11
    virtual int64_t open(const char* a_strPath, int32_t a_nFlags, int32_t a_nArg3, int32_t a_nArg4) = 0;  // 12
    virtual int32_t close(int64_t a_hFile) = 0;                                              // 13
    virtual int32_t error(int64_t a_hFile) = 0;                                              // 14
    virtual int32_t opendir(const char* a_strPath) = 0;                                      // 15
    virtual HostFsDirEntry* readdir(int32_t a_nDir, HostFsDirEntry* a_pBuffer) = 0;          // 16
    virtual int32_t read(int64_t a_hFile, void* a_pBuf, uint32_t a_unSize) = 0;              // 17
    virtual int32_t write(int64_t a_hFile, const void* a_pBuf, uint32_t a_unSize) = 0;       // 18
    virtual int32_t seek(int64_t a_hFile, int64_t a_llOffset, int32_t a_nOrigin) = 0;        // 19
    virtual int64_t tell(int64_t a_hFile) = 0;                                               // 20
    virtual int32_t flush(int64_t a_hFile) = 0;                                              // 21
    virtual int32_t eof(int64_t a_hFile) = 0;                                                // 22
    virtual int32_t isDirEntry(uint32_t a_unAttributes) = 0;                                 // 23
    virtual int32_t isDirectory(uint32_t a_unAttributes) = 0;                                // 24
    virtual int64_t getFreeSpace(const char* a_strDrive) = 0;                                // 25
    virtual int32_t getLastError() = 0;                                                      // 26
    virtual int32_t isRemovableMediumSupported() = 0;                                        // 27
    virtual int32_t registerRemovableMediumCallback(HostMediumCallback a_pfnCallback) = 0;   // 28: non-zero = done
    // 29: the runtime C library's descriptor of an open file, so that its stdio
    // and zlib work on the drives' files: a duplicate the caller closes, -1 when refused.
    virtual int32_t dupDescriptor(int64_t a_hFile) = 0;
    // 30: the handle's own descriptor for sends from a given offset (the caller
    // neither closes it nor moves its position; it stays valid until the handle
    // is closed) and the handle's position in *a_pllPosition; -1 when it has none.
    virtual int32_t sendDescriptor(int64_t /*a_hFile*/, int64_t* /*a_pllPosition*/) { return -1; }
};

// ---- device state (locator slot 10) -----------------------------------------------
class ExtOpiDeviceStateIf {
public:
    virtual ~ExtOpiDeviceStateIf() = default;          // 0, 1
    virtual uint32_t getSmgState() = 0;                // 2
    virtual uint32_t getResetMode() = 0;               // 3
    virtual uint32_t reserved4() { return 0; }         // 4
    virtual uint32_t reserved5() { return 0; }         // 5
    virtual uint32_t isInitAllowed() = 0;              // 6
    virtual uint32_t isSystemRunning() = 0;            // 7
};

// ---- storage medium (locator slot 11) ----------------------------------------------
class ExtOpiMediumIf {
public:
    virtual ~ExtOpiMediumIf() = default;               // 0, 1
    virtual uint32_t isMediumReady() = 0;              // 2
    virtual uint32_t reserved3() { return 0; }         // 3
    virtual uint32_t getStampValue() = 0;              // 4
    virtual uint32_t getYearSince2000() = 0;           // 5
};

// ---- diagnostics (locator slot 12) --------------------------------------------------
// The diagnostic buffer is a ring: the runtime names its newest position and
// how many positions hold entries. An entry's time stamp is BCD, one byte each
// for year (two digits), month, day, hour, minute, second and hundredths;
// byte 7 is not used.
constexpr uint32_t HOST_DIAG_STAMP_BYTES = 8;

class ExtOpiDiagIf {
public:
    virtual ~ExtOpiDiagIf() = default;                                                   // 0, 1
    virtual uint32_t getBufferHandle() = 0;                                              // 2: 0 when there is none
    virtual uint32_t getSlotCount() = 0;                                                 // 3: ring positions
    // 4: the newest position and the number of entries; 0 on success.
    virtual uint32_t readEntries(uint32_t a_unHandle, uint32_t a_unSlots, uint32_t* a_punNewest,
                                 uint32_t* a_punCount) = 0;
    // 5: the entry at a ring position (values B, C and A, and its stamp); 0 on success.
    virtual uint32_t readEntryText(uint32_t a_unPosition, uint16_t* a_punB, uint32_t* a_punC, uint32_t* a_punA,
                                   uint8_t* a_pabyStamp) = 0;
    virtual uint32_t notifyCertificateChanged(uint32_t a_unArg) = 0;                     // 6
};

// ---- operating-system services (locator slot 13) -------------------------------------
using HostSemHandle = uintptr_t;

class ExtOpiOsIf {
public:
    virtual ~ExtOpiOsIf() = default;                                                     // 0, 1
    virtual int32_t createSemaphore(uint32_t a_unArg, uint32_t a_unZero, HostSemHandle* a_phSem, uint32_t a_unZero2) = 0;  // 2
    virtual int32_t initSemaphore(HostSemHandle a_hSem, uint32_t a_unCount) = 0;         // 3
    virtual int32_t reserved4() { return -1; }                                           // 4
    virtual int32_t takeSemaphore(HostSemHandle a_hSem, uint32_t a_unWait) = 0;          // 5
    virtual int32_t giveSemaphore(HostSemHandle a_hSem) = 0;                             // 6
    virtual int32_t reserved7() { return -1; }                                           // 7
    virtual int32_t reserved8() { return -1; }                                           // 8
    virtual int32_t reserved9() { return -1; }                                           // 9
    virtual int32_t reserved10() { return -1; }                                          // 10
    virtual int32_t reserved11() { return -1; }                                          // 11
    virtual uint64_t getClock64() = 0;                                                   // 12
    virtual void yieldTask() = 0;                                                        // 13
    virtual int32_t reserved14() { return -1; }                                          // 14
};

// ---- storage paths (locator slot 14) ---------------------------------------------------
enum : uint32_t {
    HOST_STORAGE_SERVER_CERTS = 0,  // the server certificate store file
};

class ExtOpiStoragePathIf {
public:
    virtual ~ExtOpiStoragePathIf() = default;   // 0, 1
    // Copies the path of a storage kind into the buffer; *a_punLength holds the
    // buffer size on entry and the path length on return. 0 on success.
    virtual int32_t getStoragePath(uint32_t a_unKind, char* a_pBuf, uint32_t* a_punLength) = 0;  // 2
};

// ---- web user management (locator slot 15) -----------------------------------------------
class ExtOpiWebRuvoIF {
public:
    virtual ~ExtOpiWebRuvoIF() = default;                                                   // 0, 1
    // Non-zero when the session behind the security id holds the privilege.
    virtual uint32_t IsUserAuthorized(const char* a_strSecId, uint32_t a_unPrivilegeId) = 0;  // 2
    // Name of the user currently logged in at the runtime; 0 on success.
    virtual int32_t getCurrentUser(char* a_pBuf, uint32_t a_unSize) = 0;                    // 3
};

// ---- the service locator ------------------------------------------------------------------
class ExtOpiWebIf {
public:
    virtual ~ExtOpiWebIf() = default;                                // 0, 1
    virtual ExtOpiSocketIf* getSocketIf() = 0;                       // 2
    virtual ExtOpiParamIf* getParamIf() = 0;                         // 3
    virtual ExtOpiControlIf* getControlIf() = 0;                     // 4
    virtual void* reserved5() { return nullptr; }                    // 5
    virtual ExtOpiJobIf* getJobIf() = 0;                             // 6
    virtual ExtOpiTickIf* getTickIf() = 0;                           // 7
    virtual ExtOpiIdentityIf* getIdentityIf() = 0;                   // 8
    virtual ExtOpiFileIf* getFileIf() = 0;                           // 9
    virtual ExtOpiDeviceStateIf* getDeviceStateIf() = 0;             // 10
    virtual ExtOpiMediumIf* getMediumIf() = 0;                       // 11
    virtual ExtOpiDiagIf* getDiagIf() = 0;                           // 12
    virtual ExtOpiOsIf* getOsIf() = 0;                               // 13
    virtual ExtOpiStoragePathIf* getStoragePathIf() = 0;             // 14
    virtual ExtOpiWebRuvoIF* getWebRuvoIf() = 0;                     // 15
};

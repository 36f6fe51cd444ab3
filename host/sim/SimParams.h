// The simulated drive's parameters: a table of drive objects, numbers,
// indices, types and descriptions, loaded from a text file, behind the typed
// slot families of the runtime's parameter service. Writes of a parameter a
// package announced run the package's before-write hook (255 accepts, 20
// refuses) and, once stored, its after-write hook; that holds for writes of
// the module and of the runtime (the console) alike.
//
// File format, one parameter per line ('#' starts a comment):
//   <drive object> <number> <type> <ro|rw> [<attribute>=<value>...] <values...> | <description>
// type is one of i8 i16 i32 i64 u8 u16 u32 u64 f32 f64; the values are the
// indices 0, 1, ... in order; <value>*<n> repeats a value n times; a quoted
// text gives one index per character and a terminating zero ("x" is 2
// indices), two characters per index (the first in the low byte) for u16
// parameters. The attributes are what the
// drive's parameter-description file says beyond type, access and indices:
//   disp=dec|hex|bin|char|hidden  display type (default dec)
//   dec=<0..7>                    decimals
//   min=<value> max=<value>       limits (default: the type's range); every
//                                 value must lie within them, a write outside
//                                 them is refused (20)
//   count=p<number>               the number of indices is that parameter's value
//   src=<w0>:<param>:<w2>:<w3>[:<spare>],...
//                                 factory interconnection of each index (words
//                                 of the signal source: drive object, parameter,
//                                 index, 0; the spare value is written when it
//                                 is applied)
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "app/runtime/api/HostApplication.h"
#include "app/runtime/api/HostLocator.h"

// Runtime results of parameter access besides WEB_ACC_OK and WEB_ACC_REFUSED.
enum : uint32_t {
    SIM_PARAM_UNKNOWN = 1,     // no such parameter on that drive object
    SIM_PARAM_BAD_INDEX = 2,   // index beyond the parameter's indices
    SIM_PARAM_READ_ONLY = 3,   // the module may not write it
    SIM_PARAM_BAD_VALUE = 4,   // value does not fit the parameter's type
};

// Display types of the module's descriptions.
enum : uint32_t {
    SIM_DISPLAY_HEX = 0,
    SIM_DISPLAY_BIN = 1,
    SIM_DISPLAY_DEC = 2,
    SIM_DISPLAY_CHAR = 4,
    SIM_DISPLAY_HIDDEN = 5,
};

struct SimBicoDefault {
    uint16_t aunSource[4] = {};
    uint32_t unSpare = 0;
};

// The signal source a sink index is connected to: a source parameter (drive
// object, number, index word), or, without one, a fixed value.
struct SimBicoLink {
    uint16_t unDo = 0;
    uint16_t unParam = 0;  // 0: the sink holds a fixed value
    uint32_t unIndex = 0;
    uint32_t unFixed = 0;
};

// The drive's own handling of some parameters (the command channel): their
// writes go to it instead of the table, and it may bring them up to date
// before they are read.
class SimDriveSide {
public:
    virtual ~SimDriveSide() = default;
    virtual bool owns(uint16_t a_unDo, uint16_t a_unParam) = 0;
    // The result of writing a_unCount values from index a_unFirst on.
    virtual uint32_t write(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, const double* a_pValues,
                           uint32_t a_unCount) = 0;
    virtual void beforeRead(uint16_t a_unDo, uint16_t a_unParam) = 0;
};

// One parameter of the table as its description file describes it.
struct SimParamInfo {
    uint16_t unDo = 0;
    uint16_t unNumber = 0;
    uint32_t unType = HOST_PT_COUNT;
    bool bWritable = false;
    std::string strName;
    uint32_t unIndices = 0;
    uint32_t unDisplay = SIM_DISPLAY_DEC;
    uint32_t unDecimals = 0;
    double dMin = 0;
    double dMax = 0;
    uint16_t unIndexCountParam = 0;  // 0: the number of indices is unIndices
    std::vector<SimBicoDefault> defaults;
};

class SimParams : public ExtOpiParamIf {
public:
    // Finds the package whose hooks guard a parameter (null: no hooks).
    using PackageLookup = std::function<CAppDefaultPkg*(uint16_t a_unDo, uint16_t a_unParam)>;

    explicit SimParams(PackageLookup a_lookup) : m_lookup(std::move(a_lookup)) {}

    // Reads a table file; false with a message on the first bad line.
    bool load(const std::string& a_strFile, std::string& a_strError);
    bool loadText(std::string a_strText, std::string& a_strError);

    // The runtime's own access (console, tests): any parameter, hooks included.
    uint32_t writeAsRuntime(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, double a_dValue);
    bool readAsRuntime(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, double& a_dValue);
    // The drive's side of some parameters (null: none).
    void setDriveSide(SimDriveSide* a_pDriveSide) { m_pDriveSide = a_pDriveSide; }
    // Stores values as the drive does: no hooks, no drive side, no checks
    // beyond the indices and the type. False for an unknown parameter or index.
    bool store(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, const double* a_pValues, uint32_t a_unCount);
    // Every value back to what the table file gave (interconnections too).
    void resetToDefaults();
    // The current values as "<do> <number> <index> <value>" lines, and back.
    // The file is written whole as "<file>.new" first and then renamed.
    static constexpr const char* SAVING_SUFFIX = ".new";
    bool saveValues(const std::string& a_strFile);
    bool loadValues(const std::string& a_strFile);
    // The drive's settings as a backup text: "<do> <number> <index> <value>"
    // lines of the writable parameters and "bico <do> <number> <index>
    // <source do> <source number> <source index> <fixed>" lines of the
    // interconnections. Restoring takes a backup whole or not at all: false
    // (nothing changed) with a message when a line names nothing the drive
    // has or a value that does not fit.
    std::string backupText();
    bool restoreText(const std::string& a_strText, std::string& a_strError);
    // Interconnections of sink indices; initially the factory ones (src=).
    bool bicoSource(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, SimBicoLink& a_link);
    bool setBicoSource(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, const SimBicoLink& a_link);
    // Test hook: the module's writes in the order they were accepted, from
    // the call on (drive object, number, index, value).
    struct Write {
        uint16_t unDo;
        uint16_t unParam;
        uint16_t unIndex;
        double dValue;
    };
    void startWriteLog();
    std::vector<Write> writeLog();
    // Test hook: the module's reads and writes of a parameter (or only its
    // writes) answer a_unResult, as when the drive refuses them; 255 heals it.
    void failAccess(uint16_t a_unDo, uint16_t a_unParam, uint32_t a_unResult, bool a_bWritesOnly = false);
    // "p<number>[<index>] = <value> (<type>)" lines of a drive object (all when 0).
    std::vector<std::string> describe(uint16_t a_unDo, uint16_t a_unParam);
    bool exists(uint16_t a_unDo, uint16_t a_unParam);
    // Every parameter, ordered by drive object and number.
    std::vector<SimParamInfo> table();
    // A description file of the drive: the parameters (all, or those of the
    // filter) as JSON.
    std::string describeJson(const uint16_t* a_punFilter, uint32_t a_unCount, uint32_t a_unLanguage,
                             uint32_t a_unFileType);

    // ---- runtime parameter service ----
    uint32_t getBinectorValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, uint8_t* a_pValue) override;
#define SIM_CONNECTOR(T) \
    uint32_t getConnectorValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T* a_pValue) override;
    SIM_CONNECTOR(uint8_t)
    SIM_CONNECTOR(int8_t)
    SIM_CONNECTOR(uint16_t)
    SIM_CONNECTOR(int16_t)
    SIM_CONNECTOR(uint32_t)
    SIM_CONNECTOR(int32_t)
    SIM_CONNECTOR(uint64_t)
    SIM_CONNECTOR(int64_t)
    SIM_CONNECTOR(float)
    SIM_CONNECTOR(double)
#undef SIM_CONNECTOR
    uint32_t getBicoSource(uint32_t a_unOne, uint16_t a_unSinkParam, uint16_t* a_punDo, uint16_t* a_punParam) override;
#define SIM_FAMILIES(T)                                                                                       \
    uint32_t readArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, uint16_t a_unLast, T* a_pValues, \
                       uint32_t a_unAccess) override;                                                         \
    uint32_t writeArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, const T* a_pValues,          \
                        uint32_t a_unCount, uint32_t a_unAccess) override;                                    \
    uint32_t readArrayResults(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, uint16_t a_unLast,     \
                              T* a_pValues, uint32_t* a_punResults) override;                                 \
    uint32_t writeArrayResults(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, uint16_t a_unLast,    \
                               const T* a_pValues, uint32_t* a_punResults) override;                          \
    uint32_t getValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T* a_pValue, uint32_t a_unAccess) \
        override;                                                                                             \
    uint32_t setValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value, uint32_t a_unAccess) \
        override;                                                                                             \
    uint32_t readValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T* a_pValue) override;        \
    uint32_t writeValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value) override;
    HOST_PARAM_FAMILY(SIM_FAMILIES)
#undef SIM_FAMILIES
    uint32_t getDescription(uint16_t a_unDo, uint16_t a_unParam, HostParamDescription* a_pDesc) override;

private:
    struct Param {
        uint32_t unType;
        bool bWritable;
        std::vector<double> values;  // every type fits a double exactly up to 2^53
        SimParamInfo info;           // what the description file says, the name among it
    };
    using Table = std::map<std::pair<uint16_t, uint16_t>, Param>;

    // One table text read into a_table; false with a message on the first bad line.
    static bool parseTable(const std::string& a_strText, Table& a_table, std::string& a_strError);

    template <class T>
    uint32_t get(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T* a_pValue, bool a_bAsRuntime = false);
    // The result a test made the module's access answer, WEB_ACC_OK for none.
    uint32_t injectedFailure(uint16_t a_unDo, uint16_t a_unParam, bool a_bWrite);
    template <class T>
    uint32_t set(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value);
    uint32_t write(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, double a_dValue, bool a_bAsRuntime);
    template <class T>
    uint32_t readRange(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, uint16_t a_unLast, T* a_pValues,
                       uint32_t* a_punResults);
    template <class T>
    uint32_t writeRange(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, uint32_t a_unCount,
                        const T* a_pValues, uint32_t* a_punResults);

    void initBico();
    // Brings the values the drive side owns up to date (0: every drive object or number).
    void refreshDriveSide(uint16_t a_unDo, uint16_t a_unParam);

    PackageLookup m_lookup;
    SimDriveSide* m_pDriveSide = nullptr;
    std::mutex m_mutex;           // the table
    std::recursive_mutex m_hooks; // one write with its hooks at a time, like the runtime's parameter task
    Table m_params;
    // The table texts as loaded: a reset reads their values again, so the
    // start keeps no second copy of every value.
    std::vector<std::string> m_tables;
    std::map<std::tuple<uint16_t, uint16_t, uint16_t>, SimBicoLink> m_bico;
    std::map<std::pair<uint16_t, uint16_t>, std::pair<uint32_t, bool>> m_failures;  // result, writes only
    bool m_bLogWrites = false;
    std::vector<Write> m_writes;
};

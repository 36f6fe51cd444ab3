/*
 * Executes the text commands that steer the simulated controller and drive. A line is split at
 * white space, its first word selects a block in run(), and that block checks the other words,
 * acts on the matching part of the runtime and returns its answer as text. The argument checks
 * also fill the shared variables a, b, c and d, so the order inside a condition matters. Arguments
 * that fail the checks lead to a usage or error text, and a first word that no block takes is
 * offered to the commands the module added. execute() wraps run() and can append the console
 * records logged meanwhile.
 */
#include "host/sim/SimConsole.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "host/sim/SimCciEngine.h"
#include "host/sim/SimDrive.h"
#include "host/sim/SimKvtr.h"
#include "host/sim/SimParams.h"
#include "host/sim/SimRuntime.h"

namespace {

// Runs of blanks give no empty words. There is no quoting, so a path with a blank in it arrives as
// two words.
std::vector<std::string> split(const std::string& a_str)
{
    std::istringstream in(a_str);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) {
        words.push_back(w);
    }
    return words;
}

// Accepts a word only if it is a number to its last character: "12" passes, "12x" and an empty
// word do not. As strtod goes first, "010" is ten and not octal eight. a_d is overwritten even
// when the answer is false.
bool number(const std::string& a_str, double& a_d)
{
    char* end = nullptr;
    a_d = std::strtod(a_str.c_str(), &end);
    if (end == a_str.c_str() || *end != '\0') {
        // Also 0x... for bit patterns.
        a_d = static_cast<double>(std::strtoull(a_str.c_str(), &end, 0));
        return end != a_str.c_str() && *end == '\0';
    }
    return true;
}

// Writes a_un only on success; callers count on this to keep a default when an optional word is
// missing. Text that is no number, a negative value or one above 4294967295 is refused, and a
// fraction is cut off: "3.7" gives 3, "1e3" gives 1000.
bool unsignedNumber(const std::string& a_str, uint32_t& a_un)
{
    double d = 0;
    if (!number(a_str, d) || d < 0 || d > 4294967295.0) {
        return false;
    }
    a_un = static_cast<uint32_t>(d);
    return true;
}

}  // namespace

// Answered to help and appended after an unknown command. The blocks in run() hold their own short
// usage texts, so a change of a command's arguments has to be made in both places.
std::string SimConsole::usage()
{
    return "usage:\n"
           "  param list [do]                      parameters of the simulated drive\n"
           "  param get <do> <param> [index]\n"
           "  param set <do> <param> <index> <value>   write as the runtime (hooks run)\n"
           "  param fail <do> <param> <result> [writes] | param heal <do> <param>\n"
           "                                       the module's reads and writes (or writes) answer <result>\n"
           "  param bico <do> <param> <index>      the signal source wired to a sink\n"
           "  event ready | newdo <do> | doconfig <do> [c0 c1 c2 c3] | reset <do> [kind]\n"
           "  event save <kind> [path] | load <kind> [path] | prepsave <kind> [path] | prepload <kind> [path]\n"
           "  event shutdown\n"
           "  factory-reset <do>                   package reset, then reset event\n"
           "  device [state <n> | running <0|1> | initallowed <0|1> | resetmode <n> | pn <0|1> | ado <n>]\n"
           "  device flavour w333 | v515_3 | none  the device the drive identifies as\n"
           "  alarm come fault|safety|alarm <code> [value] [component]   a drive message comes\n"
           "  alarm go <code> | ack | list         it goes; all acknowledged (every change counts p7878[7])\n"
           "  diag add <A> <B> <C> | clear [next position] | off | on | list   the diagnostic buffer\n"
           "  medium out | in | ready <0|1>        removable medium and storage medium state\n"
           "  disk full [<bytes>] | disk free       the drives take no (or only <bytes>) more bytes; no limit\n"
           "  disk looktime off | on                file status without (with) the look time of a newer runtime\n"
           "  disk readonly <A|C|D|G> | writable <A|C|D|G>   a drive's write protection on or off\n"
           "  tick [set <ms> | advance <ms> | hold | run]\n"
           "  trace level <0..4> | trace mask <bits>  highest level; components whose progress and detail show\n"
           "  trace flush                          records a background cycle has not written yet go out now\n"
           "  memory [refuse [<n>] | allow]       the runtime refuses memory (after n more requests)\n"
           "  background once | count | hold | run   hold: the tasks call nothing until run\n"
           "  jobs                                 description-file jobs not finished yet\n"
           "  jobs fail <status>                   the next description file reports this status\n"
           "  cci log | slots | clear              the drive's command channel: commands received, slots\n"
           "  cci busy <opcode> <ms>               a command of the opcode stays busy so long\n"
           "  cci fail <opcode> <code>             the next command of the opcode ends with the error code\n"
           "  kvtr <operation> ...                 the module's user-management table (kvtr help)\n"
           "  commands                             console commands the module added\n"
           "  <command> [args]                     a command the module added, e.g. websrv hr_tracelevel 7\n"
           "  quit";
}

std::string SimConsole::execute(const std::string& a_strLine, bool a_bWithConsole)
{
    // Taken before reportsDue(), so that console records logged by those reports belong to this
    // answer as well as those of the command.
    const size_t unBefore = m_runtime.log().sequence();
    m_runtime.files().reportsDue();  // the line may follow a change of the drives
    std::string answer = run(a_strLine);
    if (!a_bWithConsole) {
        return answer;
    }
    for (const SimRecord& r : m_runtime.log().recordsSince(unBefore)) {
        // Records of other kinds are left out; they stay in the log. The line break goes between
        // parts only, so a command with an empty answer does not start with a blank line.
        if (r.kind == SimRecord::Kind::Console) {
            if (!answer.empty()) {
                answer += '\n';
            }
            answer += SimLog::format(r);
        }
    }
    return answer;
}

// Dispatches on the first word through a chain of blocks tried from top to bottom. Once a block is
// entered it ends in a return, so later blocks are not reached; a new command belongs before the
// hand-over to the module's commands at the end.
std::string SimConsole::run(const std::string& a_strLine)
{
    const std::vector<std::string> w = split(a_strLine);
    if (w.empty()) {
        return "";
    }
    const std::string& cmd = w[0];
    // A missing word reads as an empty string, which the number checks refuse, so blocks may ask
    // for an index without testing the size first. w.size() is tested where an optional or a
    // surplus word has to be told apart.
    auto arg = [&](size_t a_i) { return a_i < w.size() ? w[a_i] : std::string(); };
    // Scratch values that the conditions below fill from left to right. A condition that fails
    // halfway may leave some of them changed, so use them only behind a check that has just
    // succeeded.
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t c = 0;
    double d = 0;

    if (cmd == "help") {
        return usage();
    }
    if (cmd == "quit" || cmd == "exit") {
        // Sets the flag and nothing more; the runtime is not shut down here.
        m_bQuit = true;
        return "bye";
    }
    if (cmd == "param") {
        SimParams* p = m_runtime.params();
        if (arg(1) == "list") {
            uint32_t unDo = 0;
            // The result is ignored on purpose: without a number, unDo stays 0 and describe() gets
            // 0 as the drive object.
            unsignedNumber(arg(2), unDo);
            std::string out;
            for (const std::string& line : p->describe(static_cast<uint16_t>(unDo), 0)) {
                out += (out.empty() ? "" : "\n") + line;
            }
            return out;
        }
        if (arg(1) == "get" && unsignedNumber(arg(2), a) && unsignedNumber(arg(3), b)) {
            // A missing index asks for the description of the parameter, while an index that is
            // present but no number is an error. Both fail the same check, so the word count tells
            // them apart.
            if (!unsignedNumber(arg(4), c)) {
                if (w.size() > 4) {
                    return "bad index " + arg(4);
                }
                const std::vector<std::string> lines = p->describe(static_cast<uint16_t>(a), static_cast<uint16_t>(b));
                return lines.empty() ? "unknown parameter" : lines.front();
            }
            if (!p->readAsRuntime(static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(c), d)) {
                return "unknown parameter or index";
            }
            // Whole numbers (32-bit words among them) in full.
            if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0) {
                // Whole doubles below 2^53 convert to int64_t exactly. The stream below shows six
                // significant digits by default, which would turn 4294967295 into 4.29497e+09.
                return std::to_string(static_cast<int64_t>(d));
            }
            std::ostringstream s;
            s << d;
            return s.str();
        }
        // The value goes through number() and not unsignedNumber(), so negative and fractional
        // values can be written; the object, parameter and index stay unsigned.
        if (arg(1) == "set" && unsignedNumber(arg(2), a) && unsignedNumber(arg(3), b) && unsignedNumber(arg(4), c) &&
            number(arg(5), d)) {
            const uint32_t r = p->writeAsRuntime(static_cast<uint16_t>(a), static_cast<uint16_t>(b),
                                                 static_cast<uint16_t>(c), d);
            return "result " + std::to_string(r) + (r == 255 ? " (accepted)" : r == 20 ? " (refused)" : "");
        }
        // WEB_ACC_OK is turned away because passing it to failAccess() is how heal ends a failure.
        // Five words make reads and writes fail; a sixth must be "writes" and sets the last
        // argument, so "param fail 1 100 20 writes" leaves the reads alone.
        if (arg(1) == "fail" && unsignedNumber(arg(2), a) && unsignedNumber(arg(3), b) && unsignedNumber(arg(4), c) &&
            c != WEB_ACC_OK && (w.size() == 5 || (w.size() == 6 && arg(5) == "writes"))) {
            p->failAccess(static_cast<uint16_t>(a), static_cast<uint16_t>(b), c, w.size() == 6);
            return "ok";
        }
        if (arg(1) == "bico" && unsignedNumber(arg(2), a) && unsignedNumber(arg(3), b) && unsignedNumber(arg(4), c)) {
            SimBicoLink link;
            if (!p->bicoSource(static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(c), link)) {
                return "unknown parameter or index";
            }
            // Parameter number 0 stands for no wired source, and then the link's fixed value is
            // the one to show. Otherwise the source is given as object:parameter:index.
            return link.unParam == 0 ? "fixed " + std::to_string(link.unFixed)
                                     : "source " + std::to_string(link.unDo) + ":" + std::to_string(link.unParam) + ":" +
                                           std::to_string(link.unIndex);
        }
        if (arg(1) == "heal" && unsignedNumber(arg(2), a) && unsignedNumber(arg(3), b)) {
            p->failAccess(static_cast<uint16_t>(a), static_cast<uint16_t>(b), WEB_ACC_OK);
            return "ok";
        }
        return "usage: param list [do] | param get <do> <param> [index] | param set <do> <param> <index> <value> | "
               "param fail <do> <param> <result> [writes] | param heal <do> <param> | param bico <do> <param> <index>";
    }
    if (cmd == "event") {
        // arg() returns by value; binding the result to a const reference keeps the string alive
        // to the end of this block.
        const std::string& what = arg(1);
        if (what == "ready") {
            return "result " + std::to_string(m_runtime.fireSystemReady());
        }
        if (what == "newdo" && unsignedNumber(arg(2), a)) {
            return "result " + std::to_string(m_runtime.fireNewDoInstance(a));
        }
        if (what == "doconfig" && unsignedNumber(arg(2), a)) {
            uint32_t config[4] = {};
            // A word that is missing or no number leaves its entry 0: "event doconfig 2 7" passes
            // 7, 0, 0, 0.
            for (size_t i = 0; i < 4; ++i) {
                unsignedNumber(arg(3 + i), config[i]);
            }
            return "result " + std::to_string(m_runtime.fireNewDoConfig(a, config));
        }
        if (what == "reset" && unsignedNumber(arg(2), a)) {
            // The default for a missing kind; unsignedNumber() leaves it untouched when it fails.
            uint32_t kind = HOST_DO_KIND;
            unsignedNumber(arg(3), kind);
            return "result " + std::to_string(m_runtime.fireResetDo(a, kind));
        }
        if (what == "shutdown") {
            return "result " + std::to_string(m_runtime.fireSystemShutDown());
        }
        if ((what == "save" || what == "load" || what == "prepsave" || what == "prepload") && unsignedNumber(arg(2), a)) {
            const std::string path = arg(3);
            // A missing path is passed on as null, not as an empty string, and the test for a
            // drive save below relies on that. strPath points into path, which therefore has to
            // live until the event has been fired.
            const char* strPath = path.empty() ? nullptr : path.c_str();
            EvParamStoreOut out{0, 0};
            // A save to permanent storage is the drive's whole save, values too.
            const bool bDriveSave = what == "save" && a == HOST_STORE_RAM2ROM && strPath == nullptr;
            // "save" with kind HOST_STORE_RAM2ROM and no path takes the first branch. The same
            // kind with a path, or another kind, only fires the save event. Each branch fills the
            // same out, whose zeros stand if nothing is written to it.
            const uint32_t r = bDriveSave           ? m_runtime.saveAllParameters(&out)
                               : what == "save"     ? m_runtime.fireSaveAllParam(a, strPath, &out)
                               : what == "load"     ? m_runtime.fireLoadAllParam(a, strPath, &out)
                               : what == "prepsave" ? m_runtime.firePrepSaveAllParam(a, strPath, &out)
                                                    : m_runtime.firePrepLoadAllParam(a, strPath, &out);
            return "result " + std::to_string(r) + ", answer " + std::to_string(out.unResult) + " " +
                   std::to_string(out.unSecond);
        }
        return "usage: event ready | newdo <do> | doconfig <do> [c0..c3] | reset <do> [kind] | "
               "save|load|prepsave|prepload <kind> [path] | shutdown";
    }
    if (cmd == "factory-reset" && unsignedNumber(arg(1), a)) {
        // Comes before the event, so that the methods called by the reset event find the packages
        // already reset.
        m_runtime.resetPackages(a);
        return "result " + std::to_string(m_runtime.fireResetDo(a));
    }
    if (cmd == "device") {
        // References, not copies: the assignments below change the state that the runtime itself
        // uses.
        SimDeviceState& s = m_runtime.deviceState();
        SimIdentity& id = m_runtime.identity();
        if (w.size() == 1) {
            std::ostringstream out;
            out << "state " << s.smgState << ", running " << s.systemRunning << ", initallowed " << s.initAllowed
                << ", resetmode " << s.resetMode << ", pn " << id.pnDevice << ", ado " << id.adoNumber << ", flavour "
                << id.flavour();
            return out.str();
        }
        // Handled ahead of the other fields because its argument is a word, and the number check
        // that follows would refuse it.
        if (arg(1) == "flavour") {
            return w.size() == 3 && id.setFlavour(arg(2)) ? "ok" : "usage: device flavour w333 | v515_3 | none";
        }
        if (!unsignedNumber(arg(2), a)) {
            return "usage: device [state|running|initallowed|resetmode|pn|ado <value>] | device flavour w333|v515_3|none";
        }
        const std::string& field = arg(1);
        if (field == "state") {
            s.smgState = a;
            // Parameter 3989 of object 1 has to follow smgState, or the two would report different
            // states. store() takes a pointer and a count, here one double at index 0; this d
            // hides the one declared at the top of run().
            const double d = a;
            m_runtime.params()->store(1, 3989, 0, &d, 1);  // the drive's own copy
        } else if (field == "running") {
            s.systemRunning = a;
        } else if (field == "initallowed") {
            s.initAllowed = a;
        } else if (field == "resetmode") {
            s.resetMode = a;
        } else if (field == "pn") {
            id.pnDevice = a;
        } else if (field == "ado") {
            id.adoNumber = a;
        } else {
            return "usage: device [state|running|initallowed|resetmode|pn|ado <value>] | device flavour w333|v515_3|none";
        }
        return "ok";
    }
    if (cmd == "medium") {
        if (arg(1) == "out" || arg(1) == "in") {
            m_runtime.files().setRemovablePresent(arg(1) == "in");
            // Logged with the current tick, so the change of medium can be placed in time among
            // the other records.
            m_runtime.log().host(m_runtime.clock().tickMs(),
                                 arg(1) == "in" ? "removable medium put back" : "removable medium taken out");
            return "ok";
        }
        if (arg(1) == "ready" && unsignedNumber(arg(2), a)) {
            m_runtime.medium().ready = a;
            return "ok";
        }
        // Also the answer to a bare "medium", so this text is the way to ask for both states, not
        // just a complaint about wrong arguments.
        return std::string("usage: medium out | in | ready <0|1> (removable medium ") +
               (m_runtime.files().isRemovablePresent() ? "in" : "out") + ", storage medium " +
               (m_runtime.medium().ready ? "ready" : "not ready") + ")";
    }
    if (cmd == "disk") {
        // The budget has three ranges: negative for no limit, 0 for nothing more, and a positive
        // number of bytes. "disk full" sets 0 and "disk full 500" lets 500 more bytes through.
        if (arg(1) == "full" && (w.size() == 2 || unsignedNumber(arg(2), a))) {
            m_runtime.files().setWriteBudget(w.size() == 2 ? 0 : a);
        } else if (arg(1) == "free" && w.size() == 2) {
            m_runtime.files().setWriteBudget(-1);
        } else if (arg(1) == "looktime" && (arg(2) == "on" || arg(2) == "off") && w.size() == 3) {
            // A static setting of SimFiles, so it is not tied to this runtime's files object.
            SimFiles::setLookTimeTold(arg(2) == "on");
            return "ok";
        } else if ((arg(1) == "readonly" || arg(1) == "writable") && w.size() == 3 && arg(2).size() == 1) {
            const bool bReadOnly = arg(1) == "readonly";
            return m_runtime.files().setDriveReadOnly(arg(2)[0], bReadOnly) ? std::string(bReadOnly ? "read-only" : "writable")
                                                                            : "no writable drive " + arg(2);
        } else if (w.size() > 1) {
            return "usage: disk full [<bytes>] | disk free | disk looktime on|off | disk readonly <drive> | disk writable <drive>";
        }
        // Reached after full, free and a bare "disk", so these answer with the budget now in
        // force; the other settings have returned above.
        const int64_t llBudget = m_runtime.files().writeBudget();
        return llBudget < 0 ? "no limit" : std::to_string(llBudget) + " bytes left";
    }
    if (cmd == "tick") {
        SimClock& clock = m_runtime.clock();
        // The branches that succeed run on to the common answer, which shows the tick after the
        // change. On a held clock "tick advance 500" therefore answers exactly 500 more than
        // before, or wraps past zero.
        if (arg(1) == "set" && unsignedNumber(arg(2), a)) {
            clock.setTick(a);
        } else if (arg(1) == "advance" && unsignedNumber(arg(2), a)) {
            clock.advanceMs(a);
        } else if (arg(1) == "hold") {
            clock.hold();
        } else if (arg(1) == "run") {
            clock.resume();
        } else if (w.size() > 1) {
            return "usage: tick [set <ms> | advance <ms> | hold | run]";
        }
        return std::to_string(clock.tickMs()) + (clock.isHeld() ? " (held)" : "");
    }
    if (cmd == "trace") {
        SimLog& log = m_runtime.log();
        // setFilter() takes the mask and the level together, so each command passes the current
        // value of the other one back in; a constant there would undo an earlier setting.
        if (arg(1) == "level" && unsignedNumber(arg(2), a)) {
            log.setFilter(log.filterMask(), a);
            return "ok";
        }
        if (arg(1) == "mask" && unsignedNumber(arg(2), a)) {
            log.setFilter(a, log.filterLevel());
            return "ok";
        }
        if (arg(1) == "flush" && w.size() == 2) {
            log.flush();
            return "ok";
        }
        return "usage: trace level <0..4> | trace mask <bits> | trace flush";
    }
    if (cmd == "memory") {
        // Without a number the next request is already refused; "memory refuse 3" lets three more
        // through first. Both go on to the state line below, as does a bare "memory".
        if (arg(1) == "refuse" && (w.size() == 2 || unsignedNumber(arg(2), a))) {
            m_runtime.refuseMemory(w.size() == 2 ? 0 : a);
        } else if (arg(1) == "allow" && w.size() == 2) {
            m_runtime.allowMemory();
        } else if (w.size() > 1) {
            return "usage: memory [refuse [<n>] | allow]";
        }
        // Negative means that no limit is set, and 0 that requests are being refused. The value is
        // read once, so the text describes a single moment even if requests arrive meanwhile.
        const int64_t llLeft = m_runtime.memoryGrantsLeft();
        const std::string state = llLeft < 0    ? "served"
                                  : llLeft == 0 ? "refused"
                                                : "refused after " + std::to_string(llLeft) + " more";
        return "memory requests " + state + ", " + std::to_string(m_runtime.allocatedBlocks()) + " blocks held";
    }
    if (cmd == "background") {
        if (arg(1) == "once") {
            // Runs both kinds and answers the sum of their calls. The language does not fix which
            // operand of + is evaluated first, so nothing may rely on the cyclic methods running
            // before the long ones.
            const size_t n = m_runtime.runBackgroundOnce(HOST_BG_CYCLIC) + m_runtime.runBackgroundOnce(HOST_BG_LONG);
            return std::to_string(n) + " calls";
        }
        if (arg(1) == "hold" || arg(1) == "run") {
            m_runtime.holdBackground(arg(1) == "hold");
            return arg(1) == "hold" ? "background held" : "background runs";
        }
        // Answers "background count", and equally a bare "background" or an unknown second word.
        return std::to_string(m_runtime.backgroundCount(HOST_BG_CYCLIC)) + " cyclic, " +
               std::to_string(m_runtime.backgroundCount(HOST_BG_LONG)) + " long background methods";
    }
    if (cmd == "alarm") {
        SimDrive& drive = m_runtime.drive();
        SimDrive::Buffer buffer = SimDrive::Buffer::Alarm;
        uint32_t unValue = 0;
        uint32_t unComponent = 0;
        // The size tests guard the optional words: a missing one short-circuits and leaves its
        // value 0, while one that is present but no number fails the whole condition and gives the
        // usage text. "alarm come fault 7 1" has five words, so the value becomes 1 and the
        // component stays 0.
        if (arg(1) == "come" && SimDrive::bufferOf(arg(2), buffer) && unsignedNumber(arg(3), a) && w.size() <= 6 &&
            (w.size() < 5 || unsignedNumber(arg(4), unValue)) && (w.size() < 6 || unsignedNumber(arg(5), unComponent))) {
            return drive.addMessage(buffer, a, unValue, unComponent) ? "ok" : "no free position";
        }
        if (arg(1) == "go" && unsignedNumber(arg(2), a) && w.size() == 3) {
            return drive.removeMessage(a) ? "ok" : "no such message";
        }
        if (arg(1) == "ack" && w.size() == 2) {
            drive.acknowledge();
            return "ok";
        }
        // An empty list is answered with a sentence, so that it can be told from a command that
        // says nothing.
        if (arg(1) == "list" && w.size() == 2) {
            std::string out;
            for (const std::string& line : drive.listMessages()) {
                out += (out.empty() ? "" : "\n") + line;
            }
            return out.empty() ? "no messages" : out;
        }
        return "usage: alarm come fault|safety|alarm <code> [value] [component] | alarm go <code> | alarm ack | "
               "alarm list";
    }
    if (cmd == "diag") {
        SimDiagnostics& diag = m_runtime.diagnostics();
        // addEntry() takes B as 16 bits, so a larger number is refused here; the cast below would
        // otherwise cut 65536 down to 0 without a word.
        if (arg(1) == "add" && w.size() == 5 && unsignedNumber(arg(2), a) && unsignedNumber(arg(3), b) && b <= 0xFFFF &&
            unsignedNumber(arg(4), c)) {
            diag.addEntry(a, static_cast<uint16_t>(b), c);
            return "ok";
        }
        // Without a position clear() gets 0. A third word that is no number does not fall back to
        // 0 but leads to the usage text, and the buffer is left as it is.
        if (arg(1) == "clear" && (w.size() == 2 || (w.size() == 3 && unsignedNumber(arg(2), a)))) {
            diag.clear(w.size() == 3 ? a : 0);
            return "ok";
        }
        if ((arg(1) == "off" || arg(1) == "on") && w.size() == 2) {
            diag.setAvailable(arg(1) == "on");
            return "ok";
        }
        if (arg(1) == "list" && w.size() == 2) {
            std::string out;
            for (const auto& [unPos, e] : diag.entries()) {
                // The stamp bytes are printed in hex, so a byte 0x25 reads 25. Elements 2, 1 and 0
                // come first, then 3 to 6 in order. The line stays well below the 96 characters,
                // and snprintf would cut it if the format grew.
                char szLine[96];
                std::snprintf(szLine, sizeof(szLine), "%u: A 0x%08x B %u C 0x%08x %02x.%02x.%02x %02x:%02x:%02x.%02x",
                              unPos, e.unA, unsigned{e.unB}, e.unC, e.abyStamp[2], e.abyStamp[1], e.abyStamp[0],
                              e.abyStamp[3], e.abyStamp[4], e.abyStamp[5], e.abyStamp[6]);
                out += (out.empty() ? "" : "\n") + std::string(szLine);
            }
            return out.empty() ? "no entries" : out;
        }
        return "usage: diag add <A> <B> <C> | diag clear [next position] | diag off | diag on | diag list";
    }
    if (cmd == "cci") {
        SimCciEngine& engine = m_runtime.cci();
        if (arg(1) == "log") {
            return engine.logText();
        }
        if (arg(1) == "slots") {
            return engine.slotText();
        }
        if (arg(1) == "clear") {
            engine.clearLog();
            return "ok";
        }
        // Test hooks: a command of this opcode stays busy so long, or ends with an error code.
        uint32_t unOpcode = 0;
        // Both hooks need an opcode and a value, and opcodes are given as numbers, not as names.
        // Hex works too: "cci fail 5 0x14" makes the next command of opcode 5 end with code 20,
        // the engine's ERR_ARGUMENT.
        uint32_t unValue = 0;
        if ((arg(1) == "busy" || arg(1) == "fail") && unsignedNumber(arg(2), unOpcode) && unsignedNumber(arg(3), unValue)) {
            if (arg(1) == "busy") {
                engine.setDuration(unOpcode, unValue);
            } else {
                engine.failNext(unOpcode, unValue);
            }
            return "ok";
        }
        return "usage: cci log | slots | clear | busy <opcode> <ms> | fail <opcode> <code>";
    }
    // Has to stand before the plain jobs block, which takes any line that starts with "jobs" and
    // would answer the count instead.
    if (cmd == "jobs" && arg(1) == "fail") {
        uint32_t unStatus = 0;
        if (!unsignedNumber(arg(2), unStatus)) {
            return "usage: jobs fail <status>";
        }
        m_runtime.jobs().failNext(unStatus);
        return "ok";
    }
    if (cmd == "jobs") {
        return std::to_string(m_runtime.jobs().pendingCount()) + " jobs pending";
    }
    if (cmd == "kvtr") {
        // The table's own command handler gets the words after "kvtr" and does its own checks and
        // usage. Skipping the first word is valid because an empty line has returned at the top.
        return m_runtime.kvtr().command(std::vector<std::string>(w.begin() + 1, w.end()));
    }
    if (cmd == "commands") {
        std::string out;
        for (const std::string& name : m_runtime.consoleCommands()) {
            out += (out.empty() ? "" : " ") + name;
        }
        return out;
    }
    // Tried last, so a module command cannot take the place of a built-in block that has already
    // answered. The answer itself is empty; console records the command logs reach the caller
    // through execute() when it was asked for them.
    if (m_runtime.runConsoleCommand(cmd, std::vector<std::string>(w.begin() + 1, w.end()))) {
        return "";
    }
    return "unknown command '" + cmd + "'\n" + usage();
}

#include "vxwinexec.h"

#include <cstdlib>
#include <regex>

#include "utils/args.h"
#include "utils/child_process.h"
#include "utils/fs.h"
#include "utils/path.h"
#include "utils/string.h"

namespace {

// The last characters of the printer program's output that hold its version number.
constexpr std::string::size_type kVersionDigits = 7;

bool isPrinterProgram(const std::string& program) {
    static const std::regex printer("^(./)?(plexa)?printer");
    return std::regex_search(program, printer);
}

// A client path for this machine: back-slashes become slashes and the "L:" of an "L:/"
// drive is dropped.
void adjustFirstArgument(std::vector<std::string>& args) {
    if (args.empty())
        return;
    std::string& first = args.front();
    utils::string::replace_all(first, "\\", "/");
    if (first.find("L:/") != std::string::npos)
        first.erase(first.find("L:"), 2);
}

// A background start, or a waiting one within its bound.
int64_t start(const std::string& program, const std::vector<std::string>& args, bool background,
              long showMode) {
    if (background)
        return utils::child_process::spawn(program, args, true, showMode);
    return utils::child_process::spawnWithin(program, args, kProgramWaitLimitMs);
}

} // namespace

int64_t VxWinExec(const std::string& commandLine, long showMode, bool background,
                  const std::string& printerDir) {
    std::string program;
    std::vector<std::string> args;
    utils::args::split(commandLine, program, args);
    if (isPrinterProgram(program))
        return VxWinExec_Printer(program, std::move(args), 0, background, printerDir);
    adjustFirstArgument(args);
    return start(program, args, background, showMode);
}

int64_t VxWinExec_Printer(const std::string& program, std::vector<std::string> args, long value,
                          bool background, const std::string& printerDir) {
    const bool versionRequest =
        !args.empty() && args.front().find("--retversion") != std::string::npos;
    adjustFirstArgument(args);
    std::string path = (printerDir.empty() ? utils::path::executableDir() : printerDir) + program;
    utils::string::replace_all(path, "/./", "/");

    if (!versionRequest)
        return start(path, args, background, value);

    std::string output;
    const int64_t status =
        utils::child_process::spawnWithin(path, args, kProgramWaitLimitMs, &output);
    if (status != 0)
        return status;
    if (output.size() > kVersionDigits)
        output.erase(0, output.size() - kVersionDigits);
    return std::strtol(output.c_str(), nullptr, 10);
}

int shellExecute(const std::string& fileName, const std::string& params, const std::string& dir) {
    if (dir.empty() || fileName.empty() || params.empty())
        return fileName.find("http") != std::string::npos ? kShellExecuteFailed : kShellExecuteDone;
    if (fileName.find('/') != std::string::npos && !utils::fs::canOpenForReading(fileName))
        return kShellExecuteFailed;
    if (fileName.find('\\') != std::string::npos)
        return kShellExecuteFailed;
    // A command such as "rm *.tmp" must never run in another folder than the one asked for:
    // a folder that is not there starts nothing, and "&&" keeps the command from running
    // when the shell cannot enter the folder (not to be entered, or gone meanwhile).
    if (!utils::fs::isDirectory(dir))
        return kShellExecuteFailed;
    // Quoted: the folder and the program are one word each, whatever they hold; the
    // parameters are the command's own and go as sent.
    // No "&": startShellLine starts the shell in the background, and "&" would make the
    // program start with SIGINT and SIGQUIT ignored.
    const std::string line = "cd " + utils::string::shellQuote(dir) + " && " +
                             utils::string::shellQuote(fileName) + " " + params;
    return utils::child_process::startShellLine(line) == 0 ? kShellExecuteDone
                                                           : kShellExecuteFailed;
}

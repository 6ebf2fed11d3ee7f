// Raw printing through spool files: a printer port that the settings file maps to a printer
// is written into a private spool file, and closing its handle hands the file to the
// printer's spool command. The file handler (TFileIO) keeps one per terminal, over its own
// disk manager, so the spool files are ordinary handles of the file messages.
//
// The spool command runs on the worker thread, which serves no other request meanwhile; the
// wait is bounded (spoolCommandLimitMs): a command still running then goes on in the
// background and the close is answered. Used by the agent's worker thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

class tDiskManLocal;

class PrinterSpool {
public:
    // The longest the worker waits for one spool command.
    static constexpr int spoolCommandLimitMs = 10000;
    // The command of a mapping without RAWPRINTERCOMMAND.
    static constexpr const char* defaultCommand = "lpr -P <printer> -r -l <job>";

    // Spool commands wait at most commandLimitMs (tests give a shorter one).
    explicit PrinterSpool(tDiskManLocal& diskManager, int commandLimitMs = spoolCommandLimitMs);
    // Drops the jobs whose handles were never closed: see discardUnprinted.
    ~PrinterSpool();

    PrinterSpool(const PrinterSpool&) = delete;
    PrinterSpool& operator=(const PrinterSpool&) = delete;

    // A new job for the printer: a spool file made in the temporary directory (exclusively,
    // without following a link, mode 0600) and opened through the disk manager, and the
    // command that closing its handle runs (pattern with "<printer>" and "<job>" put in,
    // quoted). The handle, or -1.
    int open(const std::string& printer, const std::string& pattern);
    // The handle was closed: its job's command runs (bounded), a failure goes to the local
    // log. Nothing for a handle without a job.
    void closed(int handle);
    bool hasJob(int handle) const { return jobs.count(handle) != 0; }
    bool hasJobs() const { return !jobs.empty(); }
    // The spool files of handles never closed hold jobs that never reached a printer: they
    // are removed (when still the files that were made), their commands never run. Called
    // while the disk manager still holds the handles.
    void discardUnprinted();

    // The program and the arguments of a job's command: the pattern split at blanks (a quoted
    // word stays one), each marker replaced by its value quoted for the shell. Quoted: the
    // printer name comes from the settings file and the path from the environment, and
    // neither may change what the shell runs.
    static void commandOf(const std::string& pattern, const std::string& printer,
                          const std::string& job, std::string& program,
                          std::vector<std::string>& args);

private:
    struct Job {
        std::string program;
        std::vector<std::string> args;
        std::string path;
    };

    int createSpoolFile(std::string& path);

    tDiskManLocal& diskManager;
    int commandLimitMs;
    std::map<int, Job> jobs;
};

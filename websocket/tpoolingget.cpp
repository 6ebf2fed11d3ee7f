#include "tpoolingget.h"

#include "critsec.h"

namespace {

constexpr int StepMs = 10;
constexpr int StepsAfterFailures = 100; // one attempt a second once failed
constexpr int FailuresTolerated = 3;

// A copy with characters of its own: the thread never shares a buffer with its starter.
tString ownCopy(const char* text) {
    return tString(text ? text : "");
}

} // namespace

std::atomic<int> tPoolingGET::countdownSteps{6000};

tPoolingGET::tPoolingGET(const char* host, int port, bool useTLS, const tString& cookie,
                         tThreadList* list, const tString& clientCAFile,
                         const tString& applicationPath)
    : tThread(list, 0, 0, 0), host(ownCopy(host)), port(port), useTLS(useTLS),
      cookie(ownCopy(cookie.c_str())), clientCAFile(ownCopy(clientCAFile.c_str())),
      applicationPath(ownCopy(applicationPath.c_str())) {}

tPoolingGET::~tPoolingGET() = default;

int tPoolingGET::CountdownSteps() {
    return countdownSteps.load();
}

void tPoolingGET::SetCountdownSteps(int steps) {
    countdownSteps.store(steps > 0 ? steps : 1);
}

int tPoolingGET::Execute() {
    wakeEndpoint = std::make_unique<tWS>();
    wakeEndpoint->clientCAFile = clientCAFile;
    wakeEndpoint->applicationPath = applicationPath;
    // A wake-up under way ends within one pass once the thread is told to stop.
    wakeEndpoint->goOn = [this] { return keepRunning(); };

    int countdown = CountdownSteps();
    int failures = 0;
    for (;;) {
        --countdown;
        if (!keepRunning())
            break;
        vxSleep(StepMs);
        if (countdown > 0)
            continue;
        countdown = CountdownSteps();
        if (wakeEndpoint->wakeUpServer(host.c_str(), port, useTLS, false, cookie) != 0) {
            ++failures;
            countdown = 0;
        }
        if (failures > FailuresTolerated) {
            countdown = StepsAfterFailures;
            tCriticalSectionHold hold(lock);
            failed = true;
        }
    }
    // Gone before the thread leaves its list: nothing of the wake-ups outlives the endpoint
    // that waits for that.
    wakeEndpoint.reset();
    return 0;
}

bool tPoolingGET::keepRunning() {
    if (Terminated())
        return false;
    tCriticalSectionHold hold(lock);
    return running != 0;
}

unsigned char tPoolingGET::isMonitorEnabled() {
    tCriticalSectionHold hold(lock);
    return running != 0 ? 1 : 0;
}

void tPoolingGET::DoAppKill() {
    DoKill();
}

void tPoolingGET::DoKill() {
    tCriticalSectionHold hold(lock);
    running = 0;
}

bool tPoolingGET::Failed() {
    tCriticalSectionHold hold(lock);
    return failed;
}

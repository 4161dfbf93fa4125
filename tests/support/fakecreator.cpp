// Stands in for the transcoder where the real one cannot show a case: a hang, a crash, a child that
// ignores SIGTERM, a chosen exit code. The behaviour is the first argument, or the value after "-i"
// when there is one (so a poster-still run carries it in its input path):
//   hang                 sleep until killed
//   crash                die of SIGSEGV
//   exit:N               write a few status and message lines to stderr, exit with N
//   ignore-term          write "ready", then "term ignored" for every SIGTERM, sleep until killed
//   streams              report what standard input and output are connected to, exit 0
//   long-line            write one very long line without a break, then "last line", exit 0
//   sleep:MS:LOG         append "start" to LOG, sleep MS milliseconds, append "end", exit 0
//   args:LOG             append the arguments to LOG as one line, joined by "|", exit 0

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

void say(const char *text)
{
    const size_t length = std::strlen(text);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(2, text + done, length - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

void onTerm(int)
{
    say("term ignored\n");
}

[[noreturn]] void sleepForever()
{
    for (;;)
        ::pause();
}

bool isNullDevice(int fd)
{
    struct stat device {};
    struct stat null {};
    return ::fstat(fd, &device) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(device.st_mode)
           && device.st_rdev == null.st_rdev;
}

void appendLine(const std::string &path, const char *line)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd, line, std::strlen(line));
    ::close(fd);
}

} // namespace

int main(int argc, char **argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-i") == 0)
            mode = argv[i + 1];
    }

    if (mode == "hang") {
        say("hanging\n");
        sleepForever();
    }
    if (mode == "crash") {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        say("about to crash\n");
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
        return 0;
    }
    if (mode.rfind("exit:", 0) == 0) {
        // Status lines end in "\r" as the real tool writes them; blank lines must not count.
        say("line 1\nline 2\nline 3\n\n");
        say("frame=    1 time=00:00:00.04\rframe=   25 time=00:00:01.00\r");
        say("line 4\r\nline 5\n   \nline 6\nline 7\nline 8\nline 9\n");
        say("Conversion failed!");
        return std::atoi(mode.c_str() + 5);
    }
    if (mode == "ignore-term") {
        struct sigaction action {};
        action.sa_handler = onTerm;
        ::sigaction(SIGTERM, &action, nullptr);
        say("ready\n");
        sleepForever();
    }
    if (mode == "streams") {
        say(isNullDevice(0) ? "stdin:null\n" : "stdin:other\n");
        say(isNullDevice(1) ? "stdout:null\n" : "stdout:other\n");
        return 0;
    }
    if (mode == "long-line") {
        const std::string line(1000000, 'x');
        say(line.c_str());
        say("\nlast line\n");
        return 0;
    }
    if (mode.rfind("sleep:", 0) == 0) {
        const size_t colon = mode.find(':', 6);
        const long ms = std::atol(mode.substr(6, colon - 6).c_str());
        const std::string log = colon == std::string::npos ? std::string() : mode.substr(colon + 1);
        appendLine(log, "start\n");
        const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
        ::nanosleep(&pause, nullptr);
        appendLine(log, "end\n");
        return 0;
    }
    if (mode.rfind("args:", 0) == 0) {
        std::string line;
        for (int i = 1; i < argc; ++i)
            line += std::string(i > 1 ? "|" : "") + argv[i];
        line += '\n';
        appendLine(mode.substr(5), line.c_str());
        return 0;
    }
    say("fakecreator: unknown behaviour\n");
    return 2;
}

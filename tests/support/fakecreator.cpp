// Stands in for the transcoder where the real one cannot show a case: a hang, a crash, a child that
// ignores SIGTERM, a chosen exit code, a chosen status chunk. It is told what to do in one of two
// ways. When a file "behaviour" lies beside its own path (argv[0], as the application starts it
// from a tool folder), its first line is the behaviour and the rest of the file is its text.
// Otherwise the behaviour is the first argument, or the value after "-i" when there is one (so a
// poster-still run carries it in its input path).
//   hang                 "hanging" and a status line, then sleep until a signal ends it
//   crash                "about to crash", then die of SIGSEGV
//   exit:N               write a few status and message lines to stderr, exit with N
//   ignore-term          write "ready", then "term ignored" for every SIGTERM, sleep until killed
//   stubborn             a status line; the first SIGTERM only prints a line, the second ends it
//                        with status 255
//   silent               close standard error, then sleep until a signal ends it
//   nothing              a status line, exit 0 without writing the output
//   garbage              write bytes that are no video to the output (the last argument), exit 0
//   output-hang          make the output (the last argument) empty, write a status line, then
//                        sleep until a signal ends it
//   chunk                write the behaviour file's text to stderr in one piece, then sleep until
//                        a signal ends it
//   streams              report what standard input and output are connected to, exit 0
//   long-line            write one very long line without a break, then "last line", exit 0
//   many-lines           write "line 0" to "line 19999", one a line, exit 0
//   sleep:MS:LOG         append "start" to LOG, sleep MS milliseconds, append "end", exit 0
//   args:LOG             append the arguments to LOG as one line, joined by "|", exit 0
//   short                copy the clip named by the behaviour file's text to the output (the last
//                        argument), write the read errors of an input cut off mid-run, exit 0 as
//                        the real tool then does
//   by-input             the text's first line names a tool to run in its place; a further line
//                        "NAME hang" or "NAME exit:N" makes a run whose input file is NAME hang or
//                        fail with N instead (one behaviour for some rows of a batch)
//   passes               a two-pass run: the behaviour file's text is three lines, LOG, FIRST and
//                        LATER. Every run appends its arguments to LOG as "args:" does. A first
//                        pass writes PREFIX-0.log (PREFIX after -passlogfile) and a status line;
//                        the first run that writes an output (a second pass, or a run without
//                        passes) copies the clip FIRST to it, every later one the clip LATER;
//                        each exits 0. A FIRST of "hang" makes every second
//                        pass sleep until a signal ends it

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t terms = 0;

void say(const char *text, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(2, text + done, length - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

void say(const char *text)
{
    say(text, std::strlen(text));
}

// As the real tool starts a run: its input header, then a status line ended by "\r".
void status()
{
    say("Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'fake':\n");
    say("frame=    1 fps=0.0 q=0.0 size=       0kB time=00:00:00.04 bitrate=N/A speed=   0x    \r");
}

void onTerm(int)
{
    say("term ignored\n");
}

void onStubbornTerm(int)
{
    terms = terms + 1;
    if (terms >= 2)
        ::_exit(255);
    say("Received signal 15: terminating.\n");
}

[[noreturn]] void sleepForever()
{
    for (;;)
        ::pause();
}

bool isNullDevice(int fd)
{
    struct stat device
    { };
    struct stat null
    { };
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

bool copyFile(const char *from, const char *to)
{
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // Truncated, as the real tool's -y does to the work file of the run before.
    const int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) {
        if (::write(out, buffer, size_t(n)) != n) {
            ok = false;
            break;
        }
    }
    ::close(in);
    ::close(out);
    return ok;
}

// How many lines of the file at `path` contain `needle`.
int linesWith(const std::string &path, const std::string &needle)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::string content;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, size_t(n));
    ::close(fd);
    int count = 0;
    size_t start = 0;
    while (start < content.size()) {
        const size_t end = content.find('\n', start);
        const std::string line = content.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.find(needle) != std::string::npos)
            ++count;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return count;
}

// The whole "behaviour" file beside `self`, or nothing when there is none.
std::optional<std::string> behaviourFileBeside(const char *self)
{
    std::string path = self;
    const size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/behaviour";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        content.append(buffer, size_t(n));
    }
    ::close(fd);
    return content;
}

} // namespace

int main(int argc, char **argv)
{
    std::string mode;
    std::string text;
    if (const std::optional<std::string> file = argc > 0 ? behaviourFileBeside(argv[0]) : std::nullopt) {
        const size_t newline = file->find('\n');
        mode = file->substr(0, newline);
        text = newline == std::string::npos ? std::string() : file->substr(newline + 1);
        while (!mode.empty() && (mode.back() == ' ' || mode.back() == '\r'))
            mode.pop_back();
    } else {
        mode = argc > 1 ? argv[1] : "";
        for (int i = 1; i + 1 < argc; ++i) {
            if (std::strcmp(argv[i], "-i") == 0)
                mode = argv[i + 1];
        }
    }

    if (mode == "hang") {
        say("hanging\n");
        status();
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
        struct sigaction action
        { };
        action.sa_handler = onTerm;
        ::sigaction(SIGTERM, &action, nullptr);
        say("ready\n");
        sleepForever();
    }
    if (mode == "stubborn") {
        struct sigaction action
        { };
        action.sa_handler = onStubbornTerm;
        ::sigaction(SIGTERM, &action, nullptr);
        status();
        sleepForever();
    }
    if (mode == "silent") {
        ::close(2);
        sleepForever();
    }
    if (mode == "nothing") {
        status();
        return 0;
    }
    if (mode == "garbage" && argc > 1) {
        const int fd = ::open(argv[argc - 1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return 1;
        static const char bytes[] = "this is not a video, only some text where a video should be\n";
        [[maybe_unused]] const ssize_t written = ::write(fd, bytes, sizeof bytes - 1);
        ::close(fd);
        status();
        return 0;
    }
    if (mode == "output-hang" && argc > 1) {
        const int fd = ::open(argv[argc - 1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
        status();
        sleepForever();
    }
    if (mode == "chunk") {
        say(text.data(), text.size());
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
    if (mode == "many-lines") {
        for (int i = 0; i < 20000; ++i) {
            const std::string line = "line " + std::to_string(i) + "\n";
            say(line.c_str());
        }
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
    if (mode == "short" && argc > 1) {
        const std::string clip = text.substr(0, text.find('\n'));
        const int from = ::open(clip.c_str(), O_RDONLY | O_CLOEXEC);
        const int to = ::open(argv[argc - 1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (from < 0 || to < 0)
            return 1;
        char buffer[65536];
        for (ssize_t n; (n = ::read(from, buffer, sizeof buffer)) > 0;) {
            if (::write(to, buffer, size_t(n)) != n)
                return 1;
        }
        ::close(from);
        ::close(to);
        status();
        say("[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55ad13785a80] stream 0, offset 0x6cd8e: partial file\n");
        say("Error while decoding stream #0:0: Invalid data found when processing input\n");
        say("frame=   12 fps=0.0 q=-1.0 Lsize=      10kB time=00:00:00.48 bitrate= 160.0kbits/s speed= 5.3x    \r");
        return 0;
    }
    if (mode == "by-input") {
        std::string input;
        for (int i = 1; i + 1 < argc; ++i) {
            if (std::strcmp(argv[i], "-i") == 0)
                input = argv[i + 1];
        }
        const std::string name = input.substr(input.rfind('/') + 1);
        const std::string tool = text.substr(0, text.find('\n'));
        for (size_t start = text.find('\n'); start != std::string::npos && start + 1 < text.size();) {
            const size_t end = text.find('\n', start + 1);
            const std::string line = text.substr(start + 1, end == std::string::npos ? end : end - start - 1);
            start = end;
            const size_t space = line.rfind(' ');
            if (space == std::string::npos || line.substr(0, space) != name)
                continue;
            const std::string behaviour = line.substr(space + 1);
            if (behaviour == "hang") {
                say("hanging\n");
                status();
                sleepForever();
            }
            if (behaviour.rfind("exit:", 0) == 0) {
                status();
                say("Conversion failed!\n");
                return std::atoi(behaviour.c_str() + 5);
            }
        }
        argv[0] = const_cast<char *>(tool.c_str());
        ::execv(tool.c_str(), argv);
        say("fakecreator: the tool could not be run\n");
        return 2;
    }
    if (mode == "passes" && argc > 1) {
        std::string lines[3];
        size_t start = 0;
        for (std::string &line : lines) {
            const size_t end = text.find('\n', start);
            line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            start = end == std::string::npos ? text.size() : end + 1;
        }
        std::string joined;
        std::string pass;
        std::string prefix;
        for (int i = 1; i < argc; ++i) {
            joined += std::string(i > 1 ? "|" : "") + argv[i];
            if (i + 1 < argc && std::strcmp(argv[i], "-pass") == 0)
                pass = argv[i + 1];
            if (i + 1 < argc && std::strcmp(argv[i], "-passlogfile") == 0)
                prefix = argv[i + 1];
        }
        appendLine(lines[0], (joined + '\n').c_str());
        status();
        if (pass == "1") {
            appendLine(prefix + "-0.log", "#options: fake first pass\n");
            return 0;
        }
        if (lines[1] == "hang")
            sleepForever();
        // A run at the default quality writes an output as a second pass does.
        const bool first = linesWith(lines[0], "-i|") - linesWith(lines[0], "|-pass|1|") <= 1;
        return copyFile((first ? lines[1] : lines[2]).c_str(), argv[argc - 1]) ? 0 : 1;
    }
    say("fakecreator: unknown behaviour\n");
    return 2;
}

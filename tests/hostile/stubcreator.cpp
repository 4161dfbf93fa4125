// Stands in for the transcoder in the resize cases the real one cannot show on demand. It does what
// the file "behaviour" beside its own path (argv[0], as the application starts it) says:
//   hang       a status line, then sleep until a signal ends it
//   stubborn   as hang, but the first SIGTERM only prints a line; the second ends it with status 255
//   silent     close standard error, then sleep until a signal ends it
//   crash      a status line, then die of SIGSEGV
//   nothing    a status line, exit 0 without writing the output
//   garbage    write bytes that are no video to the output (the last argument), exit 0

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t terms = 0;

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

void status()
{
    say("Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'stub':\n");
    say("frame=    1 fps=0.0 q=0.0 size=       0kB time=00:00:00.04 bitrate=N/A speed=   0x    \r");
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

std::string behaviourBeside(const char *self)
{
    std::string path = self;
    const size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/behaviour";
    char buffer[64] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    std::string behaviour(buffer, n > 0 ? size_t(n) : 0);
    while (!behaviour.empty() && (behaviour.back() == '\n' || behaviour.back() == ' '))
        behaviour.pop_back();
    return behaviour;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string behaviour = argc > 0 ? behaviourBeside(argv[0]) : std::string();
    if (behaviour == "hang") {
        status();
        sleepForever();
    }
    if (behaviour == "stubborn") {
        struct sigaction action {};
        action.sa_handler = onStubbornTerm;
        ::sigaction(SIGTERM, &action, nullptr);
        status();
        sleepForever();
    }
    if (behaviour == "silent") {
        ::close(2);
        sleepForever();
    }
    if (behaviour == "crash") {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        status();
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
        return 0;
    }
    if (behaviour == "nothing") {
        status();
        return 0;
    }
    if (behaviour == "garbage" && argc > 1) {
        const int fd = ::open(argv[argc - 1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return 1;
        static const char bytes[] = "this is not a video, only some text where a video should be\n";
        [[maybe_unused]] const ssize_t written = ::write(fd, bytes, sizeof bytes - 1);
        ::close(fd);
        status();
        return 0;
    }
    say("stubcreator: unknown behaviour\n");
    return 2;
}

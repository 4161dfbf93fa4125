/*
 * Carries signals from their handler to the Qt event loop: the handler writes a byte to one end of
 * a socket pair, and a notifier on the other end reads it and emits quitRequested().
 */
#include "app/quitsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // Only async-signal-safe work here; the event loop does the rest.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

bool QuitSignals::catchSignals()
{
    // A pair already made means the handlers are in place.
    if (signalPipe[0] >= 0)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return false;
    // Installed after the sockets exist, so the handler has a descriptor to write to.
    struct sigaction action
    { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    return true;
}

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    if (!catchSignals())
        return;
    // A signal caught before this point waits in the socket and is read now.
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        // One byte a time: any others left in the socket activate the notifier again.
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[0], &byte, 1);
        emit quitRequested();
    });
}

QuitSignals::~QuitSignals()
{
    // The defaults return before the sockets close, so no late signal writes to a closed
    // descriptor.
    struct sigaction action
    { };
    action.sa_handler = SIG_DFL;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    for (int &fd : signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

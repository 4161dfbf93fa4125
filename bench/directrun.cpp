/*
 * Spawns a program, waits for it and reports its exit code and the wall time from just before the
 * spawn until it was reaped.
 */
#include "directrun.h"

#include <QElapsedTimer>
#include <QFile>

#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace DirectRun {

Result run(const QString &program, const QStringList &arguments)
{
    std::vector<QByteArray> storage;
    storage.reserve(arguments.size() + 1);
    storage.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        storage.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    argv.reserve(storage.size() + 1);
    // The pointers lead into `storage`, which must not grow or change from here until the spawn.
    for (QByteArray &entry : storage)
        argv.push_back(entry.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);

    Result result;
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    // posix_spawn() does not search PATH, so `program` has to be a path; it returns the error
    // instead of setting errno.
    const int error = posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return result;
    result.started = true;
    int status = 0;
    // A signal can interrupt the wait, so it is repeated until the child is reaped.
    while (waitpid(pid, &status, 0) < 0) {
    }
    result.elapsedNs = clock.nsecsElapsed();
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

} // namespace DirectRun

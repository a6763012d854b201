/*
 * Runs a test's work in a forked child that first changes identity, and carries what the child
 * answers back to the parent over a pipe as newline-ended lines. in_child does the fork, pipe and
 * reading, and as_user supplies the identity change. The parent reads to end of file before it
 * waits for the child, so a child that writes more than the pipe holds is never left blocked.
 */
#include "support/other_user.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace quarn::test {

std::vector<std::string> in_child(const std::function<std::string()>& become,
                                  const std::function<std::vector<std::string>()>& work) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        std::string text;
        // When `become` reports a reason, `work` never runs and the reason is the only line.
        if (const std::string why = become(); !why.empty()) {
            text = why + "\n";
        } else {
            for (const auto& line : work()) text += line + "\n";
        }
        (void)!::write(out[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    // read returns 0 once the child has exited and its end is closed; an interrupted read is
    // retried, and any other error ends reading with what has arrived.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;)
        if (n > 0) text.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<std::string> lines;
    // Only text followed by a newline becomes a line, so a line holding its own "\n" comes back
    // split in two.
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

std::vector<std::string> as_user(uid_t uid, const std::function<std::vector<std::string>()>& work) {
    return in_child(
        [&] {
            // Groups and gid are set before uid, because once a process is no longer root it
            // cannot change them.
            return ::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0
                       ? std::string("could not become the other user")
                       : std::string();
        },
        work);
}

}  // namespace quarn::test

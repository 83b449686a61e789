/*
 * Starts an X server as a child process, learns its display number from its standard output and
 * hands the display over only once a client can connect. The server's standard error doubles as
 * the connection log that is searched by process id. After a kill that log is gone and counts are
 * 0.
 */
#include "support/private_display.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vastrel::test {

namespace {

std::vector<std::string> server_command(PrivateDisplay::Kind kind, const std::filesystem::path& vnc_folder)
{
    if (kind == PrivateDisplay::Kind::resizable) {
        std::vector<std::string> command{"Xvnc", "-displayfd", "1", "-geometry", "1280x720", "-depth", "24",
                                         "-SecurityTypes", "None"};
        std::ranges::copy(xvnc_local_only(vnc_folder), std::back_inserter(command));
        return command;
    }
    // The audit trail logs every connection with the client's process id. Without
    // -noreset the server resets when its last client leaves (the readiness check) and
    // refuses the next one for a moment.
    return {"Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "640x480x24", "-nolisten", "tcp",
            "+extension", "RANDR", "+extension", "DAMAGE", "+extension", "XFIXES", "+extension", "MIT-SHM",
            "-audit", "4"};
}

}  // namespace

std::vector<std::string> xvnc_local_only(const std::filesystem::path& folder)
{
    return {"-rfbport", "-1", "-rfbunixpath", (folder / "vnc").string(), "-nolisten", "tcp"};
}

// The server's command needs the folder's path, so vnc_folder_ must stay declared before server_.
PrivateDisplay::PrivateDisplay(Kind kind) : server_(std::make_unique<Child>(server_command(kind, vnc_folder_.path())))
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string number = server_->output_so_far();
        // The newline shows that the number is complete: "1" may be the start of "12". Even then
        // the server may not answer yet, so xdpyinfo has to succeed as well.
        if (!number.empty() && number.back() == '\n') {
            name_ = ":" + number.substr(0, number.size() - 1);
            if (run({"xdpyinfo", "-display", name_}).status == 0) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("the X server did not start: " + server_->errors_so_far());
}

int PrivateDisplay::connections_from(pid_t pid) const
{
    const std::string log = server_ ? server_->errors_so_far() : std::string();
    // The closing " )" ends the number, so process 12 doesn't match a line for 123.
    const std::string mark = " pid=" + std::to_string(pid) + " )";
    int count = 0;
    for (const std::string& line : lines_of(log)) {
        count += line.find(" connected from ") != std::string::npos && line.ends_with(mark) ? 1 : 0;
    }
    return count;
}

void PrivateDisplay::kill()
{
    // Dropping the child makes a second call do nothing, which the destructor relies on after an
    // explicit kill.
    if (server_) {
        server_->kill(SIGTERM);
        server_->wait();
        server_.reset();
    }
}

}  // namespace vastrel::test

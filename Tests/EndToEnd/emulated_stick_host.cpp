// Owns an emulated arcade stick (umockdev) and runs the application as its child, so the real
// libusb code of the application claims the emulated stick. Run under umockdev-wrapper:
//   umockdev-wrapper emulated_stick_host [--unplugged] [--busy] [--open-denied] -- kelvora-arcade --url URL
// With --unplugged the stick is not there at first; with --busy another program holds it. With
// --open-denied the application runs without CAP_DAC_OVERRIDE and the stick's node gives it no access,
// as a node without the udev rule gives a user. Commands on standard input, one a line: "report <hex>",
// "fail <errno>", "unplug", "plug", "allow-open" (the rule applied), "busy on|off" (another program
// holds the stick, or lets go of it), "counts" (answers "released: <n> reconnected: <n>"),
// "wait-writes <n>" (answers "writes: <endpoint>:<hex> ..." on standard output once n OUT writes
// arrived), "signals <NAME,...> <gap-ms>" (sends the application those signals, one every gap). At the
// end of input the application is asked to stop (SIGTERM); then the host prints "released: <n>
// reconnected: <n>" and exits with the application's status.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <linux/capability.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "EmulatedStick.h"

extern char** environ;

namespace {

std::vector<std::uint8_t> hexBytes(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

int signalNumber(const std::string& name)
{
    if (name == "INT") return SIGINT;
    if (name == "HUP") return SIGHUP;
    return SIGTERM;
}

int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    bool plugged = true;
    bool openDenied = false;
    bool busy = false;
    for (; first < argc && std::string(argv[first]) != "--"; ++first) {
        plugged = plugged && std::string(argv[first]) != "--unplugged";
        openDenied = openDenied || std::string(argv[first]) == "--open-denied";
        busy = busy || std::string(argv[first]) == "--busy";
    }
    if (first + 1 >= argc || !std::getenv("LD_PRELOAD")) {
        std::fprintf(stderr, "usage: umockdev-wrapper emulated_stick_host -- PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    corvane::testing::EmulatedStick stick(plugged);
    // WebKit's sandbox binds these folders of /sys, found inside the emulated one, and aborts the web
    // process without them (the stick's record brings some; an empty testbed has none).
    if (const char* root = std::getenv("UMOCKDEV_DIR"))
        for (const char* folder : {"/sys/block", "/sys/bus", "/sys/class", "/sys/dev", "/sys/devices"})
            g_mkdir_with_parents((std::string(root) + folder).c_str(), 0755);

    stick.setClaimBusy(busy);
    if (openDenied) {
        stick.setOpenDenied(true);
        // Out of the bounding set, the capabilities are gone from the program spawned below (root's
        // exec takes only those); this host keeps its own.
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
                std::perror("prctl(PR_CAPBSET_DROP)");
                return 2;
            }
    }

    pid_t child = 0;
    if (posix_spawn(&child, argv[first + 1], nullptr, nullptr, argv + first + 1, environ) != 0) {
        std::perror("posix_spawn");
        return 2;
    }
    // Input is read from the descriptor into a buffer of our own: several lines may arrive in one
    // read, and poll would not see those a stream had read ahead.
    std::string pending;
    bool inputEnded = false;
    int status = 0;
    bool exited = false;
    for (;;) {
        if (waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            break;
        }
        const std::size_t end = pending.find('\n');
        if (end == std::string::npos) {
            if (inputEnded) break;
            pollfd input {STDIN_FILENO, POLLIN, 0};
            if (poll(&input, 1, 100) <= 0) continue;
            char chunk[4096];
            const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
            if (got > 0)
                pending.append(chunk, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                inputEnded = true;
            continue;
        }
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string rest;
        std::getline(words, rest);
        if (command == "report") {
            stick.sendReport(hexBytes(rest));
        } else if (command == "fail") {
            stick.failRead(std::atoi(rest.c_str()));
        } else if (command == "unplug") {
            stick.unplug();
        } else if (command == "plug") {
            stick.plug();
        } else if (command == "allow-open") {
            stick.setOpenDenied(false);
        } else if (command == "busy") {
            stick.setClaimBusy(rest.find("on") != std::string::npos);
        } else if (command == "signals") {
            std::istringstream arguments(rest);
            std::string names;
            int gap = 0;
            arguments >> names >> gap;
            std::istringstream each(names);
            for (std::string name; std::getline(each, name, ',');) {
                kill(child, signalNumber(name));
                std::this_thread::sleep_for(std::chrono::milliseconds(gap));
            }
        } else if (command == "counts") {
            std::cout << "released: " << stick.releases() << " reconnected: " << stick.driverReconnects()
                      << std::endl;
        } else if (command == "wait-writes") {
            const std::size_t wanted = std::strtoul(rest.c_str(), nullptr, 10);
            stick.waitUntil([&] { return stick.writes().size() >= wanted; }, std::chrono::seconds(60));
            std::ostringstream answer;
            answer << "writes:";
            for (const auto& write : stick.writes()) {
                char endpoint[8];
                std::snprintf(endpoint, sizeof endpoint, " %02x:", write.endpoint);
                answer << endpoint;
                for (std::uint8_t byte : write.bytes) {
                    char pair[4];
                    std::snprintf(pair, sizeof pair, "%02x", byte);
                    answer << pair;
                }
            }
            std::cout << answer.str() << std::endl;
        }
    }
    if (!exited) {
        kill(child, SIGTERM);
        waitpid(child, &status, 0);
    }
    std::cout << "released: " << stick.releases() << " reconnected: " << stick.driverReconnects()
              << std::endl;
    return exitStatus(status);
}

// Owns an emulated arcade stick (umockdev) and runs the application as its child, so the real
// libusb code of the application claims the emulated stick. Run under umockdev-wrapper:
//   umockdev-wrapper emulated_stick_host -- kelvora-arcade --url URL
// Commands on standard input, one a line: "report <hex>", "fail <errno>", "unplug", "plug",
// "counts" (answers "released: <n> reconnected: <n>"), "wait-writes <n>" (answers "writes: <endpoint>:<hex>
// ..." on standard output once n OUT writes arrived). At the end of input the application is asked to stop
// (SIGTERM); then the host prints "released: <n> reconnected: <n>" and exits with the application's status.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../LibusbHost/EmulatedStick.h"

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

int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    while (first < argc && std::string(argv[first]) != "--")
        ++first;
    if (first + 1 >= argc || !std::getenv("LD_PRELOAD")) {
        std::fprintf(stderr, "usage: umockdev-wrapper emulated_stick_host -- PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    corvane::testing::EmulatedStick stick;
    // WebKit's sandbox looks for /sys/block inside the emulated /sys and aborts the web process without it.
    if (const char* root = std::getenv("UMOCKDEV_DIR"))
        g_mkdir_with_parents((std::string(root) + "/sys/block").c_str(), 0755);

    pid_t child = 0;
    if (posix_spawn(&child, argv[first + 1], nullptr, nullptr, argv + first + 1, environ) != 0) {
        std::perror("posix_spawn");
        return 2;
    }
    std::string line;
    int status = 0;
    bool exited = false;
    for (;;) {
        if (waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            break;
        }
        pollfd input {STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 100) <= 0) continue;
        if (!std::getline(std::cin, line)) break;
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

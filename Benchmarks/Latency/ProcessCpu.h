// CPU time of processes from /proc/<pid>/stat (utime + stime), and the web engine's helper
// processes among this process's descendants.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kelvora::bench {

struct ProcessCpu {
    struct Stat {
        int pid = 0;
        int ppid = 0;
        std::string name; // the kernel's 15-character command name
        unsigned long long ticks = 0; // utime + stime, in clock ticks
    };

    static double ticksPerSecond() { return static_cast<double>(sysconf(_SC_CLK_TCK)); }

    static std::optional<Stat> read(const std::string& statPath)
    {
        std::ifstream file(statPath);
        std::string text;
        if (!std::getline(file, text)) return std::nullopt;
        // The name is in parentheses and may hold spaces or parentheses itself: split at the last ')'.
        const std::size_t open = text.find('(');
        const std::size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
        Stat stat;
        stat.pid = std::stoi(text.substr(0, open));
        stat.name = text.substr(open + 1, close - open - 1);
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        rest >> state >> stat.ppid;
        std::string skipped;
        for (int field = 5; field <= 13; ++field)
            rest >> skipped;
        unsigned long long user = 0;
        unsigned long long system = 0;
        rest >> user >> system;
        stat.ticks = user + system;
        return stat;
    }

    static std::optional<Stat> read(int pid) { return read("/proc/" + std::to_string(pid) + "/stat"); }

    // Descendants of `root` whose name starts with `prefix`, found by walking every process's ppid.
    static std::vector<int> descendants(int root, const std::string& prefix)
    {
        std::map<int, Stat> all;
        if (DIR* proc = opendir("/proc")) {
            while (dirent* entry = readdir(proc)) {
                const std::string name = entry->d_name;
                if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
                if (auto stat = read(std::stoi(name))) all[stat->pid] = *stat;
            }
            closedir(proc);
        }
        std::vector<int> found;
        for (const auto& [pid, stat] : all) {
            bool below = false;
            for (int up = stat.ppid, hops = 0; up > 1 && hops < 64; ++hops) {
                if (up == root) {
                    below = true;
                    break;
                }
                auto parent = all.find(up);
                if (parent == all.end()) break;
                up = parent->second.ppid;
            }
            if (below && stat.name.rfind(prefix, 0) == 0) found.push_back(pid);
        }
        return found;
    }

    // CPU ticks of a process's threads, summed by thread name with a trailing "-<n>" taken off
    // (the sixteen "llvmpipe-<n>" threads are one entry).
    static std::map<std::string, unsigned long long> threadTicks(int pid)
    {
        std::map<std::string, unsigned long long> byName;
        const std::string folder = "/proc/" + std::to_string(pid) + "/task";
        if (DIR* tasks = opendir(folder.c_str())) {
            while (dirent* entry = readdir(tasks)) {
                if (entry->d_name[0] == '.') continue;
                auto stat = read(folder + "/" + entry->d_name + "/stat");
                if (!stat) continue;
                std::string name = stat->name;
                const std::size_t dash = name.rfind('-');
                if (dash != std::string::npos && dash + 1 < name.size()
                    && name.find_first_not_of("0123456789", dash + 1) == std::string::npos)
                    name.resize(dash);
                byName[name] += stat->ticks;
            }
            closedir(tasks);
        }
        return byName;
    }

    static unsigned long long ticksOf(const std::vector<int>& pids)
    {
        unsigned long long total = 0;
        for (int pid : pids) {
            if (auto stat = read(pid)) total += stat->ticks;
        }
        return total;
    }
};

} // namespace kelvora::bench
